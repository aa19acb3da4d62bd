/*
 * Checks that one process per user owns a guard folder while later starts pass it their arguments
 * and end. The Guard tests run a helper program as real processes and read its output: an owner
 * prints one JSON line with its pid, then one line for each hand-over it receives. Those lines
 * arrive in order, so a test must read the owner line before it can read a hand-over. The
 * GuardFolder tests mostly call the guard's functions in the test's own process. The GuardPeers
 * tests fork children that change user and are skipped unless run as root.
 */
#include "platform/single_instance.hpp"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstring>
#include <set>

#include "core/helpers.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace zev::platform {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::ChildProcess;

// Every process of a test finds its guard under its own runtime folder.
class Guard : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mode decides where the guard goes: a runtime folder at 0755 is passed over for the cache
    // folder, as a later test shows, and folder() would then name the wrong place.
    chmod(runtime_.path().c_str(), 0700);
    env_ = {"XDG_RUNTIME_DIR=" + runtime_.path().string()};
  }
  std::unique_ptr<ChildProcess> start(std::vector<std::string> args = {},
                                      std::optional<std::filesystem::path> cwd = std::nullopt) {
    // The program's path goes in front as argv[0], which is why the args arrays expected in the
    // Guard tests begin with it and the first real argument has index 1.
    args.insert(args.begin(), ZEV_GUARD_OWNER_PATH);
    return std::make_unique<ChildProcess>(args, env_, cwd);
  }
  // Gives the next output line as JSON, or a null value when none comes within t. Indexing a null
  // value by key gives null again rather than throwing, so a silent process shows up as a failed
  // comparison.
  static json next(ChildProcess& p, std::chrono::milliseconds t = 20s) {
    auto line = p.out_line(t);
    if (!line) return json();
    return json::parse(*line);
  }
  std::filesystem::path folder() const { return runtime_.path() / std::string(kAppIdentifier); }

  test::TempDir runtime_;
  std::vector<std::string> env_;
};

