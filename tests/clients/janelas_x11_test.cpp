// The arrangement on a real X server with a real window manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "clients/janelas.hpp"
#include "support/x_server.hpp"

namespace zev::clients {
namespace {

using platform::FrameExtents;
using platform::Rect;
using platform::WindowId;
using test::eventually;
using test::WindowProcess;
using test::XServer;

struct Desktop {
  Desktop() : x(options()) {
    x.use();
    // A panel along the top of the whole screen.
    dock = std::make_unique<WindowProcess>(x, std::vector<std::string>{"3840x30,strut-top=30"});
    EXPECT_TRUE(eventually([&] {
      auto wa = x.root_cardinals("_NET_WORKAREA");
      return wa.size() >= 4 && wa[1] == 30;
    }));
  }
  static XServer::Options options() {
    XServer::Options o;
    o.monitors = {{Rect{0, 0, 1920, 1080}, false}, {Rect{1920, 0, 1920, 1080}, true}};
    return o;
  }
  FrameExtents extents(WindowId w) {
    std::optional<FrameExtents> e;
    EXPECT_TRUE(eventually([&] { return (e = x.extents(w)).has_value(); }));
    return e.value_or(FrameExtents{});
  }
  XServer x;
  std::unique_ptr<WindowProcess> dock;
  platform::X11WindowSystem ws;
};

TEST(JanelasX11, MonitorsPrimaryFirstWithTheirWorkAreas) {
  Desktop d;
  auto list = list_monitors(d.ws);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (MonitorInfo{1920, 1080, 1920, 30, 1920, 1050, 1920, true}));
  EXPECT_EQ(list[1], (MonitorInfo{1920, 1080, 0, 30, 1920, 1050, 0, false}));
}

TEST(JanelasX11, ClientsInAGridOnTheChosenMonitorAndNoOtherWindowMoved) {
  Desktop d;
  std::vector<std::unique_ptr<WindowProcess>> clients;
  clients.push_back(std::make_unique<WindowProcess>(d.x, std::vector<std::string>{"800x600", "300x200"}));
  for (int i = 0; i < 3; ++i)
    clients.push_back(std::make_unique<WindowProcess>(d.x, std::vector<std::string>{"800x600"}));
  // A larger window of another process that claims the first client's pid.
  WindowProcess impostor(d.x, {"1000x700,pid=" + std::to_string(clients[0]->pid())});
  std::vector<uint32_t> pids;
  for (auto& c : clients) pids.push_back(c->pid());

  auto ext = d.extents(clients[0]->windows[0]);
  ASSERT_TRUE(eventually([&] { return d.x.extents(impostor.windows[0]).has_value(); }));
  auto impostor_before = d.x.geometry(impostor.windows[0]);
  auto small_before = d.x.geometry(clients[0]->windows[1]);

  // Monitor 1 is the left one (the primary comes first): work area (0, 30)
  // 1920 x 1050. Each frame is the window plus the manager's decorations.
  EXPECT_EQ(arrange_client_windows(d.ws, pids, "grade", 1), 4u);
  const int32_t fw = 800 + ext.left + ext.right, fh = 600 + ext.top + ext.bottom;
  const std::vector<Rect> expected{
      {ext.left, 30 + ext.top, 800, 600},
      {1920 - fw + ext.left, 30 + ext.top, 800, 600},
      {ext.left, 30 + 1050 - fh + ext.top, 800, 600},
      {1920 - fw + ext.left, 30 + 1050 - fh + ext.top, 800, 600},
  };
  auto placed = [&] {
    std::vector<Rect> got;
    for (auto& c : clients) got.push_back(d.x.geometry(c->windows[0]).value_or(Rect{}));
    return got;
  };
  EXPECT_TRUE(eventually([&] { return placed() == expected; }));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto g = placed()[i];
    EXPECT_EQ(g, expected[i]) << "client " << i << " at " << g.x << "," << g.y;
  }
  EXPECT_EQ(d.x.geometry(impostor.windows[0]), impostor_before);
  EXPECT_EQ(d.x.geometry(clients[0]->windows[1]), small_before);

  // The first client's window is the active one afterwards; another client
  // is brought forward on request.
  EXPECT_TRUE(eventually([&] { return d.x.active_window() == clients[0]->windows[0]; }));
  EXPECT_TRUE(show_client_window(d.ws, pids[2]));
  EXPECT_TRUE(eventually([&] { return d.x.active_window() == clients[2]->windows[0]; }));
  EXPECT_FALSE(show_client_window(d.ws, 0x7ffffff0));

