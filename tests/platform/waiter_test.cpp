/*
 * Starts real clients through a waiter program and checks how their end is learned. The waiter is
 * the client's parent and leaves its exit code or signal in a file, which Process::poll reads,
 * also for a process that was only adopted by pid. A file that is missing or about another pid
 * gives an unknown end, never a made-up code. The last test fixes the text of that file and which
 * texts are turned down.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/child.hpp"
#include "support/temp_dir.hpp"

namespace zev::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls every 10 ms. After the bound it gives back an empty ExitInfo instead of hanging, so
// callers must look at `ended` first.
ExitInfo wait_exit(Process& p, std::chrono::milliseconds bound = 10s) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    auto e = p.poll();
    if (e.ended) return e;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

// EXPECT_TRUE does not leave the function, so a missing waiter still returns a path; starting from
// that one then fails in the test itself.
fs::path waiter() {
  auto w = waiter_program();
  EXPECT_TRUE(w) << "zev-client-waiter beside the test program";
  return w.value_or("/nonexistent");
}

TEST(WaiterTest, TheClientsEndIsReadFromTheExitFile) {
  test::TempDir dir;
  struct Case {
    std::string script;
    // Just one of the two is set in each case: a code for a normal exit, a signal for the shell
    // that kills itself.
    std::optional<int> code, signal;
  } cases[] = {{"exit 0", 0, {}}, {"exit 7", 7, {}}, {"exit 255", 255, {}}, {"kill -SEGV $$", {}, SIGSEGV}};
  // Many quick ends in a row: the end is never taken before the file is there.
  for (int round = 0; round < 10; ++round)
    for (const auto& c : cases) {
      auto fim = dir.path() / "jogo-c1.fim";
      // A file left from the case before must not be there to be read as this one's.
      fs::remove(fim);
      auto p = Process::start_waited(waiter(), {"/bin/sh", "-c", c.script}, dir.path(), environment_with({}), fim);
      ASSERT_TRUE(p) << c.script;
      // The client is the waiter's child and not ours, so waitpid can't give its status here.
      EXPECT_FALSE(p->own_child());
      auto e = wait_exit(*p);
      ASSERT_TRUE(e.ended) << c.script;
      EXPECT_EQ(e.code, c.code) << c.script << " round " << round;
      EXPECT_EQ(e.signal, c.signal) << c.script << " round " << round;
      EXPECT_EQ(read_exit_file(fim, p->pid()).value().code, c.code);
      EXPECT_FALSE(fs::exists(dir.path() / "jogo-c1.fim.tmp"));
    }
}

TEST(WaiterTest, TheClientGetsItsFolderEnvironmentAndOnlyTheStandardStreams) {
  test::TempDir dir;
  auto p = Process::start_waited(
      waiter(), {"/bin/sh", "-c", "pwd > out.txt; echo \"$ZEV_X\" >> out.txt; ls /proc/self/fd >> out.txt"}, dir.path(),
      environment_with({{"ZEV_X", "valor"}}), dir.path() / "x.fim");
  ASSERT_TRUE(p);
  ASSERT_EQ(wait_exit(*p).code, 0);
  std::ifstream f(dir.path() / "out.txt");
  std::string cwd, x, fd;
  std::getline(f, cwd);
  std::getline(f, x);
  // The shell wrote the folder, then the variable, then one descriptor a line, and the reads above
  // follow that order.
  EXPECT_EQ(fs::path(cwd), fs::canonical(dir.path()));
  EXPECT_EQ(x, "valor");
  std::vector<std::string> fds;
  while (std::getline(f, fd)) fds.push_back(fd);
  // 0-2 on /dev/null and the one ls opened itself.
  EXPECT_LE(fds.size(), 4u);
}

TEST(WaiterTest, AStartFailureAnswersTheErrno) {
  test::TempDir dir;
  auto p = Process::start_waited(waiter(), {(dir.path() / "missing").string()}, dir.path(), environment_with({}),
                                 dir.path() / "x.fim");
  ASSERT_FALSE(p);
  // The launcher gets the errno of the failed start even though the waiter stands between the two.
  // No client ran, so no exit file may appear either.
  EXPECT_EQ(p.error(), ENOENT);
  EXPECT_FALSE(fs::exists(dir.path() / "x.fim"));
}

TEST(WaiterTest, TheCodeOutlivesTheLauncherThatStartedTheClient) {
  test::TempDir dir;
  auto fim = dir.path() / "jogo-c1.fim";
  auto go = dir.path() / "go";
  uint32_t pid = 0;
  {
    // The client loops until the file `go` appears, which keeps it running past the end of this
    // block, where p is destroyed.
    auto p = Process::start_waited(waiter(), {"/bin/sh", "-c", "while [ ! -e go ]; do sleep 0.02; done; exit 7"},
                                   dir.path(), environment_with({}), fim);
    ASSERT_TRUE(p);
    pid = p->pid();
    // The launcher forgets it (as a restart does).
  }
  auto adopted = Process::open(pid, fim);
  ASSERT_TRUE(adopted);
  EXPECT_FALSE(adopted->poll().ended);
  std::ofstream(go).put('x');
  auto e = wait_exit(*adopted);
  EXPECT_TRUE(e.ended);
  // The first Process object is gone and the adopted one is known only by pid, so the 7 comes from
  // the exit file.
  EXPECT_EQ(e.code, 7);
}

TEST(WaiterTest, AnAdoptedClientWithNoWordFromAWaiterEndsUnknown) {
  test::TempDir dir;
  auto fim = dir.path() / "jogo-c1.fim";
  auto p = Process::start({"/bin/sleep", "30"}, dir.path(), environment_with({}));
  ASSERT_TRUE(p);
  // A file about another process is not this one's end.
  std::ofstream(fim) << exit_file_text(p->pid() + 1, ExitInfo{true, 7, std::nullopt});
  auto adopted = Process::open(p->pid(), fim);
  ASSERT_TRUE(adopted);
  ::kill(static_cast<pid_t>(p->pid()), SIGKILL);
  auto e = wait_exit(*adopted);
  EXPECT_TRUE(e.ended);
  // The client died of SIGKILL while the file tells of an exit with 7 for the next pid. Neither
  // may be reported.
  EXPECT_TRUE(e.unknown());
}

// The parent of `pid`, from /proc/PID/stat (the field after the state).
pid_t parent_of(uint32_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The program's name stands in brackets and may itself hold spaces or brackets, so parsing
  // starts after the last one. From "4711 (sleep) S 4700" it reads S and then 4700. A process that
  // is gone gives an empty text and the result 0.
  std::istringstream rest(text.substr(text.rfind(')') + 1));
  std::string state;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

TEST(WaiterTest, AClientWhoseWaiterIsKilledIsStillWatched) {
  test::TempDir dir;
  auto p =
      Process::start_waited(waiter(), {"/bin/sleep", "30"}, dir.path(), environment_with({}), dir.path() / "x.fim");
  ASSERT_TRUE(p);
  pid_t w = parent_of(p->pid());
  // These two checks come before the kill, so that a wrong parent can't make the test signal
  // process 1, a process group or itself.
  ASSERT_GT(w, 1);
  ASSERT_NE(w, ::getpid());
  ::kill(w, SIGKILL);
  // Its waiter's end is not the client's.
  auto until = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_FALSE(p->poll().ended);
    std::this_thread::sleep_for(20ms);
  }
  ::kill(static_cast<pid_t>(p->pid()), SIGKILL);
  auto e = wait_exit(*p);
  EXPECT_TRUE(e.ended);
  // The waiter that would have written the file is dead, so the end is seen but its cause is not
  // known.
  EXPECT_TRUE(e.unknown());
}

TEST(WaiterTest, ExitFileText) {
  EXPECT_EQ(exit_file_text(42, ExitInfo{true, 5, std::nullopt}), "42\nexit 5\n");
  EXPECT_EQ(exit_file_text(42, ExitInfo{true, std::nullopt, 11}), "42\nsignal 11\n");
  test::TempDir dir;
  auto f = dir.path() / "f";
  // `read` tells whether the text counts as an end of process 42. The last newline may be missing,
  // but another pid, an unknown word, no second line or a code outside 0 to 255 makes the whole
  // file void.
  struct Case {
    std::string text;
    std::optional<int> code, signal;
    bool read;
  } cases[] = {
      {"42\nexit 5\n", 5, {}, true},     {"42\nsignal 9\n", {}, 9, true},
      {"42\nexit 5", 5, {}, true},       {"43\nexit 5\n", {}, {}, false},
      {"42\n", {}, {}, false},           {"42\nexit -1\n", {}, {}, false},
      {"42\nexit 256\n", {}, {}, false}, {"", {}, {}, false},
      {"42\nquit 1\n", {}, {}, false},
  };
  for (const auto& c : cases) {
    std::ofstream(f, std::ios::trunc) << c.text;
    auto e = read_exit_file(f, 42);
    ASSERT_EQ(e.has_value(), c.read) << c.text;
    if (e) {
      EXPECT_EQ(e->code, c.code) << c.text;
      EXPECT_EQ(e->signal, c.signal) << c.text;
    }
  }
  EXPECT_FALSE(read_exit_file(dir.path() / "missing", 42));
}

}  // namespace
}  // namespace zev::platform
