// The launcher with a real Windows client under Debian's Wine: the small
// client of tests/tools/win_client.c, cross-built for both widths, in a
// Wine prefix of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clients/jogos.hpp"
#include "clients/jogos_supervisor.hpp"
#include "core/helpers.hpp"
#include "platform/child.hpp"
#include "support/child_process.hpp"
#include "support/client_fixture.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace zev::clients {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ClientBench;

// Walks PATH in order, as a shell would, but skips empty and relative entries: with
// "bin::/usr/bin" only /usr/bin/wine is tried. The absolute result stays valid for a child started
// in another folder, and its parent folder is also used to find wineserver.
std::optional<fs::path> find_wine() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / "wine";
    // substr with npos takes the rest of the string, so the last entry needs no case of its own.
    if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Shares one Wine prefix among its tests through static members and changes the environment of the
// whole process, so the children started by the tests inherit it.
class WineClient : public ::testing::Test {
 protected:
  // One prefix for the tests of this program, made before the first of them:
  // the first start of a fresh prefix takes several seconds.
  static void SetUpTestSuite() {
    wine_ = find_wine();
    if (!wine_) return;
    home_ = std::make_unique<test::TempDir>();
    prefix_ = home_->path() / "prefix";
    // Variables that are set are remembered before the calls below overwrite or remove them; one
    // that is missing from saved_ was unset.
    for (const char* name : {"HOME", "WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "DISPLAY", "WAYLAND_DISPLAY"})
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
    ::setenv("HOME", home_->path().c_str(), 1);
    ::setenv("WINEPREFIX", prefix_.c_str(), 1);
    ::setenv("WINEDEBUG", "-all", 1);
    // No menu entries and no dialogs from Wine.
    ::setenv("WINEDLLOVERRIDES", "winemenubuilder.exe=d", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    auto start = std::chrono::steady_clock::now();
    auto boot = test::run_program({wine_->string(), "wineboot", "--init"}, {}, 180s);
    // Kept as a flag instead of failing here, so SetUp can stop each test with a message. The exit
    // status alone is not trusted: the drive folder has to be there too.
    prefix_ready_ = boot.status == 0 && fs::is_directory(prefix_ / "drive_c");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("a fresh Wine prefix took %lld ms\n", static_cast<long long>(took.count()));
  }

  static void TearDownTestSuite() {
    if (!wine_) return;
    // Taken from beside the wine that was found, so both belong to the same installation. It has
    // to run while WINEPREFIX still names the test's prefix, and before home_ deletes the folder
    // under processes that may still use it.
    auto server = wine_->parent_path() / "wineserver";
    test::run_program({server.string(), "-k"}, {}, 60s);
    for (const char* name : {"HOME", "WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "DISPLAY", "WAYLAND_DISPLAY"})
      ::unsetenv(name);
    // All six names were removed just above, so only those that had a value come back and the
    // others end up unset.
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    saved_.clear();
    home_.reset();
  }

  void SetUp() override {
    if (!wine_) {
      // CI installs Wine through scripts/setup; there a missing Wine is a fault.
      if (std::getenv("CI")) FAIL() << "wine is not installed (scripts/setup installs it)";
      GTEST_SKIP() << "wine is not installed: the tests of a Windows client under Wine need it";
    }
    ASSERT_TRUE(prefix_ready_) << "wineboot could not make the prefix " << prefix_;
    ASSERT_TRUE(fs::exists(ZEV_WIN_CLIENT64_PATH)) << "no mingw-w64 build of the Windows test client";
    ASSERT_TRUE(fs::exists(ZEV_WIN_CLIENT32_PATH)) << "no mingw-w64 build of the Windows test client";
    ::unsetenv("ZEV_RUNNER");
  }

  // Puts the test client where the bench expects the game program, so the launcher starts it as it
  // would the real one.
  static void install(ClientBench& b, const fs::path& exe) {
    fs::create_directories(b.program().parent_path());
    fs::copy_file(exe, b.program(), fs::copy_options::overwrite_existing);
  }

  static inline std::optional<fs::path> wine_;
  // A pointer, so the folder is made only if Wine was found and can be deleted in
  // TearDownTestSuite, before static destruction.
  static inline std::unique_ptr<test::TempDir> home_;
  static inline fs::path prefix_;
  static inline bool prefix_ready_ = false;
  static inline std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(WineClient, ACrashIsReadAsACrash) {
  ClientBench b;
  install(b, ZEV_WIN_CLIENT64_PATH);
  b.contas.add("c1", true);
  // The plan tells the client for account c1 what to do: report that it is in, wait, then crash.
  // The wait leaves time to see the process alive first.
  test::write_file(b.root() / "win-plan-c1.txt", "status entrou\nsleep 300\ncrash\n");
  auto j = b.jogos();
  ASSERT_TRUE(enqueue_contas(j, {"c1"}, "pt-BR"));
  b.tick();
  ASSERT_TRUE(b.events("jogo-erro").empty()) << b.events("jogo-erro")[0].dump();
  ASSERT_TRUE(b.has_process("c1"));
  EXPECT_TRUE(platform::runs_program(b.pid_of("c1"), b.program()));
  ASSERT_TRUE(b.tick_until([&] { return !b.has_process("c1"); }, 100ms, 120s));
  auto fim = b.events("jogo-fim");
  ASSERT_EQ(fim.size(), 1u);
  // Wine's parent sees 5, the low byte of 0xC0000005.
  EXPECT_EQ(fim[0]["codigo"], -1);
  // The crash is announced with a reopening, and the account's state becomes "caiu" instead of
  // staying at what the client last reported.
  EXPECT_EQ(fim[0]["reabre"], true);
  EXPECT_EQ(b.estado("c1"), "caiu");
  // Collected as a crash.
  auto store = launcher_dir(b.root()) / "crash";
  ASSERT_TRUE(fs::is_directory(store));
  // One crash must leave one folder, so they are counted as well as inspected.
  int folders = 0;
  for (const auto& d : fs::directory_iterator(store)) {
    ++folders;
    EXPECT_NE(test::read_file(d.path() / "meta.json").find(R"("fechou":true)"), std::string::npos);
  }
  EXPECT_EQ(folders, 1);
}

// A process's exit status keeps only eight bits on Linux, so 259 arrives as 259 - 256 = 3. The
// code and text the client wrote to its status file take precedence over it.
TEST_F(WineClient, AnEndTheClientReportedKeepsItsCode) {
  ClientBench b;
  install(b, ZEV_WIN_CLIENT64_PATH);
  b.contas.add("c1", true);
  // 259 reaches the launcher as 3 (wrong password); the status file says 8.
  test::write_file(b.root() / "win-plan-c1.txt", "status erro|8|caiu a ligacao\nexit 259\n");
  auto j = b.jogos();
  ASSERT_TRUE(enqueue_contas(j, {"c1"}, "en"));
  b.tick();
  ASSERT_TRUE(b.tick_until([&] { return !b.has_process("c1"); }, 100ms, 120s));
  auto fim = b.events("jogo-fim");
  ASSERT_EQ(fim.size(), 1u);
  EXPECT_EQ(fim[0]["codigo"], 8);
  EXPECT_EQ(fim[0]["texto"], "caiu a ligacao");
  // Had the 3 been used, the account would now be marked as having a wrong password.
  EXPECT_FALSE(b.contas.get("c1").value().senhaErrada);
}

TEST_F(WineClient, A32BitClientWithoutWine32IsALaunchErrorNamingThePackage) {
  if (!platform::wine_lacks_32bit(*wine_)) GTEST_SKIP() << "wine32 is installed here";
  ClientBench b;
  install(b, ZEV_WIN_CLIENT32_PATH);
  // Confirms the width of both test clients from the files themselves, so the launch error below
  // can be put down to the 32-bit build.
  EXPECT_EQ(platform::windows_machine(b.program()), platform::kMachineI386);
  EXPECT_EQ(platform::windows_machine(ZEV_WIN_CLIENT64_PATH), 0x8664);
  b.contas.add("c1");
  auto j = b.jogos();
  ASSERT_TRUE(enqueue_contas(j, {"c1"}, "en"));
  b.tick();
  auto erros = b.events("jogo-erro");
  ASSERT_EQ(erros.size(), 1u);
  EXPECT_EQ(erros[0]["code"], "launch");
  auto detail = erros[0]["detail"].get<std::string>();
  EXPECT_NE(detail.find("wine32"), std::string::npos) << detail;
  EXPECT_NE(detail.find("dpkg --add-architecture i386"), std::string::npos) << detail;
  // The client never started, so there is no state for the account and no end event; the error is
  // the only report.
  EXPECT_FALSE(b.estado("c1"));
  EXPECT_TRUE(b.events("jogo-fim").empty());
}

TEST_F(WineClient, ACopyStartedByItsWindowsPathCountsAmongTheRunningCopies) {
  ClientBench b;
  install(b, ZEV_WIN_CLIENT64_PATH);
  // The installation as a player's Wine sees it: C:\Games\ZEV.
  fs::create_directories(prefix_ / "drive_c" / "Games");
  auto link = prefix_ / "drive_c" / "Games" / "ZEV";
  // Removes only the link, never the folder behind it; the prefix is shared, so an earlier link
  // could still be there.
  fs::remove(link);
  fs::create_directory_symlink(b.root(), link);
  EXPECT_EQ(platform::count_program_copies(b.program()), 0u);
  {
    // Started directly and not by the launcher, with a Windows path in its command line. The count
    // has to match that path to the same file as b.program(). The inner block ends the life of
    // this object before the link is removed.
    test::ChildProcess copy({wine_->string(), "C:\\Games\\ZEV\\system\\Game.exe"}, {"ZEV_JOGO=outside"}, b.root());
    auto until = std::chrono::steady_clock::now() + 60s;
    // Starting under Wine takes a while, so the count is polled up to a deadline. The check is
    // repeated after the loop, so running out of time shows as a failure.
    while (platform::count_program_copies(b.program()) != 1 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(50ms);
    EXPECT_EQ(platform::count_program_copies(b.program()), 1u);
    EXPECT_TRUE(platform::runs_program(static_cast<uint32_t>(copy.pid()), b.program()));
    // The panel counts it.
    b.tick();
    EXPECT_EQ(b.events("jogos").back()["abertos"], 1);
  }
  fs::remove(link);
}

}  // namespace
}  // namespace zev::clients
