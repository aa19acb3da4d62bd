// The check's self-update stage in process, against the loopback site, with
// a program file of the test's own in a temporary folder standing in for
// the running launcher.
#include "patcher/selfupdate.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "app/startup.hpp"
#include "core/crypto.hpp"
#include "core/helpers.hpp"
#include "patcher/program_swap.hpp"
#include "platform/process.hpp"
#include "support/child_process.hpp"
#include "support/patch_tree.hpp"
#include "support/signing.hpp"
#include "support/temp_dir.hpp"
#include "support/test_site.hpp"
#include "support/test_state.hpp"

namespace zev::patcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::FileOp;
using test::read_file;
using test::Reply;
using test::write_file;

// The patch address ends in /patch/, the same prefix that object_path and serve_tree put before
// their paths, so the three have to change together.
Config site_config(const test::TestSite& site) {
  Config cfg = test::test_config();
  cfg.patchUrl = site.url("/patch/");
  return cfg;
}

// An object lies in a folder named by the first two characters of its hash: "ab12" is asked for at
// /patch/objects/ab/ab12.
std::string object_path(std::string_view h) {
  return "/patch/objects/" + std::string(h.substr(0, 2)) + "/" + std::string(h);
}

// Size s and hash h describe the plain program bytes, while z counts the compressed ones that
// travel, which is why the progress totals are compared with z.
FileEntry entry_for(std::string_view bytes, std::string_view compressed) {
  FileEntry e;
  e.p = "zev-launcher";
  e.s = bytes.size();
  e.h = crypto::sha256_hex(bytes);
  e.z = compressed.size();
  return e;
}

