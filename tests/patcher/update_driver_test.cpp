// check and update end to end through the command driver, against a signed
// patch tree on the loopback site: a fresh install, a cancel mid-download,
// and updates killed at random points.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "core/crypto.hpp"
#include "core/helpers.hpp"
#include "patcher/cache.hpp"
#include "patcher/manifest.hpp"
#include "platform/files.hpp"
#include "support/child_process.hpp"
#include "support/patch_site.hpp"
#include "support/signing.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/x_server.hpp"

namespace zev::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The site, the folder it serves and the installation of one test. Each run is a new command
// process, so what one run hands to the next is what lies on disk under root.
struct Driver {
  TestSite site;
  TempDir server;
  TempDir root;

  std::vector<std::string> env() const {
    return {"ZEV_PATCH_URL=" + site.url("/live/"), "ZEV_SITE_URL=" + site.url("/"),
            "ZEV_GAME_DIR=" + root.path().string()};
  }
  // adjust is shown the path and the reply of the served files and may change the reply.
  // Publishing again replaces the earlier answers, which lets a test first lie and then serve the
  // truth.
  void publish(const PatchTree& tree, const std::function<void(const std::string&, Reply&)>& adjust = {}) {
    tree.write(server.path());
    serve_dir(site, server.path(), "/live/", adjust);
  }
  // The answers, one JSON value per command.
  std::vector<nlohmann::json> run(const std::vector<std::string>& args) {
    // The status is 0 even when a command fails, because a failure is an answer too, printed with
    // an "err" value in place of "ok".
    auto r = run_test_driver(args, env());
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::json> out;
    for (const auto& line : r.out_lines()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
};

// The check this build serves, or a skip until it does.
#define REQUIRE_CHECK(answers) \
  if (!(answers).empty() && (answers)[0].contains("unhandled")) GTEST_SKIP() << "no check"

// Covers the ways a file can be delivered: five files sharing block 0, one file alone in block 1,
// a program as an object of its own, and two paths with equal bytes and so one hash. The seed
// shifts the contents and also serves as the sequence number.
PatchTree tree_with_blocks_and_singles(const std::string& version, unsigned seed) {
  PatchTree tree(build_test_key());
  tree.version = version;
  tree.seq = seed;
  tree.blocks = 2;
  for (int i = 0; i < 5; ++i)
    tree.add("data/packed/" + std::to_string(i) + ".pak", test::sample_bytes(30'000, seed + i), 0);
  tree.add("data/other/only.pak", test::sample_bytes(40'000, seed + 20), 1);
  tree.add("system/Game.exe", test::sample_bytes(200'000, seed + 30));
  tree.add("system/copy-a.dll", test::sample_bytes(9000, seed + 40))
      .add("system/copy-b.dll", test::sample_bytes(9000, seed + 40));
  return tree;
}

// Checks one direction: what the cache claims must be true on disk. A file without an entry is
// accepted and an empty cache passes, since a missing entry costs a new look at the file, while a
// wrong one would hide a bad file.
void expect_cache_matches_disk(const fs::path& root) {
  auto cache = patcher::load_cache(platform::real_files(), launcher_dir(root) / patcher::kCacheFile);
  for (const auto& [p, e] : cache) {
    SCOPED_TRACE(p);
    ASSERT_TRUE(fs::exists(root / p));
    EXPECT_EQ(crypto::sha256_hex(read_file(root / p)), e.h);
    EXPECT_EQ(fs::file_size(root / p), e.s);
  }
}

TEST(UpdateDriver, CheckThenUpdateInstallsEverythingAndTheNextCheckIsReady) {
  Driver d;
  PatchTree tree = tree_with_blocks_and_singles("5.0.0", 1);
  d.publish(tree);
  // The commands run in one process, in order, with one answer for each. They have to share it,
  // because update works from what the check before it found.
  auto a = d.run({"check", R"({"full":false})", "update", "{}", "check", R"({"full":false})"});
  REQUIRE_CHECK(a);
  ASSERT_EQ(a.size(), 3u);
  ASSERT_TRUE(a[0].contains("ok")) << a[0];
  EXPECT_EQ(a[0]["ok"]["state"], "install");
  ASSERT_TRUE(a[1].contains("ok")) << a[1];
  EXPECT_EQ(a[1]["ok"]["state"], "ready");
  EXPECT_EQ(a[1]["ok"]["localVersion"], "5.0.0");
  ASSERT_TRUE(a[2].contains("ok")) << a[2];
  EXPECT_EQ(a[2]["ok"]["state"], "ready");
  for (const auto& f : tree.files) EXPECT_EQ(read_file(d.root.path() / f.p), f.bytes) << f.p;
  expect_cache_matches_disk(d.root.path());
}

TEST(UpdateDriver, CancelMidDownloadKeepsOldFilesAndNeedsANewCheck) {
  Driver d;
  PatchTree tree = tree_with_blocks_and_singles("5.0.0", 2);
  // Added last, so that files.back() below is this file.
  tree.add("data/huge.bin", test::sample_bytes(2'000'000, 99));
  write_file(d.root.path() / "data/huge.bin", "old huge");
  const std::string huge = crypto::sha256_hex(tree.files.back().bytes);
  d.publish(tree, [&](const std::string& path, Reply& r) {
    // The object's file name is its hash. Its body stops after 10,000 bytes, so the download
    // cannot finish before the cancel arrives.
    if (path.ends_with(huge)) r.stall_after = 10'000;
  });
  auto a =
      d.run({"check", R"({"full":false})", "&update", "{}", "--wait-event", "\"phase\":\"download\"", "cancel", "{}"});
  REQUIRE_CHECK(a);
  bool cancelled = false;
  // The update runs beside the cancel, so the cancelled answer is searched for and not expected at
  // a fixed place.
  for (const auto& x : a)
    if (x.contains("err") && x["err"]["code"] == "cancelled") {
      cancelled = true;
      EXPECT_EQ(x["err"]["detail"], "cancelado");
    }
  EXPECT_TRUE(cancelled) << nlohmann::json(a);
  EXPECT_EQ(read_file(d.root.path() / "data/huge.bin"), "old huge");
  // The partly written new file must be gone too, not just the old one kept.
  EXPECT_FALSE(fs::exists(d.root.path() / "data/huge.bin.zevnew"));
  expect_cache_matches_disk(d.root.path());
  // The state file would mark the version as installed, so a cancelled update must not leave one.
  EXPECT_FALSE(fs::exists(launcher_dir(d.root.path()) / patcher::kStateFile));

  // This is a new process without a check of its own, so update has nothing to work from and says
  // so.
  auto again = d.run({"update", "{}"});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]["err"]["code"], "io");
  EXPECT_EQ(again[0]["err"]["detail"], "nada a atualizar: verifique de novo");
}

TEST(UpdateDriver, KilledUpdatesLeaveOldOrNewFilesAndRecover) {
  Driver d;
  PatchTree tree(build_test_key());
  tree.version = "2.0.0";
  tree.seq = 2;
  tree.blocks = 1;
  std::map<std::string, std::pair<std::string, std::string>> versions;  // path -> (old hash, new hash)
  for (int i = 0; i < 40; ++i) {
    std::string p = "data/f" + std::to_string(i) + ".bin";
    // Old and new contents come from separate seeds, 500 to 539 and 900 to 939. For i = 0 both are
    // 20,000 bytes long, so the size alone would not show which one is on disk.
    std::string oldb = test::sample_bytes(20'000 + i * 97, 500 + i),
                newb = test::sample_bytes(20'000 + i * 89, 900 + i);
    write_file(d.root.path() / p, oldb);
    // Odd files travel in the shared block and even ones as objects of their own, so a kill can
    // land in either kind of download.
    if (i % 2)
      tree.add(p, newb, 0);
    else
      tree.add(p, newb);
    versions[p] = {crypto::sha256_hex(oldb), crypto::sha256_hex(newb)};
  }
  // Slow answers, so the kills land inside the download.
  d.publish(tree, [](const std::string&, Reply& r) {
    // 20,000 bytes at 4096 a piece take five pieces with a pause between them, which stretches the
    // download over the range of the kill delays.
    r.piece = 4096;
    r.pause = 2ms;
  });
  auto probe = d.run({"check", R"({"full":false})"});
  REQUIRE_CHECK(probe);

  // The fixed seed repeats the same delays on every run with the same standard library, so a
  // failing round can be run again.
  std::mt19937 rng(20240607);
  std::uniform_int_distribution<int> delay(30, 700);
  // The root is not reset between rounds: each driver starts from whatever the last kill left,
  // including partial downloads.
  for (int round = 0; round < 6; ++round) {
    int ms = delay(rng);
    SCOPED_TRACE("killed after " + std::to_string(ms) + " ms");
    {
      std::vector<std::string> argv{ZEV_LAUNCHER_CMD_TEST_PATH, "check", R"({"full":false})", "update", "{}"};
      ChildProcess child(argv, d.env());
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      // SIGKILL cannot be caught, so the driver gets no chance to tidy up. The wait after it makes
      // sure that the process is gone before its files are read.
      child.kill(SIGKILL);
      child.wait();
    }
    for (const auto& [p, hashes] : versions) {
      fs::path f = d.root.path() / p;
      // A path with no file is passed over here. The loop at the end of the test requires every
      // file to be there with its new bytes.
      if (!fs::exists(f)) continue;
      std::string h = crypto::sha256_hex(read_file(f));
      EXPECT_TRUE(h == hashes.first || h == hashes.second) << p;
    }
    // An entry must not get ahead of its file: a kill between the two may lose the entry but must
    // not leave one for bytes that are not in place.
    expect_cache_matches_disk(d.root.path());
  }

  auto a = d.run({"check", R"({"full":false})", "update", "{}", "check", R"({"full":false})"});
  ASSERT_GE(a.size(), 1u);
  // The first check may already find everything in place.
  const auto& last = a.back();
  ASSERT_TRUE(last.contains("ok")) << nlohmann::json(a);
  EXPECT_EQ(last["ok"]["state"], "ready");
  for (const auto& [p, hashes] : versions) EXPECT_EQ(crypto::sha256_hex(read_file(d.root.path() / p)), hashes.second);
}

// The manifest's compressed size of the object with these bytes.
uint64_t object_size(const PatchTree& tree, const std::string& bytes) {
  // The manifest lists objects by the hash of their plain bytes, so the lookup hashes the contents
  // and then takes z, the compressed size.
  const std::string h = crypto::sha256_hex(bytes);
  for (const auto& f : tree_manifest(tree).files)
    if (f.h == h) return f.z;
  // The ASSERT macros return without a value and cannot be used in a function that returns one.
  // The failure is recorded here and 0 is handed back.
  ADD_FAILURE() << "no object " << h;
  return 0;
}

TEST(HostileServer, ABodyLongerThanDeclaredStopsTheUpdateAtOnce) {
  struct Case {
    const char* name;
    std::function<void(Reply&)> lie;
    bool announced;  // the answer says so before any body byte
  };
  // Far more than could be sent within the time limit below, so a client that reads to the end
  // cannot pass.
  const uint64_t kTera = 1'000'000'000'000ull;
  const std::vector<Case> cases = {
      {"endless body, no length",
       [&](Reply& r) {
         r = Reply::bytes(kTera);
         r.framing = Reply::Framing::close;
       },
       false},
      {"endless chunked body",
       [&](Reply& r) {
         r = Reply::bytes(kTera);
         r.framing = Reply::Framing::chunked;
       },
       false},
      {"announced length too large", [&](Reply& r) { r.declared_length = kTera; }, true},
      {"endless body of the announced length", [&](Reply& r) { r = Reply::bytes(kTera); }, true},
  };
  // Each case waits out the object retries (9 s): they run side by side.
  std::vector<std::future<void>> runs;
  for (const Case& c : cases) {
    // c is taken by reference, which holds because cases outlives the runs: they are all collected
    // before the test returns. An ASSERT inside ends that one case and not the others.
    runs.push_back(std::async(std::launch::async, [&c] {
      SCOPED_TRACE(c.name);
      Driver d;
      PatchTree tree(build_test_key());
      tree.version = "3.0.0";
      tree.seq = 3;
      const std::string liar = test::sample_bytes(50'000, 7);
      tree.add("data/liar.bin", liar).add("data/honest.bin", test::sample_bytes(20'000, 8));
      const std::string h = crypto::sha256_hex(liar);
      d.publish(tree, [&](const std::string& path, Reply& r) {
        // The slash ties the match to the whole file name, so the other object and the manifest
        // are served truthfully.
        if (path.ends_with("/" + h)) c.lie(r);
      });
      auto t0 = std::chrono::steady_clock::now();
      auto a = d.run({"check", R"({"full":false})", "update", "{}"});
      ASSERT_EQ(a.size(), 2u);
      // Leaves room for the retries but not for reading the endless body, so the driver must give
      // up on its own.
      EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);
      ASSERT_TRUE(a[1].contains("err")) << a[1];
      EXPECT_EQ(a[1]["err"]["code"], "network");
      const std::string detail = a[1]["err"]["detail"];
      // The message reads "objeto <hash>: <got> bytes, esperado <z>". Cutting off the known head
      // and tail leaves the number of bytes received: from "objeto ab: 70 bytes, esperado 60" it
      // would be 70.
      const std::string head = "objeto " + h + ": ";
      const std::string tail = " bytes, esperado " + std::to_string(object_size(tree, liar));
      ASSERT_TRUE(detail.starts_with(head) && detail.ends_with(tail)) << detail;
      uint64_t got = std::stoull(detail.substr(head.size(), detail.size() - head.size() - tail.size()));
      // A wrong length in the header is refused before the body is read, so 0 bytes are reported.
      // Without one, the excess shows only once more than the listed size has come in.
      if (c.announced)
        EXPECT_EQ(got, 0u);
      else
        EXPECT_GT(got, object_size(tree, liar));
      EXPECT_FALSE(fs::exists(d.root.path() / "data/liar.bin"));
      expect_cache_matches_disk(d.root.path());

      // Once the server tells the truth the installation is completed.
      d.publish(tree);
      auto b = d.run({"check", R"({"full":false})", "update", "{}", "check", R"({"full":true})"});
      ASSERT_EQ(b.size(), 3u);
      EXPECT_EQ(b[2]["ok"]["state"], "ready") << b[2];
      EXPECT_EQ(read_file(d.root.path() / "data/liar.bin"), liar);
    }));
  }
  // get() waits for the case and throws again here whatever exception ended its thread.
  for (auto& r : runs) r.get();
}

// Polls until the site has seen a request whose path passes `pred`.
bool wait_for_request(const TestSite& site, const std::function<bool(const std::string&)>& pred) {
  // Waits up to 2000 times 10 ms, about 20 seconds. The whole request list is searched each time,
  // so a request made before the call counts as well.
  for (int i = 0; i < 2000; ++i) {
    for (const auto& r : site.requests())
      if (pred(r.path)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Two drivers on one installation: while the first checks or updates, the
// second answers "busy" at once and changes nothing; afterwards the
// installation is whole.
TEST(TwoProcesses, ASecondOnTheSameInstallationAnswersBusyAtOnce) {
  Driver d;
  PatchTree tree = tree_with_blocks_and_singles("6.0.0", 7);
  d.publish(tree, [](const std::string& path, Reply& r) {
    // The manifest is held back for 3 seconds, which keeps the first driver inside its check while
    // the second one is tried.
    if (path.ends_with("manifest.zev")) r.delay = 3000ms;
    if (path.find("/objects/") != std::string::npos) {
      r.piece = 2048;
      r.pause = 5ms;
    }
  });
  const auto busy =
      nlohmann::json::parse(R"({"code":"busy","detail":"já existe uma verificação ou atualização em andamento"})");
  ChildProcess first({ZEV_LAUNCHER_CMD_TEST_PATH, "check", R"({"full":false})", "update", "{}"}, d.env());

  // During the first one's check (its manifest is on the way).
  ASSERT_TRUE(wait_for_request(d.site, [](const std::string& p) { return p.ends_with("manifest.zev"); }));
  auto t0 = std::chrono::steady_clock::now();
  auto during_check = d.run({"check", R"({"full":false})", "update", "{}"});
  // Less than the 3 second delay of the manifest, so the second driver cannot have waited for the
  // first or fetched the manifest itself.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2800ms);
  ASSERT_EQ(during_check.size(), 2u);
  EXPECT_EQ(during_check[0]["err"], busy);
  EXPECT_EQ(during_check[1]["err"], busy);

  // During its update (objects on the way).
  ASSERT_TRUE(wait_for_request(d.site, [](const std::string& p) { return p.find("/objects/") != std::string::npos; }));
  // The slow object pieces keep the first driver's update going while this check is refused.
  auto during_update = d.run({"check", R"({"full":false})"});
  ASSERT_EQ(during_update.size(), 1u);
  EXPECT_EQ(during_update[0]["err"], busy);

  // The two answers are read in command order, the check's first and the update's second.
  auto a = first.out_line(60s), b = first.out_line(60s);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(nlohmann::json::parse(*a)["ok"]["state"], "install") << *a;
  EXPECT_EQ(nlohmann::json::parse(*b)["ok"]["state"], "ready") << *b;
  EXPECT_EQ(first.wait(60s), 0);

  auto after = d.run({"check", R"({"full":true})"});
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["ok"]["state"], "ready") << after[0];
  for (const auto& f : tree.files) EXPECT_EQ(read_file(d.root.path() / f.p), f.bytes) << f.p;
  expect_cache_matches_disk(d.root.path());
}

// The files under a folder, by relative path, with their bytes and modes.
std::map<std::string, std::pair<std::string, fs::perms>> snapshot(const fs::path& dir) {
  // Links to folders are not entered, while a link to a regular file is listed with its target's
  // bytes and mode. Folders are left out, so an empty one makes no difference between two
  // snapshots.
  std::map<std::string, std::pair<std::string, fs::perms>> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      out[fs::relative(e.path(), dir).string()] = {read_file(e.path()), fs::status(e.path()).permissions()};
  return out;
}

// A folder of the root that links out of it: the check refuses, naming the
// link, and nothing outside changes.
TEST(LinksUnderTheRoot, AFolderLinkingOutStopsTheCheckAndTouchesNothing) {
  Driver d;
  TempDir outside;
  write_file(outside.path() / "a.bin", "outside a");
  write_file(outside.path() / "old.bin", "outside old");
  fs::create_directory_symlink(outside.path(), d.root.path() / "data");
  PatchTree tree(build_test_key());
  tree.add("data/a.bin", "new a").add("data/new.bin", "new file").add("system/Game.exe", "game");
  // The removal also leads through the link, so a deletion that followed it would hit old.bin in
  // the outside folder.
  tree.removed = {"data/old.bin"};
  d.publish(tree);
  auto before = snapshot(outside.path());
  auto a = d.run({"check", R"({"full":false})", "update", "{}"});
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0]["err"]["code"], "bad-path") << a[0];
  EXPECT_EQ(a[0]["err"]["detail"],
            "caminho recusado no manifesto: data/a.bin (data é um link para fora da pasta do jogo)");
  // The refused check leaves nothing to work from, so the update that follows cannot go ahead
  // either.
  EXPECT_EQ(a[1]["err"]["detail"], "nada a atualizar: verifique de novo");
  EXPECT_EQ(snapshot(outside.path()), before);
  // The refusal covers the whole manifest: even system/, whose path has no link in it, is not
  // created.
  EXPECT_FALSE(fs::exists(d.root.path() / "system"));
}

// Links that stay inside the root are followed; a link at a game path is
// replaced by the file (its target keeps its bytes and mode), and one at a
// removed path is deleted itself.
TEST(LinksUnderTheRoot, InsideLinksAreFollowedAndLinksAtGamePathsReplaced) {
  Driver d;
  TempDir outside;
  write_file(outside.path() / "victim.bin", "victim");
  // An unusual mode, without write permission, so that a change of mode made through the link
  // would show in the snapshot.
  fs::permissions(outside.path() / "victim.bin", fs::perms::owner_read | fs::perms::group_read);
  write_file(outside.path() / "kept.bin", "kept");
  fs::create_directories(d.root.path() / "real");
  // The relative target is resolved from the link's own folder, so "data" leads to root/real and
  // stays inside.
  fs::create_directory_symlink("real", d.root.path() / "data");
  fs::create_directories(d.root.path() / "system");
  fs::create_symlink(outside.path() / "victim.bin", d.root.path() / "system/x.bin");
  fs::create_symlink(outside.path() / "kept.bin", d.root.path() / "system/gone.bin");
  // /dev/zero has no end, so a check that read or hashed through this link would not finish.
  fs::create_symlink("/dev/zero", d.root.path() / "system/seed.cfg");
  PatchTree tree(build_test_key());
  tree.add("data/a.bin", "inside a").add("system/x.bin", "new x").add("system/Game.exe", "game");
  tree.seed.push_back({"system/seed.cfg", "seed", std::nullopt, std::nullopt});
  tree.removed = {"system/gone.bin"};
  d.publish(tree);
  auto before = snapshot(outside.path());
  auto a = d.run({"check", R"({"full":false})", "update", "{}", "check", R"({"full":true})"});
  ASSERT_EQ(a.size(), 3u);
  ASSERT_TRUE(a[0].contains("ok")) << a[0];
  // Three listed files and the seed file make four. The removed path is not counted.
  EXPECT_EQ(a[0]["ok"]["files"], 4);
  EXPECT_EQ(a[1]["ok"]["state"], "ready") << a[1];
  EXPECT_EQ(a[2]["ok"]["state"], "ready") << a[2];
  EXPECT_EQ(a[2]["ok"]["files"], 0);
  EXPECT_EQ(snapshot(outside.path()), before);
  EXPECT_TRUE(fs::is_symlink(d.root.path() / "data"));
  EXPECT_EQ(read_file(d.root.path() / "real/a.bin"), "inside a");
  // symlink_status does not follow links, so this holds only if the link itself has been replaced
  // by a regular file.
  for (const char* p : {"system/x.bin", "system/seed.cfg"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d.root.path() / p))) << p;
  EXPECT_EQ(read_file(d.root.path() / "system/x.bin"), "new x");
  EXPECT_EQ(read_file(d.root.path() / "system/seed.cfg"), "seed");
  EXPECT_FALSE(fs::exists(fs::symlink_status(d.root.path() / "system/gone.bin")));
  expect_cache_matches_disk(d.root.path());
}

TEST(UpdateDriver, ARunningClientOfThisInstallationRefusesTheUpdateBeforeAnyFileChanges) {
  Driver d;
  PatchTree tree = tree_with_blocks_and_singles("5.0.0", 7);
  d.publish(tree);
  // This installation's client program, running: the fake client, started
  // as another launcher (or the player) would.
  const fs::path program = d.root.path() / "system" / "Game.exe";
  fs::create_directories(program.parent_path());
  // The fake client stands at a path the tree also lists with other bytes, so the update would
  // have to replace a program that is running.
  fs::copy_file(ZEV_FAKE_CLIENT_PATH, program);
  fs::permissions(program, fs::perms::owner_all);
  write_file(d.root.path() / "data/packed/0.pak", "old pak");
  // The client works in a folder outside the root, so that its record file does not turn up in the
  // snapshots.
  TempDir client_dir;
  auto client = std::make_unique<ChildProcess>(std::vector<std::string>{program.string()},
                                               std::vector<std::string>{"ZEV_JOGO=c1"}, client_dir.path());
  auto started = [&] { return fs::exists(client_dir.path() / "fake-record-c1-1.json"); };
  // The record shows that the client is really up. Without this wait the update could run before
  // there is a process to find.
  ASSERT_TRUE(eventually(started, 20s));

  auto checked = d.run({"check", R"({"full":false})"});
  REQUIRE_CHECK(checked);
  ASSERT_TRUE(checked[0].contains("ok")) << checked[0];
  // Taken after a first check, so that whatever a check itself writes under the root is already
  // there and a difference later can be laid to the update.
  const auto before = snapshot(d.root.path());

  auto a = d.run({"check", R"({"full":false})", "update", "{}"});
  ASSERT_EQ(a.size(), 2u);
  ASSERT_TRUE(a[1].contains("err")) << a[1];
  EXPECT_EQ(a[1]["err"]["code"], "in-use");
  EXPECT_NE(a[1]["err"]["detail"].get<std::string>().find(program.string()), std::string::npos) << a[1];
  // Nothing was downloaded, installed, deleted or recorded.
  EXPECT_EQ(snapshot(d.root.path()), before);
  // The snapshot holds files alone and would miss an empty folder, so the download folder is
  // looked for separately.
  EXPECT_FALSE(fs::exists(launcher_dir(d.root.path()) / "tmp"));

  // Once the client has ended, the same update goes through.
  client.reset();
  auto b = d.run({"check", R"({"full":false})", "update", "{}"});
  ASSERT_EQ(b.size(), 2u);
  ASSERT_TRUE(b[1].contains("ok")) << b[1];
  EXPECT_EQ(b[1]["ok"]["state"], "ready");
  for (const auto& f : tree.files) EXPECT_EQ(read_file(d.root.path() / f.p), f.bytes) << f.p;
}

}  // namespace
}  // namespace zev::test
