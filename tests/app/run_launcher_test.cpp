// The launcher program itself: start-up steps, the guard and its stop messages.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>

#include "core/helpers.hpp"
#include "platform/spawn.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

namespace zev {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::ChildProcess;

constexpr std::string_view kOwnerLine = "the window is open";

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(runtime_.path().c_str(), 0700);
    env_ = {"XDG_RUNTIME_DIR=" + runtime_.path().string(), "ZEV_GAME_DIR"};
    // A copy of its own, so the copies beside it belong to this test.
    program_ = install_.path() / "zev-launcher";
    std::filesystem::copy_file(ZEV_LAUNCHER_PATH, program_);
    test::write_file(program_.string() + ".old", "old");
    test::write_file(program_.string() + ".new", "new being written");
  }
  std::unique_ptr<ChildProcess> launcher(std::vector<std::string> args = {},
                                         std::optional<std::filesystem::path> cwd = std::nullopt) {
    args.insert(args.begin(), program_.string());
    return std::make_unique<ChildProcess>(args, env_, cwd);
  }
  std::unique_ptr<ChildProcess> guard_owner(std::vector<std::string> args = {}) {
    args.insert(args.begin(), ZEV_GUARD_OWNER_PATH);
    return std::make_unique<ChildProcess>(args, env_);
  }
  static bool became_owner(ChildProcess& p) {
    while (auto line = p.err_line())
      if (line->find(kOwnerLine) != std::string::npos) return true;
    return false;
  }
  bool exists(std::string_view suffix) const {
    return std::filesystem::exists(program_.string() + std::string(suffix));
  }

  test::TempDir runtime_, install_;
  std::vector<std::string> env_;
  std::filesystem::path program_;
};

TEST_F(Launcher, TheOwnerClearsTheOldCopiesAndTakesHandOvers) {
  // The owner opens its window.
  test::XDisplay x;
  auto session = x.session_env();
  env_.insert(env_.begin(), session.begin(), session.end());
  auto first = launcher({"--wait-pid=0"});
  ASSERT_TRUE(became_owner(*first));
  EXPECT_FALSE(exists(".old"));
  EXPECT_FALSE(exists(".new"));

  auto second = guard_owner({"--again"});
  EXPECT_EQ(second->wait(), 0);
  auto line = first->err_line();
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("another start handed over"), std::string::npos) << *line;

  // A second copy of the launcher itself also hands over and ends with 0.
  auto third = launcher();
  EXPECT_EQ(third->wait(), 0);
  EXPECT_EQ(first->wait(100ms), std::nullopt);

  // Killed outright: the next start owns the guard.
  first->kill(SIGKILL);
  ASSERT_EQ(first->wait(), 128 + SIGKILL);
  auto fourth = launcher();
  EXPECT_TRUE(became_owner(*fourth));
}

TEST_F(Launcher, ASecondStartHandsOverWithoutTouchingTheNewCopy) {
  auto owner = guard_owner();
  ASSERT_TRUE(owner->out_line());
  test::TempDir work;
  std::vector<std::string> args = {"--wait-pid=",           "--wait-pid=+",  "--wait-pid=-1", "--wait-pid=0",
                                   "--wait-pid=4294967296", "--wait-pid= 1", "\xff\xfe"};
  auto second = launcher(args, work.path());
  EXPECT_EQ(second->wait(), 0);
  auto got = json::parse(owner->out_line().value_or("null"));
  json expected_args = json::array({program_.string()});
  for (const auto& a : args) expected_args.push_back(a == "\xff\xfe" ? "\xef\xbf\xbd\xef\xbf\xbd" : a);
  EXPECT_EQ(got["args"], expected_args);
  EXPECT_EQ(got["cwd"], std::filesystem::canonical(work.path()).string());
  // A self-update of the running launcher may be writing these.
  EXPECT_TRUE(exists(".old"));
  EXPECT_TRUE(exists(".new"));
}

TEST_F(Launcher, WaitsForAnEarlierCopyThatIsEnding) {
  auto owner = guard_owner();
  ASSERT_TRUE(owner->out_line());
  auto ending = platform::spawn_process({"/bin/sleep", "0.4"}, {});
  ASSERT_TRUE(ending);
  auto start = std::chrono::steady_clock::now();
  auto second = launcher({"--wait-pid=+" + std::to_string(*ending)});
  EXPECT_EQ(second->wait(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  waitpid(*ending, nullptr, 0);
}

TEST_F(Launcher, AGuardThatCannotBeBuiltStopsTheStart) {
  // Something that is not a folder where the guard's folder belongs.
  test::write_file(runtime_.path() / std::string(kAppIdentifier), "");
  auto p = launcher();
  EXPECT_EQ(p->wait(), 1);
  auto line = p->err_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->rfind("erro ao iniciar o launcher: ", 0), 0u) << *line;
  EXPECT_NE(line->find("(os error 20)"), std::string::npos) << *line;
  // Not the owner: the copies stay.
  EXPECT_TRUE(exists(".new"));
}

}  // namespace
}  // namespace zev