// Looks up to 1000 times, 10 ms apart, so about ten seconds, because the started program writes
// its record in its own time. The file can exist before it is whole: text that does not parse (no
// exception is thrown for it) or has no "fds" key yet counts as not written.
std::optional<json> wait_for_record(const fs::path& record) {
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    if (fs::exists(record, ec)) {
      auto j = json::parse(read_file(record), nullptr, false);
      if (!j.is_discarded() && j.contains("fds")) return j;
    }
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// A running launcher "bin/zev-launcher" and a new one on the site: the
// record-start program, so a start of the new copy leaves a record.
class SelfUpdate : public ::testing::Test {
 protected:
  SelfUpdate() : ts_(site_config(site_)) {}

  void SetUp() override {
    program_ = ts_.dir.path() / "bin" / "zev-launcher";
    fs::create_directories(program_.parent_path());
    // Plain text will do, as no test runs this file: its bytes and mode are what the tests
    // compare.
    write_file(program_, "the running launcher");
    ::chmod(program_.c_str(), 0755);
    // The new launcher is a real program, so that starting it can succeed and show itself through
    // the record.
    fresh_bytes_ = read_file(ZEV_RECORD_START_PATH);
    compressed_ = test::PatchTree::compress(fresh_bytes_);
    entry_ = entry_for(fresh_bytes_, compressed_);
    site_.on(object_path(entry_.h.str()), Reply::ok(compressed_));
    // The record path goes into this process's own environment for the started copy to inherit,
    // and TearDown takes it out again so that later tests in the process do not see it.
    record_ = ts_.dir.path() / "record.json";
    ::setenv("ZEV_RECORD_FILE", record_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("ZEV_RECORD_FILE"); }

  // Filled by hand instead of through SelfUpdateHost::current(), which would name the test program
  // itself and obey ZEV_NO_SELF_UPDATE. The pid is the one the new copy is told to wait for.
  SelfUpdateHost host() const {
    SelfUpdateHost h;
    h.program = program_;
    h.pid = static_cast<uint32_t>(::getpid());
    return h;
  }
  // Starts the stage on the state's executor and blocks this thread until it ends. The result has
  // two layers: an error means the stage failed, success with an empty optional means the check
  // goes on to the scan, and a filled optional is the check's answer.
  Result<std::optional<CheckResult>> run(std::optional<FileEntry> entry, SelfUpdateHost h,
                                         CancelToken cancel = std::make_shared<std::atomic<bool>>(false)) {
    // The context is a local, which is enough because get() returns only after the coroutine has
    // ended.
    UpdateCtx ctx{ts_.app, ts_.state->patcher(), std::move(cancel)};
    return asio::co_spawn(ts_.runtime.executor(), self_update_stage(ctx, std::move(entry), std::move(h)),
                          asio::use_future)
        .get();
  }
  // The compressed object as it came from the site. It is gone after a successful swap and kept
  // after a hash mismatch.
  fs::path download() const { return launcher_dir(ts_.dir.path()) / "tmp" / "launcher.zst"; }
  // The link itself is looked at and not its target, so a dangling link still counts as present.
  bool exists(const fs::path& p) const { return fs::exists(fs::symlink_status(p)); }
  std::vector<json> progress() const {
    std::vector<json> out;
    for (const auto& e : ts_.app->events())
      if (e.name == "progress") out.push_back(json::parse(e.payload));
    return out;
  }
  // The running launcher as it was, and still running: nothing was started.
  void expect_untouched() {
    EXPECT_EQ(read_file(program_), "the running launcher");
    EXPECT_EQ(test::file_mode(program_), 0755u);
    EXPECT_FALSE(exists(program_sibling(program_, ".new")));
    EXPECT_FALSE(exists(program_sibling(program_, ".old")));
    EXPECT_TRUE(ts_.app->exits().empty());
    // An absence cannot be waited for, so a wrongly started copy gets 50 ms to leave its record
    // before the test looks for one.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(exists(record_));
  }

  // Open to the table cases that arrange a fault.
 public:
  // site_ has to stay ahead of ts_: members are built in declaration order, and the constructor
  // makes the config of ts_ from the address of site_. It is also destroyed after ts_.
  test::TestSite site_;
  test::TestState ts_;
  fs::path program_, record_;
  std::string fresh_bytes_, compressed_;
  FileEntry entry_;
};

TEST_F(SelfUpdate, ANewLauncherIsSwappedInStartedAndTheAppEnds) {
  // A file already at ".old" must not stop the swap. Further down, the same path has to hold the
  // program that was just replaced.
  write_file(program_sibling(program_, ".old"), "a copy left by an earlier update");
  auto r = run(entry_, host());
  ASSERT_TRUE(r) << r.error().detail;
  ASSERT_TRUE(*r);
  // Comparing the JSON text covers every field that is written out, not just the state.
  EXPECT_EQ(check_result_to_json(**r), check_result_to_json(restarting_result()));
  // The test app notes the requested exit status and does not end the process, so the test can go
  // on and look at the files.
  EXPECT_EQ(ts_.app->exits(), std::vector<int>{0});

  EXPECT_EQ(read_file(program_), fresh_bytes_);
  EXPECT_EQ(test::file_mode(program_), 0755u);
  EXPECT_EQ(read_file(program_sibling(program_, ".old")), "the running launcher");
  EXPECT_FALSE(exists(program_sibling(program_, ".new")));
  EXPECT_FALSE(exists(download()));

  auto rec = wait_for_record(record_);
  ASSERT_TRUE(rec);
  // The new copy is started under the final program path, not the ".new" one, and is given this
  // process's pid.
  EXPECT_EQ((*rec)["args"], json::array({program_.string(), "--wait-pid=" + std::to_string(::getpid())}));
  // A process's working folder reads back with links resolved, so the expected path is made
  // canonical in case the temporary folder lies behind a link.
  EXPECT_EQ((*rec)["cwd"], fs::canonical(program_.parent_path()).string());

  auto events = progress();
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) {
    // The stage counts as one file that is still undone in each event, while "done" grows in
    // compressed bytes and reaches the total in the last event.
    EXPECT_EQ(e["phase"], "self-update");
    EXPECT_EQ(e["total"], entry_.z);
    EXPECT_EQ(e["filesDone"], 0);
    EXPECT_EQ(e["filesTotal"], 1);
  }
  EXPECT_EQ(events.back()["done"], entry_.z);
  EXPECT_EQ(site_.count(object_path(entry_.h.str())), 1u);
}

// Three ways for the stage to end with success and no answer. The cases share one fixture, so the
// checks after the loop cover all three runs together.
TEST_F(SelfUpdate, NothingToReplaceGoesOnToTheScan) {
  struct Case {
    const char* name;
    bool listed;
    bool disabled;
    bool same_hash;
  } cases[] = {
      {"no launcher entry", false, false, false},
      {"self-update turned off", true, true, false},
      {"the same program", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<FileEntry> e;
    // same_hash writes through e further down, so a case that sets it must set listed too, or an
    // empty optional would be dereferenced.
    if (c.listed) e = entry_;
    // Only the hash text decides, not the size.
    if (c.same_hash) e->h = crypto::sha256_hex("the running launcher");
    auto h = host();
    h.disabled = c.disabled;
    auto r = run(e, h);
    ASSERT_TRUE(r) << r.error().detail;
    EXPECT_FALSE(*r);
  }
  EXPECT_EQ(site_.requests().size(), 0u);
  EXPECT_TRUE(ts_.app->events().empty());
  expect_untouched();
}

TEST_F(SelfUpdate, ADownloadThatDoesNotMatchItsHashLeavesTheProgramAlone) {
  // Served under the listed hash, the object decodes to other bytes of the same size.
  std::string other = fresh_bytes_;
  // One flipped bit in the middle keeps the length, so the hash alone can tell the two programs
  // apart.
  other[other.size() / 2] ^= 0x01;
  std::string served = test::PatchTree::compress(other);
  site_.on(object_path(entry_.h.str()), Reply::ok(served));
  auto e = entry_;
  // The listed compressed size follows what is really served. Otherwise the transfer could fail on
  // its length and the hash of the decoded bytes would not be put to the test.
  e.z = served.size();
  auto r = run(e, host());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "network");
  EXPECT_EQ(r.error().detail, "arquivo baixado não confere com a lista (corrompido no caminho)");
  expect_untouched();
  // The download stays for a look.
  EXPECT_EQ(read_file(download()), served);
}

// All cases run on the same fixture, so each has to leave the program, the site and the file
// faults as the next one expects them. expect_untouched runs after every case to catch one that
// does not.
TEST_F(SelfUpdate, FailuresBeforeTheSwapTouchNothing) {
  struct Case {
    const char* name;
    // Changes the fixture, the host or the token in place, after they are made and before the
    // stage runs.
    std::function<void(SelfUpdate&, SelfUpdateHost&, CancelToken&)> arrange;
    std::string code;
    std::string detail;  // empty: not compared
  };
  // In the unreadable case the path goes on below program_, which is a regular file and not a
  // folder, so opening it fails whatever the user's rights are.
  const Case cases[] = {
      {"program path unknown", [](SelfUpdate&, SelfUpdateHost& h, CancelToken&) { h.program.reset(); }, "io", ""},
      {"program unreadable", [](SelfUpdate& t, SelfUpdateHost& h, CancelToken&) { h.program = t.program_ / "x"; }, "io",
       ""},
      {"tmp cannot be made",
       [](SelfUpdate& t, SelfUpdateHost&, CancelToken&) {
         // The count of 1 uses the fault up in this case, so the cases after it can make their
         // folders. ENOSPC has to come out as "space" and not as the general "io".
         t.ts_.files.fail(
             FileOp::CreateDirs, [](const fs::path&) { return true; }, ENOSPC, 1);
       },
       "space", ""},
      {"not on the server",
       [](SelfUpdate& t, SelfUpdateHost&, CancelToken&) {
         t.site_.on(object_path(t.entry_.h.str()), Reply::status_only(404));
       },
       "network", ""},
      {"cancelled", [](SelfUpdate&, SelfUpdateHost&, CancelToken& c) { c->store(true); }, "cancelled", "cancelado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = host();
    // A token that has been set stays set, so each case gets its own.
    CancelToken cancel = std::make_shared<std::atomic<bool>>(false);
    c.arrange(*this, h, cancel);
    auto r = run(entry_, h, cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code) << r.error().detail;
    if (!c.detail.empty()) {
      EXPECT_EQ(r.error().detail, c.detail);
    }
    expect_untouched();
    // Puts the real object back, since the 404 case has replaced the answer at this path.
    site_.on(object_path(entry_.h.str()), Reply::ok(compressed_));
  }
}

TEST_F(SelfUpdate, ALockedProgramStaysAndKeepsRunning) {
  // The refused rename is the first step of the swap, the one that moves the program aside to
  // ".old". ETXTBSY is reported as "in-use", and as nothing has moved yet there is nothing to put
  // back.
  ts_.files.fail(
      FileOp::Rename, [this](const fs::path& p) { return p == program_sibling(program_, ".old"); }, ETXTBSY);
  auto r = run(entry_, host());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "in-use");
  EXPECT_EQ(read_file(program_), "the running launcher");
  EXPECT_TRUE(ts_.app->exits().empty());
  // The verified new copy waits for the next start to remove it.
  EXPECT_EQ(read_file(program_sibling(program_, ".new")), fresh_bytes_);
}

TEST_F(SelfUpdate, ANewCopyThatCannotBeMovedInPutsTheOldOneBack) {
  // The fault matches renames onto the program path and strikes once. The first is the new copy
  // moving in, which fails; the second is the old one moving back from ".old", which must get
  // through. Without the count the rollback would fail as well.
  ts_.files.fail(
      FileOp::Rename, [this](const fs::path& p) { return p == program_; }, EIO, 1);
  auto r = run(entry_, host());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "io");
  EXPECT_EQ(read_file(program_), "the running launcher");
  // The old copy was moved back, not copied, so nothing is left at ".old".
  EXPECT_FALSE(exists(program_sibling(program_, ".old")));
  EXPECT_TRUE(ts_.app->exits().empty());
}

