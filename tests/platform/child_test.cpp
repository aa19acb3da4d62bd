/*
 * Starts real shells, sleeps and copies of `sleep`, and lays out small files in temporary folders,
 * to check how children are started, watched, identified and counted, and which command line runs
 * a given program. A started `Process` goes through one path in these tests: start, readings by
 * pid while it lives, a signal or a natural exit, then `wait_exit`. Readings that depend on the
 * child having become another program are polled for first, since a start can return before the
 * shell has replaced itself. The checks on Windows programs and Wine use hand-made headers and
 * folder layouts, so no Wine is needed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "platform/child.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace zev::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls up to 500 times, 10 ms apart, so a child gets about 5 s to end. After that a default
// ExitInfo comes back instead of a hang, which is why callers that depend on the end check
// `ended`. The poll that sees the end is also what reaps a child of ours.
ExitInfo wait_exit(Process& p) {
  for (int i = 0; i < 500; ++i) {
    auto e = p.poll();
    if (e.ended) return e;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

// Whether `ready` came true before the deadline.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = 10s) {
  // The steady clock keeps the limit right when the system time is changed during a run.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tried before the deadline is looked at, so one that already holds passes even
  // with a limit of zero.
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(ChildTest, EnvironmentIsBuiltPerStartWithoutTouchingOurs) {
  ::setenv("ZEV_CHILD_TEST_KEEP", "1", 1);
  ::setenv("ZEV_CHILD_TEST_GONE", "1", 1);
  // A nullopt takes the name out of the child's environment and a string sets it; names not listed
  // are carried over, as KEEP shows. The tab checks that a value passes through unaltered.
  auto env = environment_with({{"ZEV_CHILD_TEST_GONE", std::nullopt}, {"ZEV_CHILD_TEST_NEW", "a\tb"}});
  auto has = [&](const std::string& e) { return std::find(env.begin(), env.end(), e) != env.end(); };
  EXPECT_TRUE(has("ZEV_CHILD_TEST_KEEP=1"));
  EXPECT_TRUE(has("ZEV_CHILD_TEST_NEW=a\tb"));
  for (const auto& e : env) EXPECT_FALSE(e.starts_with("ZEV_CHILD_TEST_GONE="));
  // The changes went into the returned list only: the variable removed there is still set here,
  // and the one added there is not.
  EXPECT_EQ(getenv_text("ZEV_CHILD_TEST_GONE"), "1");
  EXPECT_FALSE(getenv_text("ZEV_CHILD_TEST_NEW"));
}

TEST(ChildTest, ExitCodesOfOurChildrenAndUnknownForSignals) {
  test::TempDir dir;
  struct Case {
    std::string script;
    // The code expected from poll. It is nullopt for the shell that kills itself with SIGABRT,
    // because a death by signal has no exit code and must not look like one; 255 is the largest
    // status a process can exit with.
    std::optional<int> code;
  } cases[] = {{"exit 0", 0}, {"exit 8", 8}, {"exit 255", 255}, {"kill -ABRT $$", std::nullopt}};
  for (const auto& c : cases) {
    auto p = Process::start({"/bin/sh", "-c", c.script}, dir.path(), environment_with({}));
    ASSERT_TRUE(p) << c.script;
    EXPECT_TRUE(p->own_child());
    auto e = wait_exit(*p);
    EXPECT_TRUE(e.ended) << c.script;
    EXPECT_EQ(e.code, c.code) << c.script;
    // Read again: the same answer, the child reaped once.
    EXPECT_EQ(p->poll().code, c.code);
  }
}

TEST(ChildTest, ChildGetsFolderEnvironmentAndNoDescriptors) {
  test::TempDir dir;
  auto out = dir.path() / "out.txt";
  // The output name is relative, so the file turns up in `dir` only if the child was really
  // started in that folder.
  auto p = Process::start({"/bin/sh", "-c", "pwd > out.txt; echo \"$ZEV_X\" >> out.txt; ls /proc/self/fd >> out.txt"},
                          dir.path(), environment_with({{"ZEV_X", "valor"}}));
  ASSERT_TRUE(p);
  ASSERT_TRUE(wait_exit(*p).ended);
  std::ifstream f(out);
  std::string cwd, x, fd;
  std::getline(f, cwd);
  std::getline(f, x);
  // The temporary folder may be reached through a symbolic link, while the child reports the
  // resolved path, so the expected side is resolved too.
  EXPECT_EQ(fs::path(cwd), fs::canonical(dir.path()));
  EXPECT_EQ(x, "valor");
  std::vector<std::string> fds;
  while (std::getline(f, fd)) fds.push_back(fd);
  // 0-2 on /dev/null and the one ls opened itself.
  EXPECT_LE(fds.size(), 4u);
}

TEST(ChildTest, StartFailureAnswersErrno) {
  test::TempDir dir;
  // A program that cannot be run must fail the start itself, with the errno, and not appear as a
  // child that started and then exited with some code.
  auto p = Process::start({(dir.path() / "missing").string()}, dir.path(), environment_with({}));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), ENOENT);
}

TEST(ChildTest, AdoptedProcessEndsWithUnknownCode) {
  // Runs until told to end, then ends with a code of its own that only its
  // parent could know (standard input is /dev/null: it cannot wait on that).
  test::ChildProcess child({"/bin/sh", "-c", "trap 'exit 3' TERM; while :; do sleep 0.05; done"});
  // Opened by pid and not started through `Process`, so poll can tell that it ended but not with
  // which code: the 3 from the trap must come out as no code at all.
  auto p = Process::open(static_cast<uint32_t>(child.pid()));
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->own_child());
  EXPECT_FALSE(p->poll().ended);
  ::kill(child.pid(), SIGTERM);
  auto e = wait_exit(*p);
  EXPECT_TRUE(e.ended);
  EXPECT_FALSE(e.code);
  // Pid 0 names no process that could be watched, so it is refused.
  EXPECT_FALSE(Process::open(0));
}

TEST(ChildTest, ProcReadings) {
  test::TempDir dir;
  auto p = Process::start({"/bin/sleep", "5"}, dir.path(), environment_with({}));
  ASSERT_TRUE(p);
  uint32_t pid = p->pid();
  auto created = process_creation_time(pid);
  ASSERT_TRUE(created);
  // Two readings of one live process must agree, or the creation time could not tell a process
  // from a later one that got the same pid.
  EXPECT_EQ(process_creation_time(pid), created);
  // After 2020 and before now, in 100-ns units since 1601.
  uint64_t now_units = (static_cast<uint64_t>(::time(nullptr)) + 11644473600ULL) * 10'000'000ULL;
  // 11644473600 is the number of seconds from 1601 to 1970. Adding it to a Unix time and
  // multiplying by ten million gives 100-ns units, so both bounds are on the scale of `created`.
  EXPECT_GT(*created, (1577836800ULL + 11644473600ULL) * 10'000'000ULL);
  // The 20,000,000 units are 2 s of slack: `time` drops the fraction of the second, so `now_units`
  // can lie slightly before the start it is compared with.
  EXPECT_LE(*created, now_units + 20'000'000ULL);
  // Our own process started earlier.
  EXPECT_LE(process_creation_time(static_cast<uint32_t>(::getpid())).value(), *created);
  // The image is the resolved file, as /bin or sleep itself may be a link, while the command line
  // below keeps the words exactly as they were passed.
  EXPECT_EQ(process_image_path(pid), fs::canonical("/bin/sleep"));
  EXPECT_EQ(process_command_line(pid), (std::vector<std::string>{"/bin/sleep", "5"}));
  EXPECT_GT(process_memory(static_cast<uint32_t>(::getpid())).value_or(0), 0u);
  EXPECT_TRUE(process_cpu_time(pid));
  EXPECT_GT(total_physical_memory(), 0u);
  EXPECT_GE(processor_count(), 1u);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  wait_exit(*p);
  // Holds only once `wait_exit` has reaped the child: a killed process that nobody has waited for
  // keeps its entry in /proc.
  EXPECT_FALSE(process_creation_time(pid));
}

TEST(ChildTest, ResidentMemoryReadsTheSecondFieldOfStatmInPages) {
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  struct Case {
    const char* statm;
    // Zero pages is a valid reading and gives 0, while a missing or malformed second field gives
    // nullopt. With pages of 4096 bytes the first case is 25 * 4096 = 102400.
    std::optional<uint64_t> bytes;
  } cases[] = {
      {"1000 25 10 1 0 100 0\n", 25 * page}, {"1000 0\n", 0},    {"1000\n", std::nullopt},
      {"1000 x5 10\n", std::nullopt},        {"", std::nullopt},
  };
  for (const auto& c : cases) {
    test::TempDir d;
    test::write_file(d.path() / "statm", c.statm);
    EXPECT_EQ(resident_memory(d.path()), c.bytes) << c.statm;
  }
  test::TempDir none;
  // The folder is still empty here, so this is the answer for a process that has gone; the fifo is
  // made only afterwards.
  EXPECT_FALSE(resident_memory(none.path()));
  // A fifo in place of the file is refused, never waited on.
  ASSERT_EQ(::mkfifo((none.path() / "statm").c_str(), 0600), 0);
  EXPECT_FALSE(resident_memory(none.path()));
}

TEST(ChildTest, CreationTimesOneBootSecondApartAreTheSameStart) {
  EXPECT_TRUE(same_creation_time(5'000'000'000, 5'000'000'000));
  // In 100-ns units a second is 10,000,000, so these two starts are exactly one second apart. The
  // order of the arguments makes no difference.
  EXPECT_TRUE(same_creation_time(5'000'000'000, 5'010'000'000));
  EXPECT_TRUE(same_creation_time(5'010'000'000, 5'000'000'000));
  // A difference of 100,000 units is only 10 ms and still means another start. The rule is
  // therefore not "within a second": equal times or a step of one second match, and neither 10 ms
  // nor 2 s does.
  EXPECT_FALSE(same_creation_time(5'000'000'000, 5'000'100'000));
  EXPECT_FALSE(same_creation_time(5'000'000'000, 5'020'000'000));
}

TEST(ChildTest, ImagePathOfAReplacedProgramLosesTheDeletedMark) {
  test::TempDir dir;
  auto prog = dir.path() / "prog";
  // A private copy is run because its file is deleted while the process lives.
  fs::copy_file("/bin/sleep", prog);
  auto p = Process::start({prog.string(), "5"}, dir.path(), environment_with({}));
  ASSERT_TRUE(p);
  // Worked out from the folder and before the removal, since `canonical` fails on a path that no
  // longer exists.
  const fs::path image = fs::canonical(dir.path()) / "prog";
  // Until the child has turned into the copy its image is another program, and removing the file
  // that early could make the start fail.
  ASSERT_TRUE(eventually([&] { return process_image_path(p->pid()) == image; })) << "the program never ran";
  fs::remove(prog);
  // Linux adds " (deleted)" to the /proc link of a program whose file has gone. The path must come
  // back without it, or a program replaced by an update would no longer be recognised as the same
  // one.
  EXPECT_EQ(process_image_path(p->pid()), image);
  ::kill(static_cast<pid_t>(p->pid()), SIGKILL);
  wait_exit(*p);
}

// A native program runs directly; a Windows one goes through ZEV_RUNNER if that is set, and
// otherwise through a `wine` found in PATH. Which kind a file is comes from its first bytes, not
// its extension.
TEST(ChildTest, RunnerRule) {
  test::TempDir dir;
  auto exe = dir.path() / "Game.exe";
  auto native = dir.path() / "game";
  test::write_file(exe, "MZ\x90");
  test::write_file(native,
                   "\x7f"
                   "ELF");
  auto runner = dir.path() / "bin" / "wine";
  fs::create_directories(runner.parent_path());
  test::write_file(runner, "#!/bin/sh\n");
  fs::permissions(runner, fs::perms::owner_all);

  // Builds the lookup handed to `program_argv`, so each case decides what the environment holds
  // and the real PATH and ZEV_RUNNER of the machine have no say. Other names read as unset.
  auto env = [&](std::optional<std::string> zr, std::optional<std::string> path) {
    return [=](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "ZEV_RUNNER") return zr;
      if (std::string(name) == "PATH") return path;
      return std::nullopt;
    };
  };
  std::vector<std::string> args{"ZVOLaunch1"};
  EXPECT_EQ(program_argv(native, args, env(std::nullopt, std::nullopt)).value(),
            (std::vector<std::string>{native.string(), "ZVOLaunch1"}));
  EXPECT_EQ(program_argv(exe, args, env("/opt/runner", std::nullopt)).value(),
            (std::vector<std::string>{"/opt/runner", exe.string(), "ZVOLaunch1"}));
  // The entry "relative" is passed over and the search goes on to the absolute one after it.
  EXPECT_EQ(program_argv(exe, args, env(std::nullopt, "relative:" + runner.parent_path().string())).value(),
            (std::vector<std::string>{runner.string(), exe.string(), "ZVOLaunch1"}));
  auto none = program_argv(exe, args, env(std::nullopt, "/nonexistent"));
  ASSERT_FALSE(none);
  // The message has to name both ways out: installing Wine or setting ZEV_RUNNER.
  EXPECT_NE(none.error().find("Wine"), std::string::npos);
  EXPECT_NE(none.error().find("ZEV_RUNNER"), std::string::npos);
  // A runner given as a bare name is refused, in contrast to the absolute /opt/runner above, which
  // is taken without having to exist.
  EXPECT_FALSE(program_argv(exe, args, env("runner", std::nullopt)));
  EXPECT_TRUE(is_windows_program(exe));
  EXPECT_FALSE(is_windows_program(native));
  EXPECT_FALSE(is_windows_program(dir.path() / "missing"));
}

TEST(ChildTest, CopiesAreCountedByImageOrByTheRunnersArguments) {
  test::TempDir dir;
  auto prog = dir.path() / "Game";
  fs::copy_file("/bin/sleep", prog);
  EXPECT_EQ(count_program_copies(prog), 0u);
  std::vector<Process> procs;
  // Both run long enough to be alive together when they are counted.
  for (int i = 0; i < 2; ++i) procs.push_back(*Process::start({prog.string(), "5"}, dir.path(), environment_with({})));
  EXPECT_EQ(count_program_copies(prog), 2u);
  EXPECT_TRUE(runs_program(procs[0].pid(), prog));
  // A process that only names a native program is not a copy of it.
  auto other = *Process::start({"/bin/sleep", "5", prog.string()}, dir.path(), environment_with({}));
  EXPECT_EQ(count_program_copies(prog), 2u);

  auto exe = dir.path() / "Game.exe";
  test::write_file(exe, "MZ");
  auto script = dir.path() / "runner.sh";
  // The trailing `true` keeps the shell in place. With `sleep` as the last command a shell may
  // replace itself with it, and the arguments that name the exe would be gone.
  test::write_file(script, "sleep 5; true\n");
  auto in_runner = *Process::start({"/bin/sh", script.string(), exe.string()}, dir.path(), environment_with({}));
  std::string wine_form = "Z:" + exe.string();
  // Turns a path such as /tmp/x/Game.exe into Z:\\tmp\\x\\Game.exe; the Z: drive is where Wine
  // shows the root of the file system.
  for (auto& c : wine_form)
    if (c == '/') c = '\\';
  // As Wine shows it: the Windows form of the path as the first argument.
  auto wine_like =
      *Process::start({"/bin/bash", "-c", "exec -a \"$0\" sleep 5", wine_form}, dir.path(), environment_with({}));
  // Both have replaced themselves with what they run.
  EXPECT_TRUE(eventually([&] { return count_program_copies(exe) == 2u; }));
  EXPECT_EQ(count_program_copies(exe), 2u);
  EXPECT_TRUE(runs_program(in_runner.pid(), exe));
  // `other` names Game, not Game.exe, so the longer name must not match on its beginning.
  EXPECT_FALSE(runs_program(other.pid(), exe));
  for (auto* p : {&procs[0], &procs[1], &other, &in_runner, &wine_like}) ::kill(static_cast<pid_t>(p->pid()), SIGKILL);
}

TEST(ChildTest, AWindowsPathCountsThroughThePrefixsDriveLinks) {
  test::TempDir dir;
  auto install = dir.path() / "ZEV";
  fs::create_directories(install / "system");
  auto exe = install / "system" / "Game.exe";
  test::write_file(exe, "MZ");
  // A prefix as Wine lays it out, the installation linked into its C: drive.
  auto prefix = dir.path() / "prefix";
  fs::create_directories(prefix / "dosdevices");
  fs::create_directories(prefix / "drive_c" / "Games");
  // The target is relative to the dosdevices folder that holds the link, so it leads to the
  // prefix's own drive_c.
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  fs::create_directory_symlink(install, prefix / "drive_c" / "Games" / "ZEV");
  // Here the drive itself is the installation, so G:\\system\\Game.exe reaches the same file
  // without Games or ZEV in its path.
  fs::create_directory_symlink(install, prefix / "dosdevices" / "g:");
  auto home = dir.path() / "home";
  fs::create_directories(home);
  fs::create_directory_symlink(prefix, home / ".wine");

  struct Case {
    std::string arg;
    // The prefix is taken from the environment of the process looked at, so each case gives its
    // child one of its own. The second spelling shows that letter case and the kind of slash do
    // not matter.
    EnvChanges env;
    bool counts;
  } cases[] = {
      {"C:\\Games\\ZEV\\system\\Game.exe", {{"WINEPREFIX", prefix.string()}}, true},
      {"c:/games/zev/SYSTEM/game.EXE", {{"WINEPREFIX", prefix.string()}}, true},
      {"G:\\system\\Game.exe", {{"WINEPREFIX", prefix.string()}}, true},
      // No WINEPREFIX: the prefix in the process's home.
      {"C:\\Games\\ZEV\\system\\Game.exe", {{"WINEPREFIX", std::nullopt}, {"HOME", home.string()}}, true},
      // A drive the prefix does not have, and another prefix.
      {"D:\\Games\\ZEV\\system\\Game.exe", {{"WINEPREFIX", prefix.string()}}, false},
      {"C:\\Games\\ZEV\\system\\Game.exe", {{"WINEPREFIX", (dir.path() / "other").string()}}, false},
      {"C:\\Games\\ZEV\\system\\Other.exe", {{"WINEPREFIX", prefix.string()}}, false},
  };
  for (const auto& c : cases) {
    // Bash puts the word after the script in $0, and `exec -a` makes it the first argument of the
    // sleep that takes its place, so the process shows the Windows path as Wine would.
    auto p = Process::start({"/bin/bash", "-c", "exec -a \"$0\" sleep 5", c.arg}, dir.path(), environment_with(c.env));
    ASSERT_TRUE(p);
    auto until = std::chrono::steady_clock::now() + 5s;
    // Before the `exec` the first argument is still /bin/bash, and the list may be empty, which
    // has to be ruled out before its first element is read.
    while (process_command_line(p->pid()).empty() || process_command_line(p->pid())[0] != c.arg) {
      ASSERT_LT(std::chrono::steady_clock::now(), until);
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(runs_program(p->pid(), exe), c.counts) << c.arg;
    // The count covers every running process, so 1 is right only because each case kills and reaps
    // its child before the next one starts.
    EXPECT_EQ(count_program_copies(exe), c.counts ? 1u : 0u) << c.arg;
    ::kill(static_cast<pid_t>(p->pid()), SIGKILL);
    wait_exit(*p);
  }
}

TEST(ChildTest, MachineTypeOfAWindowsProgram) {
  test::TempDir dir;
  // Builds the smallest header that can be read: zeros up to `offset`, then the 4-byte signature
  // and the 2-byte machine type, hence `offset + 6`. The offset must be at least 0x40 to stay
  // clear of the field at 0x3c.
  auto pe = [&](uint16_t machine, uint32_t offset = 0x80) {
    std::string bytes(offset + 6, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The position of the PE header is stored lowest byte first: 0x80 becomes 80 00 00 00.
    for (int i = 0; i < 4; ++i) bytes[0x3c + i] = static_cast<char>((offset >> (8 * i)) & 0xff);
    // The explicit length keeps the two zero bytes, which a plain C string would lose.
    bytes.replace(offset, 4, std::string("PE\0\0", 4));
    bytes[offset + 4] = static_cast<char>(machine & 0xff);
    bytes[offset + 5] = static_cast<char>(machine >> 8);
    return bytes;
  };
  // A DOS header that points at no PE header.
  std::string mz_only(102, '\0');
  mz_only[0] = 'M';
  mz_only[1] = 'Z';
  // The cut to 0x82 bytes ends just after the letters PE, so signature and machine type are
  // incomplete. In `mz_only` the offset field is 0 and points back at MZ. Both must answer
  // nullopt, not a number read from whatever is there.
  struct Case {
    std::string bytes;
    std::optional<uint16_t> machine;
  } cases[] = {
      {pe(0x14c), 0x14c},
      {pe(0x8664), 0x8664},
      {pe(0x8664, 0x40), 0x8664},
      {pe(0x14c).substr(0, 0x82), std::nullopt},
      {mz_only, std::nullopt},
      {"\x7f"
       "ELF",
       std::nullopt},
      {"", std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto f = dir.path() / std::to_string(i);
    test::write_file(f, cases[i].bytes);
    EXPECT_EQ(windows_machine(f), cases[i].machine) << i;
  }
  EXPECT_FALSE(windows_machine(dir.path() / "missing"));
}

TEST(ChildTest, AWineWithoutIts32BitPartIsToldByDebiansLayout) {
  test::TempDir dir;
  auto bin = dir.path() / "usr" / "bin";
  auto lib = dir.path() / "usr" / "lib" / "wine";
  fs::create_directories(bin);
  fs::create_directories(lib);
  auto script = bin / "wine-stable";
  test::write_file(script, "#!/bin/sh -e\n");
  fs::permissions(script, fs::perms::owner_all);
  // `wine` is a link to the script, as in a Debian installation, so the layout has to be
  // recognised from a link.
  fs::create_symlink(script, bin / "wine");
  auto exec = [](const fs::path& p) {
    test::write_file(p,
                     "\x7f"
                     "ELF");
    fs::permissions(p, fs::perms::owner_all);
  };
  exec(lib / "wine64");
  // Only wine64 is in the library folder so far; adding `wine` beside it turns the answer around.
  EXPECT_TRUE(wine_lacks_32bit(bin / "wine"));
  exec(lib / "wine");
  EXPECT_FALSE(wine_lacks_32bit(bin / "wine"));
  // A loader of another build, or no Wine at all: nothing is known.
  auto loader = dir.path() / "loader";
  exec(loader);
  EXPECT_FALSE(wine_lacks_32bit(loader));
  EXPECT_FALSE(wine_lacks_32bit(dir.path() / "missing"));

  // The start of a 32-bit program through that Wine is refused with the
  // package to install; a 64-bit one goes ahead.
  fs::remove(lib / "wine");
  auto env = [&](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "PATH") return bin.string();
    return std::nullopt;
  };
  // 0x86 bytes are enough: the PE header starts at 0x80 and the machine type ends at 0x85. The
  // bytes 4c 01 read as 0x14c, the 32-bit type.
  std::string header(0x86, '\0');
  header[0] = 'M';
  header[1] = 'Z';
  header[0x3c] = static_cast<char>(0x80);
  header.replace(0x80, 4, std::string("PE\0\0", 4));
  header[0x84] = static_cast<char>(0x4c);
  header[0x85] = static_cast<char>(0x01);
  auto exe32 = dir.path() / "Game32.exe";
  test::write_file(exe32, header);
  auto refused = program_argv(exe32, {}, env);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("wine32"), std::string::npos);
  // Only the machine type changes, to 0x8664, so the different outcome under the same Wine comes
  // from it alone.
  header[0x84] = static_cast<char>(0x64);
  header[0x85] = static_cast<char>(0x86);
  auto exe64 = dir.path() / "Game64.exe";
  test::write_file(exe64, header);
  EXPECT_TRUE(program_argv(exe64, {}, env));
}

}  // namespace
}  // namespace zev::platform
