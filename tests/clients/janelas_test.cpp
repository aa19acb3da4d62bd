#include "clients/janelas.hpp"

#include <gtest/gtest.h>

#include "support/fake_windows.hpp"

namespace zev::clients {
namespace {

using platform::FrameExtents;
using platform::Rect;
using platform::WindowId;
using test::FakeWindowSystem;

// The secondary monitor comes first from the server; it has a 30-pixel
// panel at its top. The primary, to its left, has one of 40 at its bottom.
FakeWindowSystem two_monitors() {
  FakeWindowSystem ws;
  ws.monitors = {
      {Rect{1920, 0, 1920, 1080}, Rect{1920, 30, 1920, 1050}, false},
      {Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}, true},
  };
  return ws;
}

std::vector<WindowId> add_windows(FakeWindowSystem& ws, int n, Rect size = {0, 0, 800, 600},
                                  std::optional<FrameExtents> extents = {}) {
  std::vector<WindowId> out;
  for (int i = 0; i < n; ++i) out.push_back(ws.add(100 + i, size, extents));
  return out;
}

std::vector<std::pair<int32_t, int32_t>> positions(FakeWindowSystem& ws, const std::vector<WindowId>& ids) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (WindowId id : ids) out.emplace_back(ws.window(id).rect.x, ws.window(id).rect.y);
  return out;
}

using Positions = std::vector<std::pair<int32_t, int32_t>>;

struct PlacementCase {
  const char* layout;
  uint64_t monitor;
  int windows;
  Positions expected;
};