TEST_F(SelfUpdate, ANewCopyThatCannotStartStaysInPlace) {
  // The new copy takes the program's mode: here one nothing can start.
  ::chmod(program_.c_str(), 0644);
  auto r = run(entry_, host());
  ASSERT_FALSE(r);
  // The swap itself has succeeded by now and is not undone when the start fails: the new bytes
  // stay at the program path and the old ones at ".old". The app is not told to exit, because no
  // other launcher has taken over.
  EXPECT_EQ(r.error().code, "disk");
  EXPECT_EQ(read_file(program_), fresh_bytes_);
  EXPECT_EQ(read_file(program_sibling(program_, ".old")), "the running launcher");
  EXPECT_TRUE(ts_.app->exits().empty());
}

TEST(SelfUpdateHost, ThisProcessAndTheSwitchPresentWithAnyValue) {
  const char* saved = std::getenv("ZEV_NO_SELF_UPDATE");
  // The text is copied at once, because the pointer from getenv may no longer be valid after the
  // setenv and unsetenv calls below.
  std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    std::optional<std::string> value;
    bool disabled;
  } cases[] = {{std::nullopt, false}, {"", true}, {"0", true}, {"1", true}};
  // Being present is what counts, not the text: an empty value and "0" turn the self-update off
  // just as "1" does.
  for (const auto& c : cases) {
    if (c.value)
      ::setenv("ZEV_NO_SELF_UPDATE", c.value->c_str(), 1);
    else
      ::unsetenv("ZEV_NO_SELF_UPDATE");
    auto h = SelfUpdateHost::current();
    EXPECT_EQ(h.disabled, c.disabled) << c.value.value_or("(absent)");
    EXPECT_EQ(h.program, platform::own_program_path());
    EXPECT_EQ(h.pid, static_cast<uint32_t>(::getpid()));
  }
  // Leaves the variable as the test found it, keeping absent apart from empty, since the two mean
  // different things here.
  if (keep)
    ::setenv("ZEV_NO_SELF_UPDATE", keep->c_str(), 1);
  else
    ::unsetenv("ZEV_NO_SELF_UPDATE");
}

