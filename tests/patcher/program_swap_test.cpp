// The launcher replacing its own program file, over real files in a
// temporary folder: the new copy, the swap and its roll-back, the start.
#include "patcher/program_swap.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "core/crypto.hpp"
#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"

namespace zev::patcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FileOp;
using test::read_file;
using test::write_file;

// Looks at the entry itself without following it. A missing path gives false, not an exception.
bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

// Waits for record-start's record; it is written at once but not atomically.
std::optional<nlohmann::json> wait_for_record(const fs::path& record) {
  // Up to 1,000 tries 10 ms apart, so about ten seconds before giving up. A half-written record
  // fails to parse, which is reported as a discarded value instead of an exception, and is read
  // again on the next round.
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    if (fs::exists(record, ec)) {
      auto j = nlohmann::json::parse(read_file(record), nullptr, false);
      if (!j.is_discarded() && j.contains("fds")) return j;
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST(ProgramSibling, TheNameAsBytesAndTheSuffix) {
  // The bytes ff fe are not valid UTF-8, so they survive only if the name is never converted as
  // text. The last case has no folder and must not gain one.
  struct Case {
    fs::path program;
    std::string suffix;
    fs::path expected;
  } cases[] = {
      {"/opt/zev/zev-launcher", ".new", "/opt/zev/zev-launcher.new"},
      {"/opt/zev/zev-launcher", ".old", "/opt/zev/zev-launcher.old"},
      {"/opt/zev/la\xff\xfeuncher", ".old", "/opt/zev/la\xff\xfeuncher.old"},
      {"zev-launcher", ".new", "zev-launcher.new"},
  };
  for (const auto& c : cases) EXPECT_EQ(program_sibling(c.program, c.suffix), c.expected) << c.program;
}

TEST(HashLauncherExe, LowerCaseSha256OfTheFileOrTheSystemsError) {
  test::TempDir dir;
  // 3 MiB plus 17 bytes, so reading in blocks of any usual size ends with a partial one. The
  // pattern repeats every 251 bytes, which does not line up with powers of two, so a block read
  // twice or out of order changes the hash.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  write_file(dir.path() / "prog", bytes);
  auto h = hash_launcher_exe(dir.path() / "prog");
  ASSERT_TRUE(h) << h.error().detail;
  EXPECT_EQ(*h, crypto::sha256_hex(bytes));

  auto missing = hash_launcher_exe(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "io");
  // Error 2 is ENOENT; the system's number has to stay visible in the detail.
  EXPECT_NE(missing.error().detail.find("(os error 2)"), std::string::npos) << missing.error().detail;
}

// A program, its new copy and a stale old copy in a temporary folder.
class Swap : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = dir_.path() / "zev-launcher";
    fresh_ = program_sibling(program_, ".new");
    old_ = program_sibling(program_, ".old");
    download_ = dir_.path() / "tmp" / "launcher.zst";
    // The program gets mode 0750, which differs from the 0644 of an unpacked file, so the tests
    // can tell whose mode the new copy ends up with.
    write_file(program_, "running program");
    ::chmod(program_.c_str(), 0750);
    fs::create_directories(download_.parent_path());
    // Plain text is enough, since the tests pass in their own unpacking function and nothing
    // decompresses this.
    write_file(download_, "compressed new program");
  }
  // An unpacking that writes `bytes` (created 0644, as a download is).
  UnpackFn writes(std::string bytes) {
    // The bytes are captured by value because the function is used after writes() has returned.
    return [bytes](const fs::path&, const fs::path& to) -> Status {
      write_file(to, bytes);
      ::chmod(to.c_str(), 0644);
      return {};
    };
  }
  // Does not follow links, so a link whose target is gone still counts as present.
  bool exists(const fs::path& p) const { return fs::exists(fs::symlink_status(p)); }

  test::TempDir dir_;
  test::FaultyFiles files_;
  fs::path program_, fresh_, old_, download_;
};

TEST_F(Swap, MovesTheNewCopyInAndKeepsTheOldOne) {
  write_file(fresh_, "new");
  // Two renames: the program to the old name, then the new copy to the program's name.
  ASSERT_TRUE(swap_program(files_, program_, fresh_, old_));
  EXPECT_EQ(read_file(program_), "new");
  EXPECT_EQ(read_file(old_), "running program");
  EXPECT_FALSE(exists(fresh_));
}