TEST_F(Guard, ASecondStartHandsOverItsArgumentsAndFolderAndEnds) {
  auto first = start({"--first"});
  // Reading this line first also orders the processes: once it is printed the guard is held, so
  // the second start can't win the race and become owner itself.
  ASSERT_EQ(next(*first), json({{"owner", first->pid()}}));

  test::TempDir work;
  // An option with an odd number, an empty argument, one with a space and one outside ASCII: the
  // hand-over must carry all four unchanged and not merge, drop or split any.
  auto second = start({"--wait-pid=+1", "", "two words", "\xc3\xa9"}, work.path());
  // The second start reports its own pid here, not the owner's.
  EXPECT_EQ(next(*second)["handed-over"], second->pid());
  EXPECT_EQ(second->wait(), 0);

  json got = next(*first);
  EXPECT_EQ(got["args"], json::array({ZEV_GUARD_OWNER_PATH, "--wait-pid=+1", "", "two words", "\xc3\xa9"}));
  // The working folder a process reports has its links resolved, so the temporary path must be
  // resolved too before the two can be equal.
  EXPECT_EQ(got["cwd"], std::filesystem::canonical(work.path()).string());
  EXPECT_EQ(got["on_loop_thread"], true);

  // Again: the owner keeps serving.
  auto third = start({"--third"});
  EXPECT_EQ(third->wait(), 0);
  EXPECT_EQ(next(*first)["args"], json::array({ZEV_GUARD_OWNER_PATH, "--third"}));

  // The folder and its files are for this user only.
  struct stat st {};
  // lstat does not follow links, so a link in the folder's place would fail the S_ISDIR check
  // below.
  ASSERT_EQ(lstat(folder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  ASSERT_EQ(lstat((folder() / "lock").c_str(), &st), 0);
  // Only the group and other bits must be clear; the owner's bits are left open, so 0600 and 0700
  // would both pass.
  EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(Guard, AKilledOwnerDoesNotBlockTheNextStart) {
  auto first = start();
  ASSERT_EQ(next(*first), json({{"owner", first->pid()}}));
  // SIGKILL can't be caught, so the owner gets no chance to tidy up its folder.
  first->kill(SIGKILL);
  // A death by signal comes back as 128 plus its number, here 128 + 9 = 137.
  ASSERT_EQ(first->wait(), 128 + SIGKILL);
  // Its lock file and socket are still there.
  ASSERT_TRUE(std::filesystem::exists(folder() / "socket"));

  // Binding to a path that exists fails with EADDRINUSE, so the new owner can serve only once the
  // leftover socket is out of the way. The hand-over from `after` shows that it really listens and
  // doesn't just hold the lock.
  auto next_start = start();
  EXPECT_EQ(next(*next_start), json({{"owner", next_start->pid()}}));
  auto after = start({"--after"});
  EXPECT_EQ(after->wait(), 0);
  EXPECT_EQ(next(*next_start)["args"], json::array({ZEV_GUARD_OWNER_PATH, "--after"}));
}

TEST_F(Guard, AnOwnerNamedByWaitPidIsWaitedForInsteadOfHandedOverTo) {
  auto old_copy = start();
  ASSERT_EQ(next(*old_copy), json({{"owner", old_copy->pid()}}));

  auto new_copy = start({"--wait-pid=" + std::to_string(old_copy->pid())});
  // It neither hands over nor ends while the old copy holds the guard.
  EXPECT_EQ(new_copy->wait(400ms), std::nullopt);
  EXPECT_EQ(old_copy->out_line(100ms), std::nullopt);

  old_copy->kill(SIGKILL);
  // The waiting process becomes the owner by itself once the old copy is dead, with no further
  // start needed.
  EXPECT_EQ(next(*new_copy), json({{"owner", new_copy->pid()}}));
  auto later = start({"--later"});
  EXPECT_EQ(later->wait(), 0);
  EXPECT_EQ(next(*new_copy)["args"], json::array({ZEV_GUARD_OWNER_PATH, "--later"}));
}

TEST_F(Guard, AWaitedOwnerThatNeverEndsIsHandedOverToAfterTheBound) {
  auto old_copy = start();
  ASSERT_EQ(next(*old_copy), json({{"owner", old_copy->pid()}}));
  // The old copy is never killed before the hand-over, so the wait can end only by its bound of
  // 300 ms. After that the start acts like a plain second one: it hands over and exits 0.
  auto new_copy = start({"--wait-pid=" + std::to_string(old_copy->pid()), "--wait-bound-ms=300"});
  EXPECT_EQ(new_copy->wait(), 0);
  // Index 0 is the program's path, so index 1 is the wait option, which is handed over like the
  // rest.
  EXPECT_EQ(next(*old_copy)["args"][1], "--wait-pid=" + std::to_string(old_copy->pid()));
}

TEST_F(Guard, ConnectionsThatAreNotHandOversLeaveTheOwnerServing) {
  auto owner = start();
  ASSERT_EQ(next(*owner), json({{"owner", owner->pid()}}));
  // Connects, sends the bytes and closes without reading an answer. The lambda returns nothing
  // because ASSERT_EQ may only be used in a function returning void.
  auto send_raw = [&](const std::string& bytes) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (folder() / "socket").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    close(fd);
  };
  // A header is the four letters and a four-byte length, lowest byte first. This one announces
  // 2,147,483,647 bytes and sends none of them. The explicit sizes here and below keep zero bytes
  // that a plain C string would end at.
  std::string huge_len = std::string("ZEV1") + std::string("\xff\xff\xff\x7f", 4);
  // The length of 8 is true, but the count at the start of those 8 bytes claims 4,294,967,295
  // arguments.
  std::string lying_count =
      std::string("ZEV1") + std::string("\x08\0\0\0", 4) + std::string("\xff\xff\xff\xff\0\0\0\0", 8);
  // Besides the two above: a connection closed without a byte, one with the wrong first letters,
  // and a header that announces 4 bytes that never come.
  for (const std::string& junk :
       {std::string(), std::string("hello"), huge_len, lying_count, std::string("ZEV1\x04\0\0\0", 8)})
    send_raw(junk);
  // The owner prints a line for each hand-over, so silence means that none of the five was taken
  // for one.
  EXPECT_EQ(owner->out_line(200ms), std::nullopt);

  auto real = start({"--real"});
  EXPECT_EQ(real->wait(), 0);
  EXPECT_EQ(next(*owner)["args"], json::array({ZEV_GUARD_OWNER_PATH, "--real"}));
}

TEST(GuardFolder, ALooseFolderOfOursIsClosedAndALinkIsRefused) {
  test::TempDir dir;
  auto loose = dir.path() / "loose";
  std::filesystem::create_directory(loose);
  chmod(loose.c_str(), 0777);
  GuardOptions opt;
  opt.folder = loose;
  {
    auto g = acquire_instance(opt);
    // The result has two layers: the outer one is false on an error, with the text in error(), and
    // the inner one must be set too before this process owns the guard.
    ASSERT_TRUE(g) << g.error();
    ASSERT_TRUE(*g);
    struct stat st {};
    ASSERT_EQ(stat(loose.c_str(), &st), 0);
    // The folder started at 0777: one of ours that is too open is tightened and used, not refused.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // Released: the next one in this process owns it again.
  auto again = acquire_instance(opt);
  // The inner scope ended to destroy g first. `again` stays alive to the end of the test, so the
  // folder behind the link below is already guarded.
  ASSERT_TRUE(again && *again);

  auto link = dir.path() / "link";
  std::filesystem::create_directory_symlink(loose, link);
  opt.folder = link;
  auto refused = acquire_instance(opt);
  // The link leads to a folder that is ours and has the right mode, so being a link is what gets
  // it refused. An error is expected, not a hand-over to `again`, and its text must name the link.
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(link.string()), std::string::npos) << refused.error();
}

// Takes the numbers of this process's open descriptors from the entry names in /proc/self/fd. Two
// such sets, taken before and after a step, show what the step opened and left open.
std::set<int> open_fds() {
  std::set<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) fds.insert(std::stoi(e.path().filename()));
  // Without the listing's own descriptor, closed by now.
  std::erase_if(fds, [](int fd) { return fcntl(fd, F_GETFD) < 0; });
  return fds;
}

TEST(GuardFolder, EveryDescriptorOfTheGuardClosesOnExec) {
  // Game clients started by the owner must never keep the guard alive.
  test::TempDir dir;
  GuardOptions opt;
  opt.folder = dir.path() / "guard";
  // Descriptors inherited from whatever started the test are in this set, so the loop below can
  // pass over them and not blame the guard.
  auto before = open_fds();
  auto g = acquire_instance(opt);
  ASSERT_TRUE(g && *g);
  QueueLoop loop;
  (*g)->serve(loop, [](Handover) {});
  int added = 0;
  for (int fd : open_fds()) {
    if (before.count(fd)) continue;
    int flags = fcntl(fd, F_GETFD);
    ++added;
    EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << fd;
  }
  // Without a lower bound the test would also pass when the loop above found nothing to look at.
  EXPECT_GE(added, 4);  // folder, lock, socket, stop signal
}

// Another user's processes: only a root test run can make them.
constexpr uid_t kOtherUid = 65534;

// Returns a connected descriptor, which the caller must close, or -1 when the connection fails.
int connect_to(const std::filesystem::path& socket_path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.native().size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Exit 0 when the owner acknowledged a well-formed hand-over of ["x"].
int hand_over_as(uid_t uid, const std::filesystem::path& socket_path) {
  // After the four letters comes the length 13, then the 13 bytes it covers: the count 1, the
  // argument's length 1, the letter x and four zero bytes, so 4 + 4 + 1 + 4.
  static const char frame[] = "ZEV1\x0d\0\0\0\x01\0\0\0\x01\0\0\0x\0\0\0\0";
  pid_t pid = fork();
  if (pid == 0) {
    // The child's exit code tells the steps apart: 3 no change of user, 2 no connection, 1 no
    // acknowledgement, 0 acknowledged. It leaves by _exit so that the test program's exit handlers
    // and buffered output don't run a second time in the copy.
    if (setuid(uid) != 0) _exit(3);
    int fd = connect_to(socket_path);
    if (fd < 0) _exit(2);
    char ack = 0;
    // The owner may close before the frame is sent: no SIGPIPE for that.
    if (send(fd, frame, sizeof frame - 1, MSG_NOSIGNAL) != sizeof frame - 1 || read(fd, &ack, 1) != 1) _exit(1);
    _exit(ack == 'K' ? 0 : 1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(GuardPeers, OnlyThisUsersProcessesAreHeardOrHandedOverTo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  test::TempDir dir;
  GuardOptions opt;
  opt.folder = dir.path() / "guard";
  auto g = acquire_instance(opt);
  ASSERT_TRUE(g && *g);
  QueueLoop loop;
  std::vector<Handover> got;
  (*g)->serve(loop, [&](Handover h) {
    got.push_back(std::move(h));
    // Ends loop.run() below once a hand-over has arrived; without it the test would stay in the
    // loop.
    loop.request_exit(0);
  });
  // Opened up on purpose, so that only the peer check stands in the way.
  chmod(dir.path().c_str(), 0711);
  chmod(opt.folder.c_str(), 0711);
  // Connecting takes write permission on the socket and search permission on the folders leading
  // to it, hence 0777 here and 0711 above.
  chmod((opt.folder / "socket").c_str(), 0777);
  // The 1 matters: a 2 would mean that file permissions stopped the other user before the owner
  // had to decide anything.
  EXPECT_EQ(hand_over_as(kOtherUid, opt.folder / "socket"), 1);
  // This thread sits in waitpid while the child waits for its answer, and the loop doesn't run
  // yet. The acknowledgement therefore has to come from outside the loop.
  EXPECT_EQ(hand_over_as(geteuid(), opt.folder / "socket"), 0);
  loop.run();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, std::vector<std::string>{"x"});

  // A folder of another user is never used.
  auto foreign = dir.path() / "foreign";
  std::filesystem::create_directory(foreign);
  ASSERT_EQ(chown(foreign.c_str(), kOtherUid, kOtherUid), 0);
  GuardOptions f;
  f.folder = foreign;
  auto refused = acquire_instance(f);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("outro usuário"), std::string::npos) << refused.error();
}

TEST(GuardPeers, ALockHeldButASocketServedByAnotherUserIsNotHandedTo) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  test::TempDir dir;
  auto folder = dir.path() / "guard";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  int lock = open((folder / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // An flock lock belongs to the open file description, so it also stands against acquire_instance
  // in this same process, which opens the file anew.
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  ASSERT_EQ(write(lock, "1\n", 2), 2);
  // Bound by root, listening as the other user: the socket's owner is them.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t server = fork();
  if (server == 0) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = (folder / "socket").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // The order matters. The bind needs root, as the other user can't write to a folder with mode
    // 0700. The listen comes after setuid because Linux shows a connecting process the credentials
    // the listener had when it called listen.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || setuid(kOtherUid) != 0 || listen(fd, 4) != 0)
      _exit(1);
    (void)!write(ready[1], "r", 1);
    for (;;) pause();
  }
  char c;
  // Blocks until the child is listening; otherwise acquire_instance could run before there is a
  // server to refuse.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  GuardOptions opt;
  opt.folder = folder;
  opt.handover.args = {"secret-free but still not theirs"};
  auto r = acquire_instance(opt);
  // The child and descriptors are cleared away before the assertions, since a failed ASSERT leaves
  // the test at once and the child would go on pausing.
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  close(lock);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("outro usuário"), std::string::npos) << r.error();
}

// Sets variables for the test's own process, and puts them back after.
class ScopedEnv {
 public:
  void set(const char* name, const std::optional<std::string>& value) {
    // Only the first call for a name saves its value. The runtime folder variable is set six times
    // in one test, and the destructor must bring back what was there before the first.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_)
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
  }

 private:
  // An empty optional records that the variable was not set, which is not the same as set to an
  // empty string.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(GuardFolder, TheRuntimeFolderOnlyWhenItIsOursElseTheUsersCacheFolder) {
  test::TempDir dir, home;
  chmod(dir.path().c_str(), 0700);
  ScopedEnv env;
  // With this variable gone the fallback lies in .cache under HOME, the path that most cases
  // expect.
  env.set("XDG_CACHE_HOME", std::nullopt);
  env.set("HOME", home.path().string());
  std::string fallback = (home.path() / ".cache" / std::string(kAppIdentifier)).string();
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  } cases[] = {
      {dir.path().string(), (dir.path() / std::string(kAppIdentifier)).string()},
      {std::nullopt, fallback},
      {"", fallback},
      {"relative/dir", fallback},
      {(dir.path() / "missing").string(), fallback},
  };
  for (const auto& c : cases) {
    env.set("XDG_RUNTIME_DIR", c.value);
    EXPECT_EQ(default_guard_folder(kAppIdentifier).string(), c.expected) << c.value.value_or("(unset)");
  }
  // This is the folder that won in the first case; only its mode has changed, and that alone sends
  // the guard to the fallback.
  chmod(dir.path().c_str(), 0755);
  env.set("XDG_RUNTIME_DIR", dir.path().string());
  EXPECT_EQ(default_guard_folder(kAppIdentifier).string(), fallback);
  // The cache folder the desktop names wins over the one in the home folder.
  env.set("XDG_CACHE_HOME", (home.path() / "xdg-cache").string());
  EXPECT_EQ(default_guard_folder(kAppIdentifier), home.path() / "xdg-cache" / std::string(kAppIdentifier));
}

// Without a runtime folder, a name another user made first in /tmp (here a
// file, and for root also a folder of another user) no longer keeps the
// launcher from starting: the guard lives in the user's own cache folder.
TEST(GuardFolder, WithoutARuntimeFolderANamePlantedInTmpStopsNothing) {
  const std::filesystem::path planted = "/tmp/" + std::string(kAppIdentifier) + "-" + std::to_string(geteuid());
  std::error_code ec;
  // symlink_status looks at the name itself, so even a link that leads nowhere counts as present
  // and the test leaves it alone.
  const bool ours = !std::filesystem::exists(std::filesystem::symlink_status(planted, ec));
  if (!ours) GTEST_SKIP() << planted << " is there already";
  // Removes the planted name however the test ends, failed ASSERTs included. It is made after the
  // skip above, so it can't delete something that was there before the test.
  struct Removed {
    std::filesystem::path p;
    ~Removed() {
      std::error_code ec;
      std::filesystem::remove_all(p, ec);
    }
  } removed{planted};
  test::TempDir home;
  // The test counts on the two bare names leaving the child without either variable, so that only
  // HOME steers the guard.
  std::vector<std::string> env = {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME=" + home.path().string()};
  std::vector<std::string> plants = {"file"};
  if (geteuid() == 0) plants.push_back("folder of another user");
  for (const auto& plant : plants) {
    SCOPED_TRACE(plant);
    // Clears the plant of the round before; the error code version doesn't throw when there is
    // nothing to remove.
    std::filesystem::remove_all(planted, ec);
    if (plant == "file") {
      test::write_file(planted, "mine");
    } else {
      std::filesystem::create_directory(planted);
      ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
      chmod(planted.c_str(), 0700);
    }
    ChildProcess owner({ZEV_GUARD_OWNER_PATH}, env);
    auto line = owner.out_line(20s);
    ASSERT_TRUE(line) << owner.err_line(1s).value_or("");
    EXPECT_TRUE(json::parse(*line).contains("owner")) << *line;
    struct stat st {};
    auto folder = home.path() / ".cache" / std::string(kAppIdentifier);
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A second start finds the first one there and hands over.
    ChildProcess second({ZEV_GUARD_OWNER_PATH, "--again"}, env);
    EXPECT_EQ(second.wait(20s), 0);
    auto got = owner.out_line(20s);
    ASSERT_TRUE(got);
    EXPECT_EQ(json::parse(*got)["args"], json::array({ZEV_GUARD_OWNER_PATH, "--again"}));
  }
}

}  // namespace
}  // namespace zev::platform
