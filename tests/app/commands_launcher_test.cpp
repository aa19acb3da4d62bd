/*
 * Checks the launcher's small commands: opening links and the game folder, cancelling an update,
 * and reporting basic information. Most tests work on a fresh in-process state whose fake opener
 * records what it was asked to open. The last runs the command driver and compares the lines it
 * prints, one for each call.
 */
#include "app/commands_launcher.hpp"
#include "base/version.hpp"

#include <gtest/gtest.h>

#include "support/subprocess.hpp"
#include "support/test_state.hpp"

namespace zev {
namespace {

using test::TestState;

TEST(LauncherCommands, OpenUrlAcceptance) {
  std::string path2047 = "https://x/" + std::string(2047 - 10, 'a');
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://", true},        {path2047, true},
      {path2047 + "a", false},   {"https://x/a\xC3\xA7\xC3\xA3o", true},
      {"http://x", false},       {" https://x", false},
      {"HTTPS://x", false},      {"https:/", false},
      {"https://x y", false},    {"https://x\ty", false},
      {"https://x\ny", false},   {"https://x\xC2\x85y", false},
      {"https://x\x7fy", false}, {"https://x\xFFy", false},
  };
  for (const auto& c : cases) {
    // A new state for each case keeps the opener's list to this one link.
    TestState t;
    auto r = commands::open_url(*t.state, c.url);
    ASSERT_EQ(r.has_value(), c.ok) << c.url;
    if (c.ok) {
      ASSERT_EQ(t.opener.opened.size(), 1u);
      EXPECT_EQ(t.opener.opened[0], c.url);
    } else {
      EXPECT_EQ(r.error(), AppError::make("bad-path", "link recusado"));
      EXPECT_TRUE(t.opener.opened.empty());
    }
  }
}

TEST(LauncherCommands, OpenerFailuresAreIo) {
  TestState t;
  t.opener.fail_with = "xdg-open: No such file or directory (os error 2)";
  auto r = t.call("open_url", R"({"url":"https://a.example/x"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Reply::Kind::Err);
  EXPECT_EQ(r->body, R"j({"code":"io","detail":"xdg-open: No such file or directory (os error 2)"})j");
  auto f = t.call("open_folder", "{}");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, Reply::Kind::Err);
  // The opener notes each request even when it fails, so the link is entry 0 and the game folder
  // entry 1.
  ASSERT_EQ(t.opener.opened.size(), 2u);
  EXPECT_EQ(t.opener.opened[1], t.dir.path().string());
}

TEST(LauncherCommands, CancelOnlyAffectsTheCurrentRun) {
  TestState t;
  // Held across the calls so that the old run's token can still be read after a new one replaces
  // it.
  auto before = t.state->update_shared.current_cancel();
  EXPECT_EQ(t.call("cancel", "{}").value().body, "null");
  EXPECT_TRUE(before->load());
  // A run started afterwards takes a fresh token and is not cancelled.
  auto run = t.state->update_shared.fresh_cancel();
  EXPECT_FALSE(run->load());
  EXPECT_TRUE(before->load());
}

TEST(CommandDriver, InfoAndRefusals) {
  auto r = test::run_driver(
      {"info", "{}", "open_url", R"({"url":"http://x"})", "open_url", "{}", "open_url", R"({"url":5})", "Info", "{}"},
      {"ZEV_GAME_DIR=/tmp/zev root", "ZEV_SITE_URL=https://site.example"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = r.out_lines();
  // Five calls give five lines and status 0: a failed, refused or unknown call does not stop the
  // ones after it.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], R"({"ok":{"version":")" + std::string(zev::kVersion) +
                          R"(","name":"ZEV Valdren Online","root":"/tmp/zev root",)"
                          R"("siteUrl":"https://site.example","dev":false,"contasIlegiveis":false}})");
  EXPECT_EQ(lines[1], R"({"err":{"code":"bad-path","detail":"link recusado"}})");
  EXPECT_NE(lines[2].find(R"({"refused":)"), std::string::npos);
  EXPECT_NE(lines[2].find("missing required key url"), std::string::npos);
  EXPECT_NE(lines[3].find("invalid type: integer `5`, expected a string"), std::string::npos);
  EXPECT_EQ(lines[4], R"({"unhandled":"Info"})");
}

}  // namespace
}  // namespace zev
