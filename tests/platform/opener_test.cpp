// The system opener as the page reaches it: open_folder and open_url through
// the command driver, with handler programs of the test's own on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace zev::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// A handler that records its arguments and environment in `record`, then
// exits with `status`.
void write_handler(const fs::path& p, const fs::path& record, int status) {
  // Each argument goes on a line of its own, so a test can compare the record exactly, and the
  // record's existence proves that the handler ran. Every run overwrites the record, which leaves
  // the last run's arguments. env is called by its full path because PATH holds only what the test
  // gives.
  test::write_file(p, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + "'\n/usr/bin/env > '" +
                          record.string() + ".env'\nexit " + std::to_string(status) + "\n");
  ::chmod(p.c_str(), 0755);
}

// The three folders are kept apart on purpose: root is the game folder and holds the records, bin
// holds the handlers a test means to be found, and cwd is where the driver starts, so a program
// planted there can only be found through a relative lookup.
struct OpenerWorld {
  test::TempDir root, bin, cwd;
  fs::path record(const std::string& name) const { return root.path() / ("ran-" + name); }
  // One command through the driver, started in `cwd` with PATH as given.
  json run(const std::string& path, const std::string& name, const std::string& args,
           std::vector<std::string> extra = {}) {
    std::vector<std::string> env = {"PATH=" + path, "ZEV_GAME_DIR=" + root.path().string()};
    env.insert(env.end(), extra.begin(), extra.end());
    test::ChildProcess p({ZEV_LAUNCHER_CMD_PATH, name, args}, env, cwd.path());
    auto line = p.out_line(30s);
    // The driver has to end with 0 even when the command itself answers with "err", since the
    // failing cases run through here too.
    EXPECT_EQ(p.wait(30s), 0);
    // Without a line within the limit the result is a null json, so the caller's own check fails
    // with a plain message instead of a parse exception.
    return line ? json::parse(*line) : json();
  }
};

// By Unix convention an empty PATH entry means the working folder, so ":BIN" would search there
// first. Programs planted in the working folder and in its "relative" folder would leave a record
// if such entries were followed.
TEST(Opener, OnlyAbsolutePathEntriesAreSearched) {
  struct Case {
    std::string name;
    std::string path;  // "BIN" stands for the handler folder
    bool handler_in_bin;
    bool opened;
  } cases[] = {
      {"an empty entry first", ":BIN", true, true},
      {"an empty entry last", "BIN:", true, true},
      {"a dot", ".:BIN", true, true},
      {"a relative entry", "relative:BIN", true, true},
      {"only an empty entry", "", false, false},
      {"only a dot", ".", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenerWorld w;
    // A program of the working folder, and one under a relative entry.
    write_handler(w.cwd.path() / "xdg-open", w.record("cwd"), 0);
    fs::create_directories(w.cwd.path() / "relative");
    write_handler(w.cwd.path() / "relative" / "xdg-open", w.record("relative"), 0);
    if (c.handler_in_bin) write_handler(w.bin.path() / "xdg-open", w.record("bin"), 0);
    std::string path = c.path;
    // In ":BIN" the match is at position 1 and those three letters give way to the real folder.
    // Paths without "BIN" stay as they are.
    if (auto at = path.find("BIN"); at != std::string::npos) path.replace(at, 3, w.bin.path().string());

    auto answer = w.run(path, "open_folder", "{}");
    // Checked before the branch, because the planted programs must not run in the rows that expect
    // an error either.
    EXPECT_FALSE(fs::exists(w.record("cwd")));
    EXPECT_FALSE(fs::exists(w.record("relative")));
    if (c.opened) {
      EXPECT_EQ(answer, json::parse(R"({"ok":null})"));
      ASSERT_TRUE(fs::exists(w.record("bin")));
      // The handler gets exactly one argument, the game folder.
      EXPECT_EQ(test::read_file(w.record("bin")), w.root.path().string() + "\n");
    } else {
      ASSERT_TRUE(answer.contains("err")) << answer;
      EXPECT_EQ(answer["err"]["code"], "io");
      EXPECT_NE(answer["err"]["detail"].get<std::string>().find("xdg-open"), std::string::npos) << answer;
    }
  }
}

// xdg-open comes first and gio is the second choice, and one success is enough for an ok answer.
// If both fail, the detail names both: for statuses 3 and 2 it holds "xdg-open: exited with status
// 3" and "gio: exited with status 2".
TEST(Opener, AHandlerThatFailsIsAnsweredAndTheNextOneTried) {
  struct Case {
    std::string name;
    int xdg_status;
    std::optional<int> gio_status;  // none: no gio
    bool ok;
  } cases[] = {
      {"xdg-open fails, no gio", 4, std::nullopt, false},
      {"both fail", 3, 2, false},
      {"xdg-open fails, gio opens", 4, 0, true},
      {"xdg-open opens", 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenerWorld w;
    write_handler(w.bin.path() / "xdg-open", w.record("xdg"), c.xdg_status);
    if (c.gio_status) write_handler(w.bin.path() / "gio", w.record("gio"), *c.gio_status);
    for (const auto& [cmd, args] : {std::pair<std::string, std::string>{"open_folder", "{}"},
                                    {"open_url", R"({"url":"https://example.com/x"})"}}) {
      SCOPED_TRACE(cmd);
      auto answer = w.run(w.bin.path().string(), cmd, args);
      if (c.ok) {
        EXPECT_EQ(answer, json::parse(R"({"ok":null})"));
        // Leaves only this command's error checks. The look at gio's record after the loop still
        // happens.
        continue;
      }
      ASSERT_TRUE(answer.contains("err")) << answer;
      EXPECT_EQ(answer["err"]["code"], "io");
      auto detail = answer["err"]["detail"].get<std::string>();
      EXPECT_NE(detail.find("xdg-open: exited with status " + std::to_string(c.xdg_status)), std::string::npos)
          << detail;
      if (c.gio_status) {
        EXPECT_NE(detail.find("gio: exited with status " + std::to_string(*c.gio_status)), std::string::npos) << detail;
      }
    }
    if (c.gio_status && c.xdg_status != 0) {
      // gio needs its own subcommand before the target, so the first line of its record must be
      // "open", five characters with the line end.
      EXPECT_EQ(test::read_file(w.record("gio")).substr(0, 5), "open\n");
    }
  }
}

TEST(Opener, TheInspectorSettingDoesNotReachTheHandler) {
  OpenerWorld w;
  write_handler(w.bin.path() / "xdg-open", w.record("xdg"), 0);
  auto answer =
      w.run(w.bin.path().string(), "open_url", R"({"url":"https://example.com/"})",
            {"WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:9", "WEBKIT_INSPECTOR_SERVER=127.0.0.1:9", "ZEV_KEPT=yes"});
  EXPECT_EQ(answer, json::parse(R"({"ok":null})"));
  auto env = test::read_file(w.record("xdg").string() + ".env");
  EXPECT_EQ(env.find("WEBKIT_INSPECTOR"), std::string::npos) << env;
  // Shows that the rest of the environment is passed on, so the check above cannot succeed merely
  // because the handler got an empty one.
  EXPECT_NE(env.find("ZEV_KEPT=yes"), std::string::npos);
}

}  // namespace
}  // namespace zev::platform
