/*
 * Checks listing monitors and arranging game windows at two levels. The first tests call the
 * commands in-process against a fake window system whose monitors, windows and display switch the
 * test sets directly. The later ones run the command driver as a separate program, with an X
 * server of a chosen layout or with no display, and compare its printed lines. Both levels expect
 * the primary monitor first, and empty answers rather than errors when there is no display.
 */
#include "app/commands_janelas.hpp"

#include <gtest/gtest.h>

#include "support/subprocess.hpp"
#include "support/test_state.hpp"
#include "support/x_server.hpp"

namespace zev {
namespace {

using platform::Rect;
using test::TestState;

// The primary comes second in the list and its work area is 40 pixels shorter than its bounds, so
// a result shows whether the monitors were reordered and which of the two rectangles was used.
void two_monitors(test::FakeWindowSystem& ws) {
  ws.monitors = {
      {Rect{1920, 0, 1280, 1024}, Rect{1920, 0, 1280, 1024}, false},
      {Rect{0, 0, 1920, 1080}, Rect{0, 0, 1920, 1040}, true},
  };
}

TEST(JanelasCommands, MonitoresListsPrimaryFirstAndNothingWithoutADisplay) {
  TestState t;
  two_monitors(t.windows);
  auto r = t.call("monitores", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Reply::Kind::Ok);
  EXPECT_EQ(r->body,
            R"([{"largura":1920,"altura":1080,"principal":true},{"largura":1280,"altura":1024,"principal":false}])");
  // The same state is asked again, so the display is looked up on each call and not remembered
  // from the first.
  t.windows.display = false;
  EXPECT_EQ(t.call("monitores", "{}").value().body, "[]");
}

TEST(JanelasCommands, JogosOrganizarAnswersTheWindowsFound) {
  TestState t;
  two_monitors(t.windows);
  // No client runs: nothing is found, nothing moves.
  auto r = t.call("jogos_organizar", R"({"layout":"grade","monitor":0})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Reply::Kind::Ok);
  EXPECT_EQ(r->body, "0");
  EXPECT_TRUE(t.windows.log.empty());

  // Given processes, one of them without a window.
  auto a = t.windows.add(11, {0, 0, 800, 600});
  auto b = t.windows.add(12, {0, 0, 800, 600});
  const uint32_t pids[] = {12, 13, 11};
  // Monitor 1 counts in the order `monitores` answers, primary first, so it is the 1280x1024 one
  // at x 1920. Process 12 is named first and goes to the left edge; 11 goes to the right edge at
  // 1920 + 1280 - 800 = 2400. Process 13 has no window and is left out of the count.
  EXPECT_EQ(commands::organize_windows(*t.state, pids, "principal", 1), 2u);
  EXPECT_EQ(t.windows.window(b).rect, (Rect{1920, 0, 800, 600}));
  EXPECT_EQ(t.windows.window(a).rect, (Rect{1920 + 1280 - 800, 0, 800, 600}));
  // An unknown layout and a monitor past the last are not refused.
  EXPECT_EQ(commands::organize_windows(*t.state, pids, "outro", 40), 2u);
  // Index 40 ends up on the primary monitor. The y comes from its work area, not its bounds: (1040
  // - 600) / 2 = 220.
  EXPECT_EQ(t.windows.window(b).rect, (Rect{0, 220, 800, 600}));

  t.windows.display = false;
  EXPECT_EQ(commands::organize_windows(*t.state, pids, "grade", 0), 0u);
}

TEST(JanelasCommands, ArgumentsThatCannotBeDecodedAreRefused) {
  TestState t;
  // One fault per entry: a missing key, a negative or fractional index, a layout of the wrong
  // type. Only decoding refuses; a well-formed index that is too large is accepted, as the test
  // above shows.
  for (const char* args : {R"({"monitor":0})", R"({"layout":"grade"})", R"({"layout":"grade","monitor":-1})",
                           R"({"layout":"grade","monitor":1.5})", R"({"layout":3,"monitor":0})"}) {
    auto r = t.call("jogos_organizar", args);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, Reply::Kind::Refused) << args;
  }
}

TEST(JanelasCommands, DriverWithoutADisplayAnswersEmpty) {
  test::TempDir root;
  auto r = test::run_driver({"monitores", "{}", "jogos_organizar", R"({"layout":"grade","monitor":0})"},
                            {"DISPLAY", "WAYLAND_DISPLAY=wayland-0", "ZEV_GAME_DIR=" + root.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out_lines(), (std::vector<std::string>{R"({"ok":[]})", R"({"ok":0})"}));
}

TEST(JanelasCommands, DriverListsTheMonitorsOfTheXServer) {
  test::XServer::Options o;
  // The primary is the right-hand monitor here, so the expected order cannot come from position
  // alone.
  o.monitors = {{Rect{0, 0, 1920, 1080}, false}, {Rect{1920, 0, 1280, 1024}, true}};
  test::XServer x(o);
  test::TempDir root;
  auto r = test::run_driver({"monitores", "{}", "jogos_organizar", R"({"layout":"cascata","monitor":1})"},
                            {x.display_env(), "ZEV_GAME_DIR=" + root.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out_lines(),
      (std::vector<std::string>{
          R"({"ok":[{"largura":1280,"altura":1024,"principal":true},{"largura":1920,"altura":1080,"principal":false}]})",
          R"({"ok":0})"}));
}

TEST(JanelasCommands, DriverTakesTheFirstMonitorAsPrimaryWhenTheServerMarksNone) {
  struct Case {
    const char* name;
    std::vector<test::TestMonitor> monitors;
    std::string answer;
  };
  // In the second case the monitor at x 1920 is configured first, yet the one at the origin must
  // lead and be called primary.
  const std::vector<Case> cases = {
      {"a fresh server's one output", {}, R"({"ok":[{"largura":3840,"altura":1080,"principal":true}]})"},
      {"two monitors, neither primary",
       {{Rect{1920, 0, 1280, 1024}, false}, {Rect{0, 0, 1920, 1080}, false}},
       R"({"ok":[{"largura":1920,"altura":1080,"principal":true},{"largura":1280,"altura":1024,"principal":false}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::XServer::Options o;
    o.monitors = c.monitors;
    o.manager = false;
    test::XServer x(o);
    test::TempDir root;
    auto r = test::run_driver({"monitores", "{}"}, {x.display_env(), "ZEV_GAME_DIR=" + root.path().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out_lines(), std::vector<std::string>{c.answer});
  }
}

TEST(JanelasCommands, DriverListsTheXineramaHeadsThatRandrSeesAsOneScreen) {
  test::XServer::Options o;
  o.manager = false;
  o.xinerama_screens = {"1920x1080", "1280x1024"};
  test::XServer x(o);
  test::TempDir root;
  auto r = test::run_driver({"monitores", "{}"}, {x.display_env(), "ZEV_GAME_DIR=" + root.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      r.out_lines(),
      std::vector<std::string>{
          R"({"ok":[{"largura":1920,"altura":1080,"principal":true},{"largura":1280,"altura":1024,"principal":false}]})"});
}

}  // namespace
}  // namespace zev
