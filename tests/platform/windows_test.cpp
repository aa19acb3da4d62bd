/*
 * Checks the X11 window code against a real X server, with test processes that open windows as
 * told. Monitors, client windows and window moves are each tried with and without a window
 * manager, since the manager supplies work areas, frames and minimising. What the code reports is
 * compared with what the server itself says. Effects of other processes arrive late, so such
 * checks are repeated through eventually() and not made once.
 */
#include "platform/windows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "support/x_server.hpp"

namespace zev::platform {
namespace {

using test::eventually;
using test::WindowProcess;
using test::XServer;

// Two monitors side by side on one 3840 x 1080 screen; the right one is the
// primary.
std::vector<Monitor> by_left_edge(std::vector<Monitor> list) {
  // The tests take index 0 for the left monitor, so they don't depend on the order in which the
  // monitors are listed.
  std::ranges::sort(list, [](const Monitor& a, const Monitor& b) { return a.area.x < b.area.x; });
  return list;
}

XServer::Options two_monitors(bool manager = true) {
  XServer::Options o;
  o.monitors = {{Rect{0, 0, 1920, 1080}, false}, {Rect{1920, 0, 1920, 1080}, true}};
  o.manager = manager;
  return o;
}

TEST(X11Windows, NoDisplayNoConnection) {
  ::unsetenv("DISPLAY");
  X11WindowSystem ws;
  // With the variable unset there is no display to try, and the answer is a null connection, not
  // an exception.
  EXPECT_EQ(ws.connect(), nullptr);
  // A display nobody serves is no display either.
  ::setenv("DISPLAY", ":4093", 1);
  EXPECT_EQ(ws.connect(), nullptr);
}

TEST(X11Windows, MonitorsWithPrimaryAndTheManagersWorkArea) {
  XServer x(two_monitors());
  x.use();
  X11WindowSystem ws;
  auto c = ws.connect();
  ASSERT_NE(c, nullptr);
  auto list = by_left_edge(c->monitors());
  ASSERT_EQ(list.size(), 2u);
  // The first rectangle is the whole monitor and the second its work area; they are equal while
  // nothing reserves space.
  EXPECT_EQ(list[0], (Monitor{Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1080}, false}));
  EXPECT_EQ(list[1], (Monitor{Rect{1920, 0, 1920, 1080}, Rect{1920, 0, 1920, 1080}, true}));

  // A dock that reserves the top 30 pixels: the manager's work area shrinks.
  WindowProcess dock(x, {"3840x30,strut-top=30"});
  // The manager handles the dock in its own time. The property holds x, y, width and height, so
  // index 1 turns to 30 once the strip is taken off the top.
  ASSERT_TRUE(eventually([&] {
    auto wa = x.root_cardinals("_NET_WORKAREA");
    return wa.size() >= 4 && wa[1] == 30;
  }));
  list = by_left_edge(ws.connect()->monitors());
  ASSERT_EQ(list.size(), 2u);
  // The area starts 30 pixels lower and is 1080 - 30 = 1050 high. Both monitors lose the strip
  // because the dock spans the full 3840 pixels.
  EXPECT_EQ(list[0].work, (Rect{0, 30, 1920, 1050}));
  EXPECT_EQ(list[1].work, (Rect{1920, 30, 1920, 1050}));
}

TEST(X11Windows, WithoutAManagerStrutsShrinkOnlyTheMonitorTheyTouch) {
  XServer x(two_monitors(false));
  x.use();
  // The strut covers x from 1920 to 3839, just the right monitor, so the left one keeps its full
  // height. No manager publishes a work area here; it has to be worked out from the struts.
  WindowProcess dock(x, {"1920x30,strut-top=30,strut-x=1920-3839"});
  X11WindowSystem ws;
  auto list = by_left_edge(ws.connect()->monitors());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].work, (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(list[1].work, (Rect{1920, 30, 1920, 1050}));
}

TEST(X11Windows, ClientWindowsAreShownOwnerlessAndMadeByTheProcess) {
  for (bool manager : {true, false}) {
    SCOPED_TRACE(manager ? "openbox" : "no manager");
    XServer x(two_monitors(manager));
    x.use();
    // Of these four only the first two may be listed: the third belongs to another window and the
    // fourth is never shown.
    WindowProcess client(x, {"800x600", "300x200", "500x400,transient", "900x700,unmapped"});
    // Another process claims the client's process id on a window of its own.
    WindowProcess impostor(x, {"1000x700,pid=" + std::to_string(client.pid())});
    X11WindowSystem ws;
    auto c = ws.connect();
    ASSERT_NE(c, nullptr);
    // Compared as a whole list, so an extra window, a missing one or another order fails.
    std::vector<WindowId> expected{client.windows[0], client.windows[1]};
    ASSERT_TRUE(eventually([&] { return c->client_windows(client.pid()) == expected; }));
    // The claimed pid counts for nothing: the window is listed for the process that made it and,
    // by the check above, not for the client.
    EXPECT_TRUE(c->client_windows(impostor.pid()).size() == 1);
    auto r = c->window_rect(client.windows[0]);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->width, 800);
    EXPECT_EQ(r->height, 600);
    // An id that names no window gives an empty answer, not an error.
    EXPECT_EQ(c->window_rect(0x7fffffff), std::nullopt);
    if (manager) {
      ASSERT_TRUE(eventually([&] { return c->frame_extents(client.windows[0]).has_value(); }));
      EXPECT_EQ(c->frame_extents(client.windows[0]), x.extents(client.windows[0]));
    } else {
      EXPECT_EQ(c->frame_extents(client.windows[0]), std::nullopt);
    }
  }
}