TEST(ArrangeWindows, PlacementTableOnAWorkAreaShrunkByAPanel) {
  // 800 x 600 windows. Monitor 1 (after sorting) is the secondary, work area
  // (1920, 30) 1920 x 1050: 1120 by 450 pixels of room. Monitor 0 is the
  // primary, 1920 x 1040 at (0, 0): 1120 by 440.
  const PlacementCase cases[] = {
      {"cascata", 1, 1, {{1920, 30}}},
      {"cascata", 1, 3, {{1920, 30}, {1954, 64}, {1988, 98}}},
      {"cascata", 1, 5, {{1920, 30}, {1954, 64}, {1988, 98}, {2022, 132}, {2056, 166}}},
      {"principal", 1, 1, {{1920, 30}}},
      {"principal", 1, 2, {{1920, 30}, {3040, 30}}},
      {"principal", 1, 3, {{1920, 30}, {3040, 30}, {3040, 480}}},
      {"principal", 1, 4, {{1920, 30}, {3040, 30}, {3040, 255}, {3040, 480}}},
      {"principal", 1, 5, {{1920, 30}, {3040, 30}, {3040, 180}, {3040, 330}, {3040, 480}}},
      {"principal", 0, 3, {{0, 0}, {1120, 0}, {1120, 440}}},
      {"grade", 1, 1, {{2480, 255}}},
      {"grade", 1, 2, {{1920, 255}, {3040, 255}}},
      {"grade", 1, 3, {{1920, 30}, {3040, 30}, {1920, 480}}},
      {"grade", 1, 4, {{1920, 30}, {3040, 30}, {1920, 480}, {3040, 480}}},
      {"grade", 1, 5, {{1920, 30}, {2480, 30}, {3040, 30}, {1920, 480}, {2480, 480}}},
      {"grade", 0, 1, {{560, 220}}},
      {"grade", 0, 4, {{0, 0}, {1120, 0}, {0, 440}, {1120, 440}}},
      // Any other name is the grid; a monitor past the last is the primary.
      {"mosaico", 1, 2, {{1920, 255}, {3040, 255}}},
      {"grade", 8, 4, {{0, 0}, {1120, 0}, {0, 440}, {1120, 440}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + " on " + std::to_string(c.monitor) + " with " + std::to_string(c.windows));
    auto ws = two_monitors();
    auto ids = add_windows(ws, c.windows);
    auto conn = ws.connect();
    arrange_windows(*conn, ids, c.layout, c.monitor);
    EXPECT_EQ(positions(ws, ids), c.expected);
    EXPECT_EQ(ws.active, ids.front());
  }
}

TEST(ArrangeWindows, DecorationsStayInsideTheWorkArea) {
  // A title bar of 24 and borders of 2: the frame is 804 x 626, and it is
  // the frame that meets the edges.
  auto ws = two_monitors();
  auto ids = add_windows(ws, 4, {0, 0, 800, 600}, FrameExtents{2, 2, 24, 2});
  auto conn = ws.connect();
  arrange_windows(*conn, ids, "grade", 1);
  EXPECT_EQ(positions(ws, ids), (Positions{{1922, 54}, {3038, 54}, {1922, 478}, {3038, 478}}));
}

TEST(ArrangeWindows, AWindowLargerThanTheWorkAreaGoesToItsCorner) {
  for (const char* layout : {"grade", "principal", "cascata"}) {
    SCOPED_TRACE(layout);
    auto ws = two_monitors();
    auto big = add_windows(ws, 2, {0, 0, 2500, 1200}, FrameExtents{3, 3, 20, 3});
    auto conn = ws.connect();
    arrange_windows(*conn, big, layout, 1);
    // The frame's corner on the work area's: never left of it or above it.
    EXPECT_EQ(ws.window(big[0]).rect.x, 1920 + 3);
    EXPECT_EQ(ws.window(big[0]).rect.y, 30 + 20);
    for (WindowId id : big) {
      EXPECT_GE(ws.window(id).rect.x - 3, 1920);
      EXPECT_GE(ws.window(id).rect.y - 20, 30);
    }
  }
}

TEST(ArrangeWindows, OrderOfMovesRaisesAndFocus) {
  // A cascade raises each window from the last to the first, so the first
  // ends on top; the other layouts keep the stacking. The first is focused.
  auto ws = two_monitors();
  auto ids = add_windows(ws, 3);
  auto conn = ws.connect();
  arrange_windows(*conn, ids, "cascata", 0);
  auto s = [](WindowId id) { return std::to_string(id); };
  EXPECT_EQ(ws.log,
            (std::vector<std::string>{"move " + s(ids[2]) + " 68 68", "raise " + s(ids[2]),
                                      "move " + s(ids[1]) + " 34 34", "raise " + s(ids[1]),
                                      "move " + s(ids[0]) + " 0 0", "raise " + s(ids[0]), "activate " + s(ids[0])}));
  ws.log.clear();
  arrange_windows(*conn, ids, "principal", 0);
  EXPECT_EQ(ws.log, (std::vector<std::string>{"move " + s(ids[2]) + " 1120 440", "move " + s(ids[1]) + " 1120 0",
                                              "move " + s(ids[0]) + " 0 0", "activate " + s(ids[0])}));
}

TEST(ArrangeWindows, MinimisedWindowsComeBackAndUnreadableOnesAreLeftOut) {
  auto ws = two_monitors();
  auto ids = add_windows(ws, 3);
  ws.window(ids[0]).minimized = true;
  ws.window(ids[1]).readable = false;
  auto conn = ws.connect();
  arrange_windows(*conn, ids, "grade", 0);
  EXPECT_FALSE(ws.window(ids[0]).minimized);
  // Two windows kept: one row of two columns.
  EXPECT_EQ(positions(ws, {ids[0], ids[2]}), (Positions{{0, 220}, {1120, 220}}));
  for (const auto& line : ws.log) EXPECT_NE(line.rfind("move " + std::to_string(ids[1]), 0), 0u) << line;
}

TEST(ArrangeWindows, NothingWithoutWindowsOrMonitors) {
  auto ws = two_monitors();
  auto conn = ws.connect();
  arrange_windows(*conn, {}, "grade", 0);
  EXPECT_TRUE(ws.log.empty());

  FakeWindowSystem bare;
  auto ids = add_windows(bare, 2);
  auto c2 = bare.connect();
  arrange_windows(*c2, ids, "grade", 0);
  EXPECT_TRUE(bare.log.empty());
}

TEST(Monitors, PrimaryFirstThenByLeftEdge) {
  FakeWindowSystem ws;
  ws.monitors = {
      {Rect{1920, 0, 1280, 1024}, Rect{1920, 0, 1280, 1024}, false},
      {Rect{-1280, 0, 1280, 720}, Rect{-1280, 0, 1280, 690}, false},
      {Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}, true},
      {Rect{1920, 1024, 800, 600}, Rect{1920, 1024, 800, 600}, false},
  };
  auto list = list_monitors(ws);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], (MonitorInfo{1920, 1080, 0, 0, 1920, 1040, 0, true}));
  EXPECT_EQ(list[1], (MonitorInfo{1280, 720, -1280, 0, 1280, 690, -1280, false}));
  // Equal left edges keep the server's order.
  EXPECT_EQ(list[2].altura, 1024);
  EXPECT_EQ(list[3].altura, 600);

  ws.display = false;
  EXPECT_TRUE(list_monitors(ws).empty());
}