TEST(SelfUpdateStage, TheRunningTestProgramWithItsOwnHashGoesOn) {
  // The real program path and hash: equal, so nothing is fetched or touched.
  auto self = platform::own_program_path();
  ASSERT_TRUE(self);
  test::TestSite site;
  test::TestState ts(site_config(site));
  Manifest m;
  m.launcher = FileEntry{};
  m.launcher->p = "zev-launcher";
  m.launcher->h = crypto::sha256_hex(read_file(*self));
  // Both sizes are plainly wrong for the test program. Equal hashes have to end the stage without
  // a look at them.
  m.launcher->s = 1;
  m.launcher->z = 1;
  UpdateCtx ctx{ts.app, ts.state->patcher(), std::make_shared<std::atomic<bool>>(false)};
  ::unsetenv("ZEV_NO_SELF_UPDATE");
  // No host is passed, so the stage has to find the running program by itself. The switch is
  // removed first: with it set, the stage would also end without an answer and the hashes would
  // not have been compared.
  auto r = asio::co_spawn(ts.runtime.executor(), self_update_stage(ctx, m), asio::use_future).get();
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_FALSE(*r);
  EXPECT_EQ(site.requests().size(), 0u);
}

// ---- the whole check through a copy of the command driver that replaces
// its own program file