TEST_F(Swap, FailuresOfEitherRename) {
  struct Case {
    const char* name;
    bool fail_old;  // the program cannot be moved aside
    int err;
    const char* code;
  } cases[] = {
      {"program locked", true, ETXTBSY, "in-use"},
      {"program in a read-only folder", true, EROFS, "disk"},
      {"new copy cannot be moved in", false, EACCES, "disk"},
      {"new copy, disk full", false, ENOSPC, "space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh set of faults for each case, so one case's fault cannot fire in the next. The files
    // are written again as well, because a failed swap leaves them behind.
    test::FaultyFiles files;
    write_file(program_, "running program");
    write_file(fresh_, "new");
    // The fault is matched on the destination of a rename: old_ is hit when the program is moved
    // aside, program_ when the new copy is moved in. The roll-back is also a rename onto program_,
    // which is why the fault is limited to one.
    fs::path target = c.fail_old ? old_ : program_;
    // Only the first rename onto the program: the roll-back must work.
    files.fail(
        FileOp::Rename, [target](const fs::path& p) { return p == target; }, c.err, 1);
    auto r = swap_program(files, program_, fresh_, old_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(read_file(program_), "running program");
    // Holds in both kinds of failure: either the old copy was never made, or the roll-back moved
    // it back.
    EXPECT_FALSE(exists(old_));
    // Left for the next start to remove.
    EXPECT_EQ(read_file(fresh_), "new");
  }
}

TEST_F(Swap, ReplaceGivesTheNewCopyTheProgramsModeThenSwaps) {
  // A copy left by an earlier update must not block the swap; the program just replaced takes its
  // place.
  write_file(old_, "stale old copy");
  ASSERT_TRUE(replace_program(files_, download_, program_, writes("new program")));
  EXPECT_EQ(read_file(program_), "new program");
  // The unpacking created the file as 0644, so without the program's mode carried over the new
  // launcher could not be executed.
  EXPECT_EQ(test::file_mode(program_), 0750u);
  EXPECT_EQ(::access(program_.c_str(), X_OK), 0);
  EXPECT_EQ(read_file(old_), "running program");
  EXPECT_FALSE(exists(fresh_));
  // The download is removed only on success; the failed unpacking below keeps it.
  EXPECT_FALSE(exists(download_));
}

TEST_F(Swap, SetIdBitsOfTheProgramDoNotReachTheNewCopy) {
  ::chmod(program_.c_str(), 06755);
  ASSERT_TRUE(replace_program(files_, download_, program_, writes("new program")));
  // Of 06755 only the permission part 0755 is carried over; the set-user and set-group bits,
  // 06000, are dropped.
  EXPECT_EQ(test::file_mode(program_), 0755u);
}

TEST_F(Swap, AFailedUnpackingTouchesNothing) {
  auto unpack = [](const fs::path&, const fs::path& to) -> Status {
    // As the real one does: a partial file, then removed.
    write_file(to, "half");
    fs::remove(to);
    return fail("network", "arquivo baixado não confere com a lista (corrompido no caminho)");
  };
  write_file(old_, "stale old copy");
  auto r = replace_program(files_, download_, program_, unpack);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "network");
  EXPECT_EQ(read_file(program_), "running program");
  EXPECT_EQ(test::file_mode(program_), 0750u);
  EXPECT_EQ(read_file(download_), "compressed new program");
  // The stale old copy survives too, so nothing may be cleared away for the swap before the
  // unpacking has succeeded.
  EXPECT_EQ(read_file(old_), "stale old copy");
  EXPECT_FALSE(exists(fresh_));
}

TEST_F(Swap, ALeftoverNewCopyThatIsALinkIsNotWrittenThrough) {
  auto victim = dir_.path() / "victim";
  write_file(victim, "not ours");
  // Opening this name for writing would follow the link and overwrite the victim, so the leftover
  // has to be removed before the unpacking writes there.
  fs::create_symlink(victim, fresh_);
  ASSERT_TRUE(replace_program(files_, download_, program_, writes("new program")));
  EXPECT_EQ(read_file(victim), "not ours");
  // Had the link itself been renamed into place, the program would now be a link to a file of
  // someone else.
  EXPECT_FALSE(is_link(program_));
  EXPECT_EQ(read_file(program_), "new program");
}

TEST_F(Swap, AProgramThatCannotBeMovedAsideStaysAndTheNewCopyWaits) {
  files_.fail(
      FileOp::Rename, [this](const fs::path& p) { return p == old_; }, EBUSY);
  auto r = replace_program(files_, download_, program_, writes("new program"));
  ASSERT_FALSE(r);
  // EBUSY gives the same code as ETXTBSY in the table above.
  EXPECT_EQ(r.error().code, "in-use");
  EXPECT_EQ(read_file(program_), "running program");
  // The next start removes it.
  EXPECT_EQ(read_file(fresh_), "new program");
}

TEST_F(Swap, AFailedRenameOfTheNewCopyPutsTheProgramBack) {
  // Fails once, so the first move onto the program's name breaks and the roll-back, which has the
  // same destination, gets through.
  files_.fail(
      FileOp::Rename, [this](const fs::path& p) { return p == program_; }, EIO, 1);
  auto r = replace_program(files_, download_, program_, writes("new program"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "io");
  EXPECT_EQ(read_file(program_), "running program");
  // The roll-back renames the original file back rather than writing a new one, so its mode is
  // intact.
  EXPECT_EQ(test::file_mode(program_), 0750u);
}

// Runs a real child process: a copy of the record-start helper stands in as the launcher and
// writes its arguments, working folder and open descriptors to the file named in ZEV_RECORD_FILE,
// which it inherits from this process.
class StartNewCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "bin");
    program_ = dir_.path() / "bin" / "zev-launcher";
    fs::copy_file(ZEV_RECORD_START_PATH, program_);
    record_ = dir_.path() / "record.json";
    ::setenv("ZEV_RECORD_FILE", record_.c_str(), 1);
  }
  // Unset again so that children started by later tests do not write a record.
  void TearDown() override { ::unsetenv("ZEV_RECORD_FILE"); }

  test::TempDir dir_;
  fs::path program_, record_;
};

