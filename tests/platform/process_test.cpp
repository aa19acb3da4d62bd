/*
 * Checks waiting for a process by its id and starting one detached, using real programs.
 * wait_for_process must tell a running process, an ended one and an unknown id apart. A program
 * from start_detached is reaped in the background, so the test learns about it from a JSON record
 * that the program writes to the file named in ZEV_RECORD_FILE.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/spawn.hpp"
#include "support/temp_dir.hpp"

namespace zev::platform {
namespace {

using namespace std::chrono_literals;

// The record a started program writes, once all of it is there.
std::optional<nlohmann::json> wait_for_record(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing or half-written file is not valid JSON, so it is simply read again after 5 ms.
    // accept tests this without throwing.
    if (nlohmann::json::accept(text)) return nlohmann::json::parse(text);
    std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

TEST(WaitForProcess, Outcomes) {
  auto live = spawn_process({"/bin/sleep", "30"}, {});
  ASSERT_TRUE(live);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_for_process(static_cast<uint32_t>(*live), 100ms), WaitOutcome::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

  // Ending while waited on ends the wait.
  std::thread killer([pid = *live] {
    std::this_thread::sleep_for(100ms);
    kill(pid, SIGKILL);
  });
  EXPECT_EQ(wait_for_process(static_cast<uint32_t>(*live), 20s), WaitOutcome::Ended);
  killer.join();
  // The killed child keeps its id as a zombie until it is reaped here. Only after that can the
  // next wait find nothing.
  waitpid(*live, nullptr, 0);

  // Gone and reaped: nothing to wait for.
  EXPECT_EQ(wait_for_process(static_cast<uint32_t>(*live), 1s), WaitOutcome::NotFound);
  // 0 names no single process, and the other two do not fit a signed 32-bit id: 4294967295 would
  // turn into -1.
  for (uint32_t impossible : {0u, 4294967295u, 2147483648u})
    EXPECT_EQ(wait_for_process(impossible, 1s), WaitOutcome::NotFound) << impossible;
}

TEST(WaitForProcess, AProcessThatIsNotOurChild) {
  // The parent is always running and never ours to reap.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_for_process(static_cast<uint32_t>(getppid()), 50ms), WaitOutcome::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(StartDetached, WorkingFolderArgumentsAndNoInheritedDescriptor) {
  test::TempDir dir;
  auto record = dir.path() / "record.json";
  // A descriptor opened without close-on-exec must not reach the program.
  int leak = open("/dev/zero", O_RDONLY);
  ASSERT_GE(leak, 0);
  // The program inherits this from the test's environment, so it must be set before the start.
  setenv("ZEV_RECORD_FILE", record.c_str(), 1);
  auto pid = start_detached({ZEV_RECORD_START_PATH, "--wait-pid=1", "a b", ""}, dir.path());
  unsetenv("ZEV_RECORD_FILE");
  close(leak);
  ASSERT_TRUE(pid);
  // Reaped in the background: wait for its record instead.
  auto got = wait_for_record(record, 10s);
  ASSERT_TRUE(got) << "no whole record";
  const nlohmann::json& j = *got;
  EXPECT_EQ(j["args"], nlohmann::json::array({ZEV_RECORD_START_PATH, "--wait-pid=1", "a b", ""}));
  // The temporary path may lead through a link, while a process sees its working folder resolved.
  EXPECT_EQ(j["cwd"], std::filesystem::canonical(dir.path()).string());
  // The comparison is exact, so a leaked /dev/zero would show up as an extra entry.
  EXPECT_EQ(j["fds"], nlohmann::json({{"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}}));
}

TEST(StartDetached, AFailedStartAnswersItsError) {
  test::TempDir dir;
  auto r = start_detached({(dir.path() / "missing").string()}, dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ENOENT);
  auto r2 = start_detached({"/bin/true"}, dir.path() / "no-such-folder");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), ENOENT);
}

}  // namespace
}  // namespace zev::platform