void serve_tree(test::TestSite& site, const fs::path& dir) {
  // A file's path below dir becomes its path below /patch/, with forward slashes. The bytes are
  // read here, so the folder may be deleted once the answers are registered.
  for (const auto& f : fs::recursive_directory_iterator(dir))
    if (f.is_regular_file())
      site.on("/patch/" + fs::relative(f.path(), dir).generic_string(), Reply::ok(read_file(f.path())));
}

// Runs the check as a real child process. The driver is first copied to a folder of its own,
// because a run may replace the very file it was started from and the built driver has to survive
// that.
class SelfUpdateThroughTheDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = folder_.path() / "launcher-cmd-test";
    fs::copy_file(ZEV_LAUNCHER_CMD_TEST_PATH, program_);
    driver_bytes_ = read_file(program_);
    tree_.add("data/a.bin", "alpha");
    // The launcher on offer is the record-start program and not another driver, so its start can
    // be seen from the record file.
    tree_.launcher = test::TreeFile{"zev-launcher", read_file(ZEV_RECORD_START_PATH), std::nullopt, std::nullopt};
    record_ = root_.path() / "record.json";
  }
  struct Run {
    int status = -1;
    pid_t pid = -1;
    std::vector<std::string> out, err;
  };
  // A bare name in the environment list leaves that variable absent in the child, while "NAME="
  // sets it to an empty value, which is enough to turn the self-update off. The default therefore
  // keeps a setting of the calling shell out of the run.
  Run check(test::Damage d, std::vector<std::string> extra_env = {"ZEV_NO_SELF_UPDATE"}) {
    test::TempDir patch;
    tree_.write(patch.path(), d);
    serve_tree(site_, patch.path());
    std::vector<std::string> env = {"ZEV_PATCH_URL=" + site_.url("/patch/"), "ZEV_GAME_DIR=" + root_.path().string(),
                                    "ZEV_RECORD_FILE=" + record_.string()};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    test::ChildProcess p({program_.string(), "check", R"({"full":false})"}, env, folder_.path());
    Run r;
    r.pid = p.pid();
    while (auto line = p.err_line()) r.err.push_back(*line);
    while (auto line = p.out_line()) r.out.push_back(*line);
    // A child that gives no exit status is reported as -1, which fails the tests' comparison with
    // 0.
    r.status = p.wait().value_or(-1);
    return r;
  }
  bool exists(std::string_view suffix) const {
    return fs::exists(fs::symlink_status(program_.string() + std::string(suffix)));
  }

  test::TestSite site_;
  test::TempDir folder_, root_;
  test::PatchTree tree_{test::build_test_key()};
  fs::path program_, record_;
  std::string driver_bytes_;
};

