#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <thread>

#include "base/version.hpp"
#include "core/http.hpp"
#include "platform/files.hpp"
#include "platform/spawn.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace zev {
namespace {

using namespace std::chrono_literals;

TEST(WaitPidArgument, SyntaxTable) {
  struct Case {
    std::string arg;
    std::optional<uint32_t> pid;
  } cases[] = {
      {"--wait-pid=+42", 42},
      {"--wait-pid=42", 42},
      {"--wait-pid=0", 0},
      {"--wait-pid=0042", 42},
      {"--wait-pid=4294967295", 4294967295u},
      {"--wait-pid=", std::nullopt},
      {"--wait-pid=+", std::nullopt},
      {"--wait-pid=++1", std::nullopt},
      {"--wait-pid=-1", std::nullopt},
      {"--wait-pid=4294967296", std::nullopt},
      {"--wait-pid=99999999999999999999", std::nullopt},
      {"--wait-pid= 1", std::nullopt},
      {"--wait-pid=1 ", std::nullopt},
      {"--wait-pid=1a", std::nullopt},
      {"--wait-pid=\xd9\xa1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
      {"--wait-pid", std::nullopt},
      {"--WAIT-PID=1", std::nullopt},
      {"-wait-pid=1", std::nullopt},
      {"x--wait-pid=1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_wait_pid(c.arg), c.pid) << c.arg;
}

TEST(WaitPidArgument, EveryArgumentInOrderAndBytesThatAreNotUtf8Skipped) {
  std::vector<std::string> args = {"/opt/zev/zev-launcher", "--wait-pid=7", "--other", "--wait-pid=\xff", "\xfe\xff",
                                   "--wait-pid=+3",         "--wait-pid=7"};
  EXPECT_EQ(wait_pids(args), (std::vector<uint32_t>{7, 3, 7}));
}

// A process that outlives the test's waits; killed at the end.
struct Sleeper {
  pid_t pid;
  explicit Sleeper(const char* seconds) {
    auto p = platform::spawn_process({"/bin/sleep", seconds}, {});
    EXPECT_TRUE(p);
    pid = p.value_or(-1);
  }
  ~Sleeper() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

TEST(WaitForEarlierCopies, EachLiveProcessEndsAtTheBoundByItself) {
  Sleeper a("30"), b("30");
  std::vector<uint32_t> pids = {static_cast<uint32_t>(a.pid), 0, static_cast<uint32_t>(b.pid)};
  auto start = std::chrono::steady_clock::now();
  wait_for_earlier_copies(pids, 150ms);
  auto took = std::chrono::steady_clock::now() - start;
  // Two bounds for the two live ones; 0 cannot be opened and costs nothing.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
}

TEST(WaitForEarlierCopies, AProcessThatEndsEndsTheWait) {
  Sleeper s("0.2");
  auto start = std::chrono::steady_clock::now();
  wait_for_earlier_copies(std::vector<uint32_t>{static_cast<uint32_t>(s.pid)}, 20s);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 10s);
}

TEST(RemoveOldCopies, DeletesBothCopiesBesideTheProgramOnly) {
  test::TempDir dir;
  auto prog = dir.path() / "zev-launcher";
  test::write_file(prog, "program");
  test::write_file(dir.path() / "zev-launcher.old", "old");
  test::write_file(dir.path() / "other.old", "keep");
  test::write_file(dir.path() / ".old", "keep");
  remove_old_copies(platform::real_files(), prog);
  EXPECT_TRUE(std::filesystem::exists(prog));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "zev-launcher.old"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "other.old"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / ".old"));

  test::write_file(dir.path() / "zev-launcher.new", "new");
  remove_old_copies(platform::real_files(), prog);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "zev-launcher.new"));
}

TEST(RemoveOldCopies, WhatCannotBeDeletedStaysAndNothingFails) {
  test::TempDir dir;
  // A name that is not UTF-8 is still the program's own.
  auto prog = dir.path() / "zev-\xff";
  test::write_file(prog, "program");
  test::write_file(dir.path() / "zev-\xff.new", "new");
  std::filesystem::create_directory(dir.path() / "zev-\xff.old");
  remove_old_copies(platform::real_files(), prog);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "zev-\xff.old"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "zev-\xff.new"));

  test::TempDir locked;
  auto p2 = locked.path() / "zev-launcher";
  test::write_file(p2.string() + ".old", "old");
  chmod(locked.path().c_str(), 0500);
  remove_old_copies(platform::real_files(), p2);
  chmod(locked.path().c_str(), 0700);
  if (geteuid() != 0) {
    EXPECT_TRUE(std::filesystem::exists(p2.string() + ".old"));
  }

  remove_old_copies(platform::real_files(), std::nullopt);
}

}  // namespace
}  // namespace zev

namespace zev {
namespace {

TEST(LauncherParts, EndingStopsTheTasksBeforeTheStateGoes) {
  test::TempDir root;
  auto parts = set_up_launcher(SetupOptions{test::test_config(), root.path(), nullptr});
  ASSERT_TRUE(parts) << parts.error();
  AppState* state = (*parts)->state.get();
  auto started = std::make_shared<std::atomic<bool>>(false);
  // A background task that keeps using the state, as the ping run does.
  (*parts)->runtime.spawn([state, started]() -> asio::awaitable<void> {
    for (;;) {
      (void)state->update_shared.busy.load();
      started->store(true);
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  });
  while (!started->load()) std::this_thread::yield();
  // The sanitizers of the debug build see any use of the state after it is freed.
  parts->reset();
}

TEST(HttpClients, StartUpMakesTheLaunchersTwoWithTheirDefaults) {
  test::TempDir root;
  auto parts = set_up_launcher(SetupOptions{test::test_config(), root.path(), nullptr});
  ASSERT_TRUE(parts) << parts.error();
  AppState& state = *(*parts)->state;
  struct Case {
    const char* name;
    std::shared_ptr<http::Client> client;
    bool compressed;
  };
  const Case cases[] = {{"client", state.client, false}, {"list client", state.list_client, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.client);
    const http::Options& o = c.client->options();
    EXPECT_EQ(o.user_agent, std::string(kUserAgent));
    EXPECT_EQ(o.connect_timeout, 10s);
    EXPECT_EQ(o.read_timeout, 30s);
    EXPECT_EQ(o.compressed, c.compressed);
    // The system's certificate store, and nothing watching the requests.
    EXPECT_FALSE(o.ca_file.has_value());
    EXPECT_FALSE(o.on_send);
  }
  EXPECT_NE(state.client, state.list_client);
}

}  // namespace
}  // namespace zev