TEST_F(StartNewCopy, WithTheWaitPidArgumentInItsFolder) {
  // The fallback folder given here is the parent of bin, so the cwd check below can tell the
  // program's own folder from the fallback.
  ASSERT_TRUE(start_new_copy(program_, 4242, dir_.path()));
  auto j = wait_for_record(record_);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["args"], nlohmann::json::array({program_.string(), "--wait-pid=4242"}));
  // Canonical, because the child sees its working folder with links resolved, and the temporary
  // path may contain some.
  EXPECT_EQ((*j)["cwd"], fs::canonical(program_.parent_path()).string());
  // The whole object is compared, so besides the three standard streams on /dev/null no other
  // descriptor may have been passed on to the child.
  EXPECT_EQ((*j)["fds"], nlohmann::json({{"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}}));
}

TEST_F(StartNewCopy, APathWithoutAFolderStartsInTheFallback) {
  // The fallback is the folder that holds the program, so the bare name leads to a file once the
  // child is there. The name is handed on unchanged as the first argument.
  ASSERT_TRUE(start_new_copy("zev-launcher", 7, program_.parent_path()));
  auto j = wait_for_record(record_);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["args"], nlohmann::json::array({"zev-launcher", "--wait-pid=7"}));
  EXPECT_EQ((*j)["cwd"], fs::canonical(program_.parent_path()).string());
}

TEST_F(StartNewCopy, AProgramThatCannotStartGivesTheSystemsError) {
  // The two failures map differently: a missing file gives "io", one without execute permission
  // gives "disk".
  struct Case {
    const char* name;
    mode_t mode;
    bool present;
    const char* code;
  } cases[] = {
      {"missing", 0755, false, "io"},
      {"not executable", 0644, true, "disk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = dir_.path() / c.name;
    if (c.present) {
      fs::copy_file(ZEV_RECORD_START_PATH, p);
      ::chmod(p.c_str(), c.mode);
    }
    // The failure to execute has to reach the caller as an error, not just end a child that was
    // already started.
    auto r = start_new_copy(p, 1, dir_.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
  }
  EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
}  // namespace zev::patcher