TEST(X11Windows, MoveRaiseActivateRestoreAndClose) {
  for (bool manager : {true, false}) {
    SCOPED_TRACE(manager ? "openbox" : "no manager");
    XServer x(two_monitors(manager));
    x.use();
    WindowProcess client(x, {"640x480", "320x240,nodelete"});
    WindowId w = client.windows[0];
    X11WindowSystem ws;
    auto c = ws.connect();

    // The window's own area lands where asked, decorations around it.
    ASSERT_TRUE(c->move(w, 2000, 100));
    EXPECT_TRUE(eventually([&] {
      auto g = x.geometry(w);
      return g && g->x == 2000 && g->y == 100;
    })) << x.geometry(w)->x
        << "," << x.geometry(w)->y;
    // The rectangle is that of the client's own area without the frame, so it equals the position
    // asked for and the window's size.
    EXPECT_EQ(c->window_rect(w), (Rect{2000, 100, 640, 480}));
    EXPECT_TRUE(c->raise(w));

    if (manager) {
      ASSERT_TRUE(c->activate(w));
      EXPECT_TRUE(eventually([&] { return x.active_window() == w; }));
      x.iconify(w);
      ASSERT_TRUE(eventually([&] { return c->is_minimized(w); }));
      EXPECT_EQ(c->client_windows(client.pid()).size(), 2u) << "a minimised window is still the client's";
      ASSERT_TRUE(c->restore(w));
      // Asked on both sides, so that the code's own idea of the state can't differ from the
      // server's.
      EXPECT_TRUE(eventually([&] { return !c->is_minimized(w) && !x.is_iconic(w); }));
    } else {
      // Without a manager activate must still report success, and no window counts as minimised.
      EXPECT_TRUE(c->activate(w));
      EXPECT_FALSE(c->is_minimized(w));
    }

    // Only a window that takes WM_DELETE_WINDOW is asked.
    EXPECT_FALSE(c->close(client.windows[1]));
    ASSERT_TRUE(c->close(w));
    // The line is printed by the client, which proves that it was asked to close and not simply
    // cut off.
    EXPECT_EQ(client.process->out_line(), "delete " + std::to_string(w));
    // A window that went away meanwhile fails quietly.
    ASSERT_TRUE(eventually([&] { return !x.geometry(w); }));
    EXPECT_FALSE(c->move(w, 0, 0));
    EXPECT_FALSE(c->close(w));
    EXPECT_EQ(c->window_rect(w), std::nullopt);
  }
}

}  // namespace
}  // namespace zev::platform