  // Closing asks both of the first client's windows and none of the impostor's.
  EXPECT_EQ(close_client_windows(d.ws, pids[0]), 2u);
  std::set<std::string> said{clients[0]->process->out_line().value_or(""),
                             clients[0]->process->out_line().value_or("")};
  EXPECT_EQ(said, (std::set<std::string>{"delete " + std::to_string(clients[0]->windows[0]),
                                         "delete " + std::to_string(clients[0]->windows[1])}));
  EXPECT_EQ(impostor.process->out_line(std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_TRUE(d.x.geometry(impostor.windows[0]).has_value());
}

TEST(JanelasX11, AMinimisedClientIsRestoredAndCascadedOnThePrimary) {
  Desktop d;
  WindowProcess a(d.x, {"640x480"});
  WindowProcess b(d.x, {"640x480"});
  auto ext = d.extents(a.windows[0]);
  d.x.iconify(b.windows[0]);
  ASSERT_TRUE(eventually([&] { return d.x.is_iconic(b.windows[0]); }));
  const uint32_t pids[] = {a.pid(), b.pid()};
  EXPECT_EQ(arrange_client_windows(d.ws, pids, "cascata", 0), 2u);
  EXPECT_TRUE(eventually([&] {
    return !d.x.is_iconic(b.windows[0]) &&
           d.x.geometry(a.windows[0]) == Rect{1920 + ext.left, 30 + ext.top, 640, 480} &&
           d.x.geometry(b.windows[0]) == Rect{1920 + 34 + ext.left, 30 + 34 + ext.top, 640, 480};
  }));
  // The first ends on top of the second (the manager's stacking runs bottom
  // to top).
  EXPECT_TRUE(eventually([&] {
    auto stack = d.x.root_cardinals("_NET_CLIENT_LIST_STACKING");
    auto at = [&](WindowId w) { return std::find(stack.begin(), stack.end(), static_cast<uint32_t>(w)); };
    return at(a.windows[0]) != stack.end() && at(b.windows[0]) < at(a.windows[0]);
  }));
}

// Two Xinerama heads side by side (a nested server with +xinerama), under
// a real window manager; no output is marked primary.
TEST(JanelasX11, OnXineramaHeadsTheIndexChoosesTheHeadAndWindowsStayInIt) {
  XServer::Options o;
  o.xinerama_screens = {"1920x1080", "1280x1024"};
  XServer x(o);
  x.use();
  platform::X11WindowSystem ws;

  auto list = list_monitors(ws);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (MonitorInfo{1920, 1080, 0, 0, 1920, 1080, 0, true}));
  EXPECT_EQ(list[1], (MonitorInfo{1280, 1024, 1920, 0, 1280, 1024, 1920, false}));

  WindowProcess a(x, {"800x600"});
  WindowProcess b(x, {"800x600"});
  std::optional<FrameExtents> got;
  ASSERT_TRUE(eventually([&] { return (got = x.extents(a.windows[0])).has_value(); }));
  const FrameExtents ext = *got;
  const int32_t fw = 800 + ext.left + ext.right, fh = 600 + ext.top + ext.bottom;
  const uint32_t pids[] = {a.pid(), b.pid()};

  // Index 1: the second head's area, its left and right edges, centred down.
  EXPECT_EQ(arrange_client_windows(ws, pids, "grade", 1), 2u);
  const Rect a_on_second{1920 + ext.left, (1024 - fh) / 2 + ext.top, 800, 600};
  const Rect b_on_second{1920 + 1280 - fw + ext.left, (1024 - fh) / 2 + ext.top, 800, 600};
  EXPECT_TRUE(
      eventually([&] { return x.geometry(a.windows[0]) == a_on_second && x.geometry(b.windows[0]) == b_on_second; }));
  EXPECT_EQ(x.geometry(a.windows[0]), a_on_second);
  EXPECT_EQ(x.geometry(b.windows[0]), b_on_second);

  // An index past the last head: the first, the primary.
  EXPECT_EQ(arrange_client_windows(ws, pids, "cascata", 8), 2u);
  const Rect a_on_first{ext.left, ext.top, 800, 600};
  const Rect b_on_first{34 + ext.left, 34 + ext.top, 800, 600};
  EXPECT_TRUE(
      eventually([&] { return x.geometry(a.windows[0]) == a_on_first && x.geometry(b.windows[0]) == b_on_first; }));
  EXPECT_EQ(x.geometry(a.windows[0]), a_on_first);
  EXPECT_EQ(x.geometry(b.windows[0]), b_on_first);
}

}  // namespace
}  // namespace zev::clients