TEST(FindWindows, TheLargestWindowRepresentsAProcess) {
  FakeWindowSystem ws;
  ws.add(7, {0, 0, 300, 200});
  WindowId big = ws.add(7, {0, 0, 1024, 768});
  ws.add(7, {0, 0, 640, 480});
  auto conn = ws.connect();
  EXPECT_EQ(find_largest_window(*conn, 7), big);
  // Among equal areas the later one; an unreadable window counts as 0.
  WindowId same = ws.add(7, {5, 5, 768, 1024});
  EXPECT_EQ(find_largest_window(*conn, 7), same);
  FakeWindowSystem lone;
  WindowId only = lone.add(9, {0, 0, 10, 10});
  lone.window(only).readable = false;
  auto c2 = lone.connect();
  EXPECT_EQ(find_largest_window(*c2, 9), only);
  EXPECT_EQ(find_largest_window(*c2, 10), std::nullopt);
}

TEST(FindWindows, CollectKeepsTheOrderOfTheProcessesAndSkipsThoseWithout) {
  FakeWindowSystem ws;
  WindowId a = ws.add(1, {0, 0, 100, 100});
  WindowId b = ws.add(2, {0, 0, 100, 100});
  WindowId c = ws.add(3, {0, 0, 100, 100});
  auto conn = ws.connect();
  const uint32_t pids[] = {3, 99, 1, 2};
  EXPECT_EQ(collect_client_windows(*conn, pids), (std::vector<WindowId>{c, a, b}));
}

TEST(Focus, RestoresThenActivates) {
  FakeWindowSystem ws;
  WindowId w = ws.add(1, {0, 0, 100, 100});
  ws.window(w).minimized = true;
  auto conn = ws.connect();
  EXPECT_TRUE(focus_window(*conn, w));
  EXPECT_EQ(ws.log, (std::vector<std::string>{"restore " + std::to_string(w), "activate " + std::to_string(w)}));
  ws.activation_refused = true;
  EXPECT_FALSE(focus_window(*conn, w));
}

TEST(EntryPoints, ShowArrangeAndCloseByProcess) {
  auto ws = two_monitors();
  WindowId small = ws.add(50, {0, 0, 400, 300});
  WindowId main = ws.add(50, {0, 0, 800, 600});
  ws.window(small).takes_close = false;
  WindowId other = ws.add(51, {0, 0, 800, 600});

  EXPECT_TRUE(show_client_window(ws, 50));
  EXPECT_EQ(ws.active, main);
  EXPECT_FALSE(show_client_window(ws, 77));

  // After a batch only two or more windows are arranged; the count is the
  // number found either way.
  const uint32_t one[] = {50};
  ws.log.clear();
  EXPECT_EQ(arrange_client_windows(ws, one, "grade", 0, 2), 1u);
  EXPECT_TRUE(ws.log.empty());
  EXPECT_EQ(arrange_client_windows(ws, one, "grade", 0), 1u);
  EXPECT_EQ(ws.window(main).rect.x, 560);

  const uint32_t both[] = {51, 50};
  int before = ws.connections;
  EXPECT_EQ(arrange_client_windows(ws, both, "principal", 0, 2), 2u);
  EXPECT_EQ(ws.connections, before + 1);
  EXPECT_EQ(ws.window(other).rect.x, 0);
  EXPECT_EQ(ws.window(main).rect.x, 1120);

  // Only windows that take the request count.
  ws.log.clear();
  EXPECT_EQ(close_client_windows(ws, 50), 1u);
  EXPECT_EQ(ws.log, (std::vector<std::string>{"close " + std::to_string(main)}));

  ws.display = false;
  EXPECT_FALSE(show_client_window(ws, 50));
  EXPECT_EQ(arrange_client_windows(ws, both, "grade", 0), 0u);
  EXPECT_EQ(close_client_windows(ws, 50), 0u);
}

}  // namespace
}  // namespace zev::clients