TEST_F(SelfUpdateThroughTheDriver, TheDriverReplacesItsOwnProgramAndStartsTheNewOne) {
  auto r = check(test::Damage::None);
  ASSERT_EQ(r.status, 0) << testing::PrintToString(r.err);
  ASSERT_EQ(r.out.size(), 1u) << testing::PrintToString(r.err);
  auto answer = json::parse(r.out[0]);
  EXPECT_EQ(answer["ok"]["state"], "restarting") << r.out[0];

  bool progressed = false;
  for (const auto& line : r.err) {
    // A line that is not JSON gives a discarded value instead of an exception, and is_object()
    // then passes over it.
    auto j = json::parse(line, nullptr, false);
    if (j.is_object() && j.value("event", "") == "progress" && j["payload"]["phase"] == "self-update")
      progressed = true;
  }
  EXPECT_TRUE(progressed);
  // The exit comes last, after the progress events, so the driver does not end before the swap and
  // the start are done.
  EXPECT_EQ(r.err.back(), R"({"exit":0})");

  EXPECT_EQ(read_file(program_), read_file(ZEV_RECORD_START_PATH));
  EXPECT_EQ(::access(program_.c_str(), X_OK), 0);
  EXPECT_EQ(read_file(program_.string() + ".old"), driver_bytes_);
  EXPECT_FALSE(exists(".new"));
  auto rec = wait_for_record(record_);
  ASSERT_TRUE(rec);
  // The pid is the driver's own, not that of this test: the new program has to wait for the
  // process it replaces.
  EXPECT_EQ((*rec)["args"], json::array({program_.string(), "--wait-pid=" + std::to_string(r.pid)}));
  EXPECT_EQ((*rec)["cwd"], fs::canonical(folder_.path()).string());

  // The next start clears the old copy beside it.
  remove_old_copies(platform::real_files(), program_);
  EXPECT_FALSE(exists(".old"));
  EXPECT_EQ(read_file(program_), read_file(ZEV_RECORD_START_PATH));
}

TEST_F(SelfUpdateThroughTheDriver, ABadHashOrTheSwitchLeavesTheRunningProgramAlone) {
  struct Case {
    const char* name;
    test::Damage damage;
    std::vector<std::string> env;
    std::string code;  // empty: the check goes on to the scan
  } cases[] = {
      {"object does not match its hash", test::Damage::LauncherMismatch, {"ZEV_NO_SELF_UPDATE"}, "network"},
      {"self-update turned off", test::Damage::None, {"ZEV_NO_SELF_UPDATE="}, ""},
  };
  // One copy of the driver serves both cases, which works because neither run may change it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check(c.damage, c.env);
    ASSERT_EQ(r.status, 0) << testing::PrintToString(r.err);
    ASSERT_EQ(r.out.size(), 1u) << testing::PrintToString(r.err);
    auto answer = json::parse(r.out[0]);
    if (c.code.empty()) {
      ASSERT_TRUE(answer.contains("ok")) << r.out[0];
      EXPECT_NE(answer["ok"]["state"], "restarting");
    } else {
      EXPECT_EQ(answer["err"]["code"], c.code) << r.out[0];
    }
    EXPECT_EQ(read_file(program_), driver_bytes_);
    EXPECT_FALSE(exists(".new"));
    EXPECT_FALSE(exists(".old"));
    // The exit line belongs to the handover to a new launcher, so a run that keeps its program
    // must not print it.
    for (const auto& line : r.err) EXPECT_NE(line, R"({"exit":0})");
    EXPECT_FALSE(fs::exists(record_));
  }
}

}  // namespace
}  // namespace zev::patcher
