// The update command in process: hand-built plans against a patch tree on
// the loopback site, with the faults of the network and of the disk.
#include "patcher/update.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/crypto.hpp"
#include "core/helpers.hpp"
#include "patcher/cache.hpp"
#include "patcher/download.hpp"
#include "patcher/install.hpp"
#include "support/patch_site.hpp"
#include "support/request_log.hpp"
#include "support/test_state.hpp"

namespace zev::patcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Damage;
using test::FileOp;
using test::PatchTree;
using test::Reply;

// Points patchUrl at the same /live/ prefix that publish serves and object_path builds. The three
// must agree, or request counts would look at paths the update never asks for.
Config config_for(const test::TestSite& site) {
  Config c = test::test_config();
  c.patchUrl = site.url("/live/");
  return c;
}

// The order of the members matters: t is built from config_for(site), so site must be declared,
// and thus constructed, before it. Destruction runs the other way, so the state goes away before
// the site and the server folder it downloads from.
struct UpdateFixture {
  test::TestSite site;
  test::TempDir server;
  test::TestState t{config_for(site)};

  // Tests that replace the reply of one object call site.on after this, so that the special reply
  // is set over a tree that is already being served.
  void publish(const PatchTree& tree, Damage d = Damage::None) {
    tree.write(server.path(), d);
    test::serve_dir(site, server.path(), "/live/");
  }
  // Puts the plan where the update command looks for it. A failed ASSERT here only returns from
  // this helper, so the test itself carries on without a plan.
  void leave_plan(std::shared_ptr<UpdatePlan> plan) {
    ASSERT_TRUE(t.state->update_shared.plan.try_lock_and([&](auto& slot) { slot = std::move(plan); }));
  }
  // Success and failure both come back as one JSON object, so a test reads state fields or code
  // and detail from the same value. A refused call is recorded as a test failure, yet its body is
  // still parsed.
  nlohmann::json update() {
    std::optional<zev::Reply> r = t.call("update", "{}");
    EXPECT_TRUE(r);
    if (!r) return nullptr;
    EXPECT_NE(r->kind, zev::Reply::Kind::Refused) << r->body;
    auto j = nlohmann::json::parse(r->body);
    // The command does not send this field; it is added here from the kind of the reply.
    j["ok"] = r->kind == zev::Reply::Kind::Ok;
    return j;
  }
  const fs::path& root() const { return t.dir.path(); }
  fs::path launcher() const { return launcher_dir(root()); }
  // Takes the plain content, not the compressed object: the name is the SHA-256 of the unpacked
  // bytes. A hash that starts with ab12 gives /live/objects/ab/ab12 and so on, the first two hex
  // digits serving as the folder.
  std::string object_path(const std::string& content) const {
    auto h = crypto::sha256_hex(content);
    return "/live/objects/" + h.substr(0, 2) + "/" + h;
  }
  // The last "download" event.
  nlohmann::json last_download_event() const {
    // Stays null when no download event was sent. Each match overwrites the one before, so the
    // final totals win, and the closing event with phase "finish" is passed over.
    nlohmann::json last;
    for (const auto& e : t.app->events()) {
      auto p = nlohmann::json::parse(e.payload);
      if (p["phase"] == "download") last = p;
    }
    return last;
  }
};

// Every cache entry describes the file on disk.
void expect_cache_matches_disk(const fs::path& root) {
  // Reads the cache back from its file, so this checks what was really saved. Only recorded
  // entries are compared: a file missing from the cache goes unnoticed, and tests that care also
  // check the cache's size or contents.
  Cache cache = load_cache(platform::real_files(), launcher_dir(root) / kCacheFile);
  for (const auto& [p, e] : cache) {
    SCOPED_TRACE(p);
    fs::path f = root / p;
    ASSERT_TRUE(fs::exists(f));
    auto sm = file_size_and_mtime(platform::real_files(), f);
    ASSERT_TRUE(sm);
    EXPECT_EQ(sm->first, e.s);
    EXPECT_EQ(sm->second, e.m);
    EXPECT_EQ(crypto::sha256_hex(test::read_file(f)), e.h);
  }
}

// No sibling was left anywhere under the root.
void expect_no_siblings(const fs::path& root) {
  // extension() starts at the last dot, so a.bin.zevnew is caught as well as 200.zevnew.
  for (const auto& e : fs::recursive_directory_iterator(root)) EXPECT_NE(e.path().extension(), ".zevnew") << e.path();
}

// ---------------------------------------------------------------- layout

FileEntry entry(std::string p, std::string h, uint64_t z, std::optional<BlockRef> b = std::nullopt) {
  FileEntry e;
  e.p = std::move(p);
  // The unpacked size is made to differ from the packed size z, so a layout that counted s by
  // mistake would give wrong totals below.
  e.s = z * 2;
  e.h = std::move(h);
  e.z = z;
  e.b = b;
  return e;
}

TEST(LayoutDownloads, WholeBlockRuleAndGrouping) {
  struct Case {
    const char* name;
    uint64_t wanted_z;  // of one object in block 0 (z 100)
    bool whole;
  };
  // The rule is tested at its edge: 50 of 100 packed bytes is half and takes the whole block, 49
  // does not, and its object is fetched singly.
  for (const Case& c : {Case{"exactly half", 50, true}, Case{"one byte less", 49, false}, Case{"all", 100, true}}) {
    SCOPED_TRACE(c.name);
    std::vector<Bloco> blocos{{"b0", 100}};
    // The entry "s" has no block reference and is a single in each case, which is why singles is 1
    // with a whole block and 2 without.
    auto l = layout_downloads({entry("a", "h1", c.wanted_z, BlockRef{0, 0}), entry("s", "h2", 7)}, blocos);
    EXPECT_EQ(l.blocks.size(), c.whole ? 1u : 0u);
    EXPECT_EQ(l.singles.size(), c.whole ? 1u : 2u);
    // A whole block counts in full even when only part of it is wanted: 100 + 7 = 107 for the
    // first case. Fetched singly, only the object counts: 49 + 7 = 56.
    EXPECT_EQ(l.base_total, (c.whole ? 100 : c.wanted_z) + 7);
    EXPECT_EQ(l.files_total, 2u);
  }
  {
    // 200 small objects make a big block whole; 199 do not.
    for (std::size_t n : {199u, 200u}) {
      // Each object has one packed byte, so even 200 of them are far below half of 1,000,000. Only
      // the number of objects can make the block whole here.
      std::vector<FileEntry> es;
      for (std::size_t i = 0; i < n; ++i) {
        std::string id = std::to_string(i);
        es.push_back(entry(std::string("f").append(id), std::string("h").append(id), 1, BlockRef{0, i}));
      }
      auto l = layout_downloads(es, {{"big", 1'000'000}});
      EXPECT_EQ(l.blocks.size(), n == 200 ? 1u : 0u) << n;
    }
  }
  {
    // Same hash: one group in first-occurrence order; the first entry with
    // a reference decides; a reference past the blocks makes a single.
    std::vector<FileEntry> es{entry("x1", "hx", 10), entry("y", "hy", 10, BlockRef{5, 0}),
                              entry("x2", "hx", 10, BlockRef{0, 3}), entry("z", "hz", 10, BlockRef{1, 0})};
    // x1 has no reference, so x2 places the shared hash in block 0 at offset 3, and 10 of its 10
    // bytes make it whole. y names block 5 of only two, and z wants 10 of 1000 bytes, so both
    // become singles.
    auto l = layout_downloads(es, {{"b0", 10}, {"b1", 1000}});
    ASSERT_EQ(l.blocks.size(), 1u);
    EXPECT_EQ(l.blocks[0].index, 0u);
    ASSERT_EQ(l.blocks[0].groups.size(), 1u);
    EXPECT_EQ(l.blocks[0].groups[0].offset, 3u);
    EXPECT_EQ(l.blocks[0].groups[0].group.entries.size(), 2u);
    std::vector<std::string> singles;
    for (const auto& g : l.singles) singles.push_back(g.h);
    EXPECT_EQ(singles, (std::vector<std::string>{"hy", "hz"}));
    // Counts entries, not groups: four files although there are only three hashes.
    EXPECT_EQ(l.files_total, 4u);
  }
}

// ---------------------------------------------------------------- installing

PatchTree mixed_tree(const test::KeyPair& key) {
  // Builds one tree with every kind of delivery the update has to mix: objects in blocks, singles,
  // duplicates of both kinds, an empty file and a seed.
  PatchTree tree(key);
  tree.blocks = 2;
  tree.version = "2.0.0";
  tree.seq = 7;
  for (int i = 0; i < 6; ++i)
    tree.add("data/b0/" + std::to_string(i) + ".bin", test::sample_bytes(20'000 + i * 1000, i), 0);
  // The only object of its block, so wanting it means wanting the whole block.
  tree.add("data/b1/only.bin", test::sample_bytes(30'000, 50), 1);
  tree.add("single/a.bin", test::sample_bytes(400'000, 60));
  // An empty file must still be installed and counted, though it has no content to write.
  tree.add("single/empty.bin", "");
  // Equal length and equal seed give equal bytes, so two paths share one object that lies in no
  // block.
  tree.add("copy/one.bin", test::sample_bytes(5000, 70)).add("copy/two.bin", test::sample_bytes(5000, 70));
  tree.add("data/b0/dup.bin", test::sample_bytes(20'000, 0), 0);  // same object as data/b0/0.bin
  tree.seed.push_back({"user/seed.cfg", "seed contents", std::nullopt, std::nullopt});
  return tree;
}

// Looks only at the files the tree lists. Seeds and leftovers need checks of their own.
void expect_installed(const fs::path& root, const PatchTree& tree) {
  for (const auto& f : tree.files) EXPECT_EQ(test::read_file(root / f.p), f.bytes) << f.p;
}

TEST(Update, InstallsBlocksSinglesCopiesAndSeeds) {
  UpdateFixture f;
  auto key = test::KeyPair::generate();
  PatchTree tree = mixed_tree(key);
  f.publish(tree);
  f.leave_plan(test::install_plan(tree));
  auto r = f.update();
  ASSERT_TRUE(r["ok"]) << r;
  EXPECT_EQ(r["state"], "ready");
  EXPECT_EQ(r["localVersion"], "2.0.0");
  EXPECT_EQ(r["remoteVersion"], "2.0.0");
  // The reply describes the state after the update, so nothing is left to fetch or to write.
  EXPECT_EQ(r["files"], 0);
  EXPECT_EQ(r["writeBytes"], 0);
  EXPECT_EQ(r["folderNotEmpty"], false);
  uint64_t client = 0;
  // Sums unpacked sizes per path: duplicates count each time, and seeds are not part of
  // clientBytes.
  for (const auto& file : tree.files) client += file.bytes.size();
  EXPECT_EQ(r["clientBytes"], client);

  expect_installed(f.root(), tree);
  EXPECT_EQ(test::read_file(f.root() / "user/seed.cfg"), "seed contents");
  // Block 0 and its duplicate come in one block download; block 1 is whole
  // too; the copies' object is fetched once.
  auto manifest = test::tree_manifest(tree);
  EXPECT_EQ(f.site.count("/live/objects/blocos/" + manifest.blocos[0].h), 1u);
  EXPECT_EQ(f.site.count("/live/objects/blocos/" + manifest.blocos[1].h), 1u);
  // The first object came inside block 0, so its own address must never have been asked for.
  EXPECT_EQ(f.site.count(f.object_path(tree.files[0].bytes)), 0u);
  EXPECT_EQ(f.site.count(f.object_path(test::sample_bytes(5000, 70))), 1u);

  Cache cache = load_cache(platform::real_files(), f.launcher() / kCacheFile);
  EXPECT_EQ(cache.size(), tree.files.size());  // seeds are not recorded
  EXPECT_FALSE(cache.contains("user/seed.cfg"));
  expect_cache_matches_disk(f.root());
  // Version 2.0.0 and sequence 7 are the values mixed_tree puts into the manifest.
  EXPECT_EQ(load_local_state(platform::real_files(), f.launcher() / kStateFile), (LocalState{"2.0.0", 7, true}));
  // The folder of downloaded objects is removed after a success; after a failed placement the
  // object stays there, as later tests check.
  EXPECT_FALSE(fs::exists(f.launcher() / "tmp"));

  auto events = f.t.app->events();
  ASSERT_FALSE(events.empty());
  // Compared as text, so the order of the fields and the form of the numbers are fixed too, not
  // only their values.
  EXPECT_EQ(events.back().payload,
            R"({"phase":"finish","done":1,"total":1,"filesDone":0,"filesTotal":0,"speed":0.0,"eta":null})");
  auto last = f.last_download_event();
  // The extra one is the seed: 12 files in the tree plus 1 seed make 13. Seeds count towards
  // progress although the cache leaves them out.
  EXPECT_EQ(last["filesDone"], tree.files.size() + 1);
  EXPECT_EQ(last["filesTotal"], tree.files.size() + 1);
  EXPECT_EQ(last["done"], last["total"]);

  // The plan was taken: a second update has nothing to do.
  auto again = f.update();
  EXPECT_FALSE(again["ok"]);
  EXPECT_EQ(again["code"], "io");
  EXPECT_EQ(again["detail"], "nada a atualizar: verifique de novo");
}

TEST(Update, BlocksAndObjectsCarryNoTimeOutOfTheirOwn) {
  // A large object on a slow line may take any time; only the read time-out
  // (nothing received for a while) ends it.
  UpdateFixture f;
  test::RequestLog log;
  // Must be attached before the update runs, or its requests would not be in the log.
  log.watch(*f.t.state);
  auto key = test::KeyPair::generate();
  PatchTree tree = mixed_tree(key);
  f.publish(tree);
  f.leave_plan(test::install_plan(tree));
  auto r = f.update();
  ASSERT_TRUE(r["ok"]) << r;
  std::size_t blocks = 0, singles = 0;
  for (const auto& req : log.requests()) {
    SCOPED_TRACE(req.url);
    std::string path = test::url_path(req.url);
    // The plan already holds the manifest, so the update asks for nothing but blocks and objects.
    ASSERT_TRUE(path.starts_with("/live/objects/"));
    (path.starts_with("/live/objects/blocos/") ? blocks : singles) += 1;
    EXPECT_EQ(req.timeout, std::nullopt);
  }
  EXPECT_EQ(blocks, 2u);
  EXPECT_GT(singles, 0u);
}

TEST(Update, CorruptBlockFallsBackToSingleObjects) {
  UpdateFixture f;
  auto key = test::KeyPair::generate();
  PatchTree tree(key);
  tree.blocks = 1;
  for (int i = 0; i < 4; ++i) tree.add("b/" + std::to_string(i), test::sample_bytes(50'000, 10 + i), 0);
  // Only the block is damaged on the server; the same objects served singly are intact, which lets
  // the fallback succeed.
  f.publish(tree, Damage::CorruptBlock);
  auto plan = test::install_plan(tree);
  uint64_t objects = 0;
  // Adds up the packed sizes of the four objects, which is what the progress total must become
  // once the block is given up.
  for (const auto& e : plan->manifest.files) objects += e.z;
  f.leave_plan(plan);
  auto r = f.update();
  ASSERT_TRUE(r["ok"]) << r;
  expect_installed(f.root(), tree);
  for (const auto& file : tree.files) EXPECT_EQ(f.site.count(f.object_path(file.bytes)), 1u);
  // The total now counts the objects singly, and the block's bytes left
  // bytes done.
  auto last = f.last_download_event();
  EXPECT_EQ(last["total"], objects);
  EXPECT_EQ(last["done"], objects);
}

TEST(Update, CorruptObjectInsideAGoodBlockIsFetchedAlone) {
  UpdateFixture f;
  auto key = test::KeyPair::generate();
  PatchTree tree(key);
  tree.blocks = 1;
  for (int i = 0; i < 3; ++i) tree.add("b/" + std::to_string(i), test::sample_bytes(30'000, 20 + i), 0);
  f.publish(tree);
  auto plan = test::install_plan(tree);
  // The manifest says the second object sits elsewhere in the block.
  plan->manifest.files[1].b->offset += 1;
  // Read before the plan is handed over, since the update takes it from the slot.
  const uint64_t block_z = plan->manifest.blocos[0].z, moved_z = plan->manifest.files[1].z;
  f.leave_plan(plan);
  auto r = f.update();
  ASSERT_TRUE(r["ok"]) << r;
  expect_installed(f.root(), tree);
  EXPECT_EQ(f.site.count(f.object_path(tree.files[1].bytes)), 1u);
  EXPECT_EQ(f.site.count(f.object_path(tree.files[0].bytes)), 0u);
  auto last = f.last_download_event();
  // Unlike a corrupt block, a good one keeps its bytes in the count, and the object fetched again
  // is added on top of both done and total.
  EXPECT_EQ(last["total"], block_z + moved_z);
  EXPECT_EQ(last["done"], block_z + moved_z);
}

TEST(Update, ManyObjectsOfABlockInstallTogetherAndOnlyTheBadOnesComeBack) {
  UpdateFixture f;
  auto key = test::KeyPair::generate();
  PatchTree tree(key);
  tree.blocks = 1;
  // Length and seed both change with i, so no two objects share a hash and each can be counted by
  // its own path.
  for (int i = 0; i < 40; ++i) tree.add("m/" + std::to_string(i), test::sample_bytes(3'000 + i, 60 + i), 0);
  f.publish(tree);
  auto plan = test::install_plan(tree);
  // Two bad ranges far apart show that a failure affects neither its neighbours nor the other
  // objects of the block.
  plan->manifest.files[7].b->offset += 1;
  plan->manifest.files[31].b->offset += 1;
  f.leave_plan(plan);
  auto r = f.update();
  ASSERT_TRUE(r["ok"]) << r;
  expect_installed(f.root(), tree);
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(f.site.count(f.object_path(tree.files[i].bytes)), (i == 7 || i == 31) ? 1u : 0u) << i;
}

TEST(Update, BlockObjectsAreWrittenFlushedAndPlacedInBatchesAndFailuresComeBackAlone) {
  // Several batches per thread; an object whose write or flush fails, or
  // whose range is wrong, leaves no sibling behind and is fetched alone.
  UpdateFixture f;
  auto key = test::KeyPair::generate();
  PatchTree tree(key);
  tree.blocks = 1;
  for (int i = 0; i < 600; ++i) tree.add("b/" + std::to_string(i), test::sample_bytes(200 + i, i), 0);
  f.publish(tree);
  auto plan = test::install_plan(tree);
  plan->manifest.files[5].b->offset += 1;
  f.leave_plan(plan);
  // The sibling of b/200 is b/200.zevnew, and the fault is matched by that name. It strikes once,
  // so the second attempt, from the object fetched alone, goes through.
  f.t.files.fail_name(FileOp::Flush, "200.zevnew", EIO, 1);
  f.t.files.fail_name(FileOp::Write, "550.zevnew", ENOSPC, 1);
  auto r = f.update();
  ASSERT_TRUE(r["ok"]) << r;
  expect_installed(f.root(), tree);
  expect_cache_matches_disk(f.root());
  for (int i = 0; i < 600; ++i)
    EXPECT_EQ(f.site.count(f.object_path(tree.files[i].bytes)), (i == 5 || i == 200 || i == 550) ? 1u : 0u) << i;
  expect_no_siblings(f.root());
  // The three objects that needed a second attempt are counted once each, not twice.
  EXPECT_EQ(f.last_download_event()["filesDone"], 600);
}

// Small single objects over a site that keeps its connections open: a few
// connections carry them all, and they are placed in batches; a flush that
// fails in a batch ends the update with its error and leaves no sibling,
// and the cache holds exactly what was placed.
TEST(Update, ManySmallSinglesShareConnectionsAndArePlacedInBatches) {
  for (bool fault : {false, true}) {
    SCOPED_TRACE(fault);
    UpdateFixture f;
    // Without open connections each request would need one of its own, and the limit checked below
    // could not hold for 400 objects.
    f.site.keep_alive(true);
    auto key = test::KeyPair::generate();
    PatchTree tree(key);
    for (int i = 0; i < 400; ++i) tree.add("s/" + std::to_string(i), test::sample_bytes(300 + i, i));
    f.publish(tree);
    f.leave_plan(test::install_plan(tree));
    // The same fault that a block object survives is final here: a single has no other source to
    // fall back to, so the update ends with code io.
    if (fault) f.t.files.fail_name(FileOp::Flush, "250.zevnew", EIO, 1);
    auto r = f.update();
    // Runs in both passes, since after a failed batch the cache must not list files that never
    // reached their place.
    expect_cache_matches_disk(f.root());
    expect_no_siblings(f.root());
    // The number of connections is bounded by how many singles may be in flight, not by the number
    // of objects.
    EXPECT_LE(f.site.connections(), kSinglesInFlight);
    if (!fault) {
      ASSERT_TRUE(r["ok"]) << r;
      expect_installed(f.root(), tree);
      EXPECT_EQ(f.last_download_event()["filesDone"], 400);
    } else {
      EXPECT_FALSE(r["ok"]) << r;
      EXPECT_EQ(r["code"], "io") << r;
      EXPECT_FALSE(fs::exists(f.root() / "s/250"));
    }
  }
}

// An object of several zstd frames, as other packers cut large files.
std::string framed(const std::string& bytes, std::size_t frames) {
  std::string out;
  // Rounding up keeps the number of pieces from passing frames. For 10,000 bytes and 3 frames the
  // step is 3334, giving pieces of 3334, 3334 and 3332 bytes. Zstd frames laid end to end decode
  // to the joined content.
  const std::size_t step = bytes.size() / frames + 1;
  for (std::size_t at = 0; at < bytes.size(); at += step) out += PatchTree::compress(bytes.substr(at, step));
  return out;
}

// Objects below and above the size that is decoded while it downloads.
constexpr std::size_t kDecodedAfter = 600'000;
constexpr std::size_t kDecodedAlong = 6 << 20;

TEST(Update, ServerResetMidObjectIsRetried) {
  for (std::size_t size : {kDecodedAfter, kDecodedAlong}) {
    SCOPED_TRACE(size);
    UpdateFixture f;
    auto key = test::KeyPair::generate();
    PatchTree tree(key);
    tree.add("big.bin", test::sample_bytes(size, 3));
    f.publish(tree);
    std::string obj = PatchTree::compress(tree.files[0].bytes);
    Reply cut = Reply::ok(obj);
    // Past the decoder's buffers: the first attempts' decoding has written
    // part of the file, which the next attempt starts over.
    cut.reset_after = obj.size() / 2;
    // Replies are used in order: two cut off halfway, then a whole one, hence the three requests
    // expected below.
    f.site.on(f.object_path(tree.files[0].bytes), {cut, cut, Reply::ok(obj)});
    f.leave_plan(test::install_plan(tree));
    auto r = f.update();
    ASSERT_TRUE(r["ok"]) << r;
    expect_installed(f.root(), tree);
    // Size and hash must fit the final file, so nothing written by the broken attempts may remain
    // in it.
    expect_cache_matches_disk(f.root());
    EXPECT_EQ(f.site.count(f.object_path(tree.files[0].bytes)), 3u);
    expect_no_siblings(f.root());
  }
}

TEST(Update, LargeObjectOfSeveralFramesIsDecodedAlongAndCopied) {
  UpdateFixture f;
  auto key = test::KeyPair::generate();
  PatchTree tree(key);
  const std::string bytes = test::sample_bytes(kDecodedAlong + 12'345, 5);
  tree.add("data/large.pak", bytes).add("copy/large.pak", bytes).add("small.bin", test::sample_bytes(3000, 6));
  // One destination replaces an old file and the other is new, so the decoded object has to serve
  // both cases.
  test::write_file(f.root() / "data/large.pak", "old large");
  f.publish(tree);
  const std::string obj = framed(bytes, 5);
  f.site.on(f.object_path(bytes), Reply::ok(obj));
  auto plan = test::install_plan(tree);
  // Cutting the content into five frames changes the packed length. Both entries with this hash
  // must carry the new length, or the body would be refused as having the wrong size.
  for (auto& e : plan->manifest.files)
    if (e.h == crypto::sha256_hex(bytes)) e.z = obj.size();
  f.leave_plan(plan);
  auto r = f.update();
  ASSERT_TRUE(r["ok"]) << r;
  expect_installed(f.root(), tree);
  Cache cache = load_cache(platform::real_files(), f.launcher() / kCacheFile);
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache["copy/large.pak"].h, crypto::sha256_hex(bytes));
  expect_cache_matches_disk(f.root());
  // Two paths, one hash, one download: the second file comes from the same object.
  EXPECT_EQ(f.site.count(f.object_path(bytes)), 1u);
  expect_no_siblings(f.root());
  auto last = f.last_download_event();
  EXPECT_EQ(last["filesDone"], 3);
  EXPECT_EQ(last["done"], last["total"]);
}

TEST(Update, DownloadFailuresAnswerTheirTextAndKeepTheRest) {
  const std::string mismatch = "arquivo baixado não confere com a lista (corrompido no caminho)";
  struct Case {
    const char* name;
    std::size_t cut;     // the server sends this many bytes too few
    bool corrupt;        // a frame past the first is damaged, the length kept
    int s_change;        // the plan lists another size for the file
    std::string code;    // empty: "network"
    std::string detail;  // empty: the wrong-length text, or (corrupt) the decoder's
  };
  const Case cases[] = {
      {"wrong length", 10, false, 0, "", ""},
      {"one byte short", 1, false, 0, "", ""},
      {"larger than listed", 0, false, -1, "", "arquivo baixado maior que o esperado"},
      {"smaller than listed", 0, false, +1, "", mismatch},
      {"corrupt stream of the right length", 0, true, 0, "io", ""},
  };
  // Each fault is tried on an object decoded after its download and on one decoded along with it;
  // both ways must give the same answer and leave the same files.
  for (std::size_t size : {std::size_t{10'000}, kDecodedAlong}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size));
      UpdateFixture f;
      auto key = test::KeyPair::generate();
      PatchTree tree(key);
      tree.add("good/1.bin", test::sample_bytes(10'000, 1)).add("bad.bin", test::sample_bytes(size, 2));
      test::write_file(f.root() / "bad.bin", "old version");
      f.publish(tree);
      const std::string& bad_bytes = tree.files[1].bytes;
      std::string obj = framed(bad_bytes, 3);
      // The index is the packed length of the first piece, cut with the same step as in framed, so
      // it hits the first byte of the second frame. The first frame decodes well before the error,
      // and the length check cannot notice anything.
      if (c.corrupt) obj[PatchTree::compress(bad_bytes.substr(0, bad_bytes.size() / 3 + 1)).size()] ^= 0x55;
      f.site.on(f.object_path(bad_bytes), Reply::ok(obj.substr(0, obj.size() - c.cut)));
      auto plan = test::install_plan(tree);
      // The plan lists the full length even when the server sends less, so a cut of 10 shows up as
      // z - 10 bytes received against z expected.
      plan->manifest.files[1].z = obj.size();
      // Goes through a signed type so that -1 works: a file of 10,000 bytes is then listed with
      // 9,999.
      plan->manifest.files[1].s = static_cast<uint64_t>(static_cast<int64_t>(plan->manifest.files[1].s) + c.s_change);
      const FileEntry bad = plan->manifest.files[1];
      f.leave_plan(plan);
      auto r = f.update();
      EXPECT_FALSE(r["ok"]);
      EXPECT_EQ(r["code"], c.code.empty() ? "network" : c.code);
      std::string want = c.detail;
      if (c.cut)
        want = "objeto " + bad.h + ": " + std::to_string(bad.z - c.cut) + " bytes, esperado " + std::to_string(bad.z);
      if (c.corrupt) {
        // What decoding the downloaded file says.
        test::TempDir scratch;
        // The expected text comes from decoding the same bytes from memory in a scratch folder, so
        // the test does not depend on the decoder's exact wording.
        auto st = unpack_object_bytes(obj, scratch.path() / "x", bad.s, bad.h.str());
        ASSERT_FALSE(st);
        want = st.error().detail;
        // That text would mean input that ended too early, whereas this body is complete and
        // damaged in the middle.
        EXPECT_NE(want, "incomplete frame");
      }
      EXPECT_EQ(r["detail"], want);
      // Only a body of the wrong length is fetched again; a body that came
      // whole but does not decode stays in the download folder.
      EXPECT_EQ(f.site.count(f.object_path(bad_bytes)), c.cut ? 4u : 1u);
      if (!c.cut) {
        EXPECT_EQ(test::read_file(f.launcher() / "tmp" / (bad.h + ".zst")), obj);
      }
      EXPECT_EQ(test::read_file(f.root() / "bad.bin"), "old version");
      expect_no_siblings(f.root());
      // The state file records a finished version, so a failed update must not write it. The cache
      // is written all the same and lists only what is truly in place.
      EXPECT_FALSE(fs::exists(f.launcher() / kStateFile));
      EXPECT_TRUE(fs::exists(f.launcher() / kCacheFile));
      EXPECT_FALSE(load_cache(platform::real_files(), f.launcher() / kCacheFile).contains("bad.bin"));
      expect_cache_matches_disk(f.root());
    }
  }
}

TEST(Update, DestinationInUseIsRetriedThenMovedAside) {
  UpdateFixture f;
  auto key = test::KeyPair::generate();
  PatchTree tree(key);
  tree.add("system/Game.exe", test::sample_bytes(8000, 9));
  test::write_file(f.root() / "system/Game.exe", "old");
  f.publish(tree);
  // In use for the first try and the 4 retries; the swap then succeeds.
  f.t.files.fail_name(FileOp::Rename, "Game.exe", EBUSY, 5);
  f.leave_plan(test::install_plan(tree));
  auto t0 = f.t.clock.now();
  auto r = f.update();
  ASSERT_TRUE(r["ok"]) << r;
  // The waits between tries run on the clock of the test state, so four retries must move it on by
  // at least four waits.
  EXPECT_GE(f.t.clock.now() - t0, 4 * kRenameRetryWait);
  expect_installed(f.root(), tree);
  EXPECT_FALSE(fs::exists(f.root() / "system/Game.exe.zevold"));
  EXPECT_FALSE(fs::exists(f.root() / "system/Game.exe.zevnew"));
}

TEST(Update, FileFaultsGiveTheirCodes) {
  struct Case {
    const char* name;
    std::function<void(test::FaultyFiles&)> inject;
    std::string code;
    bool detail_names_path;
  };
  // Faults given without a count last for the whole case. The six refusals in the second case are
  // the first try, the four retries and the swap after the old file was moved aside.
  const Case cases[] = {
      {"held open and cannot be moved aside",
       [](test::FaultyFiles& ff) {
         ff.fail_name(FileOp::Rename, "Game.exe", EBUSY);
         ff.fail_name(FileOp::Rename, "Game.exe.zevold", EACCES);
       },
       "in-use", true},
      {"held open, moved aside, still refused",
       [](test::FaultyFiles& ff) { ff.fail_name(FileOp::Rename, "Game.exe", EACCES, 6); }, "in-use", true},
      {"refused and the folder is not writable",
       [](test::FaultyFiles& ff) {
         // The renames fail just as in the first case. The write probe makes the difference: when
         // it fails too, the folder is to blame and the code is disk instead of in-use.
         ff.fail_name(FileOp::Rename, "Game.exe", EACCES);
         ff.fail_name(FileOp::Rename, "Game.exe.zevold", EACCES);
         ff.fail_name(FileOp::OpenWrite, std::string(kWriteProbe), EACCES);
       },
       "disk", true},
      {"full disk",
       [](test::FaultyFiles& ff) {
         // Matches each sibling, whatever its file is called, so no attempt to write the new
         // content can succeed.
         ff.fail(
             FileOp::Write, [](const fs::path& p) { return p.extension() == ".zevnew"; }, ENOSPC);
       },
       "space", false},
      // Found before the download of a large object too, yet answered
      // after it, as for any other.
      {"the folder cannot be made",
       [](test::FaultyFiles& ff) {
         ff.fail(
             FileOp::CreateDirs, [](const fs::path& p) { return p.filename() == "system"; }, EACCES);
       },
       "disk", false},
  };
  for (std::size_t size : {std::size_t{8000}, kDecodedAlong}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size));
      UpdateFixture f;
      auto key = test::KeyPair::generate();
      PatchTree tree(key);
      tree.add("system/Game.exe", test::sample_bytes(size, 9));
      test::write_file(f.root() / "system/Game.exe", "old");
      f.publish(tree);
      c.inject(f.t.files);
      f.leave_plan(test::install_plan(tree));
      auto r = f.update();
      EXPECT_FALSE(r["ok"]);
      EXPECT_EQ(r["code"], c.code);
      if (c.detail_names_path) {
        std::string d = r["detail"];
        // rfind with position 0 only matches at the start, so this demands that the detail begin
        // with the path and an opening bracket.
        EXPECT_EQ(d.rfind(path_text(f.root() / "system/Game.exe") + " (", 0), 0u) << d;
      }
      // A fault of the disk is no reason to download again: the object was fetched once and stays
      // in the download folder.
      EXPECT_EQ(f.site.count(f.object_path(tree.files[0].bytes)), 1u);
      EXPECT_TRUE(fs::exists(f.launcher() / "tmp" / (crypto::sha256_hex(tree.files[0].bytes) + ".zst")));
      // Also holds where the old file had already been moved aside: when the swap is still
      // refused, it has to come back under its own name.
      EXPECT_EQ(test::read_file(f.root() / "system/Game.exe"), "old");
      EXPECT_FALSE(fs::exists(f.root() / "system/Game.exe.zevnew"));
      EXPECT_FALSE(fs::exists(f.root() / "system" / kWriteProbe));
    }
  }
}

TEST(Update, RefusalsBeforeAnyDownload) {
  {
    UpdateFixture f;
    auto r = f.update();
    EXPECT_EQ(r["detail"], "nada a atualizar: verifique de novo");
  }
  {
    UpdateFixture f;
    // Set by hand to stand for another check or update in progress.
    f.t.state->update_shared.busy.store(true);
    f.leave_plan(std::make_shared<UpdatePlan>());
    auto r = f.update();
    EXPECT_EQ(r["code"], "busy");
    EXPECT_EQ(r["detail"], "já existe uma verificação ou atualização em andamento");
    f.t.state->update_shared.busy.store(false);
  }
  {
    UpdateFixture f;
    auto plan = std::make_shared<UpdatePlan>();
    // 2^62 bytes are far more than a disk has free, so the space check must refuse. The message
    // adds kFreeSpaceMargin to the plan's bytes.
    plan->write_bytes = uint64_t{1} << 62;
    f.leave_plan(plan);
    auto r = f.update();
    EXPECT_EQ(r["code"], "space");
    std::string d = r["detail"];
    EXPECT_NE(d.find(" livres, " + std::to_string(plan->write_bytes + kFreeSpaceMargin) + " necessários"),
              std::string::npos)
        << d;
    EXPECT_TRUE(f.site.requests().empty());
    // The plan is gone even so.
    EXPECT_EQ(f.update()["detail"], "nada a atualizar: verifique de novo");
  }
}

TEST(Update, NothingToDownloadStillDeletesAndRecords) {
  UpdateFixture f;
  test::write_file(f.root() / "old.dat", "x");
  fs::create_directories(f.root() / "gone-folder");
  test::write_file(f.root() / "keep.bin", "k");
  auto plan = std::make_shared<UpdatePlan>();
  plan->manifest.version = "3.1";
  plan->manifest.seq = 9;
  plan->manifest.files.push_back(entry("keep.bin", crypto::sha256_hex("k"), 1));
  // Lists a file and a folder. The file goes, while the folder is still there afterwards.
  plan->deletions = {f.root() / "old.dat", f.root() / "gone-folder"};
  // The time 5 is invented and does not fit the file on disk, so this test checks the names in the
  // cache and not the match with the disk.
  plan->cache["keep.bin"] = CacheEntry{1, 5, crypto::sha256_hex("k")};
  // Not in the manifest, so the saved cache must drop it, leaving one entry.
  plan->cache["stale.bin"] = CacheEntry{1, 5, "x"};
  f.leave_plan(plan);
  auto r = f.update();
  ASSERT_TRUE(r["ok"]) << r;
  EXPECT_FALSE(fs::exists(f.root() / "old.dat"));
  EXPECT_TRUE(fs::is_directory(f.root() / "gone-folder"));
  EXPECT_EQ(load_local_state(platform::real_files(), f.launcher() / kStateFile), (LocalState{"3.1", 9, true}));
  Cache cache = load_cache(platform::real_files(), f.launcher() / kCacheFile);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.contains("keep.bin"));
  // A download event is sent even when there is nothing to fetch, with a total of 0.
  EXPECT_EQ(f.last_download_event()["total"], 0);
}

TEST(Update, CancelDuringADownloadKeepsOldFilesAndATruthfulCache) {
  struct Case {
    std::size_t size;
    bool along;  // decoded while it downloads: its sibling grows before the cancel
  };
  for (const Case& c : {Case{900'000, false}, Case{kDecodedAlong, true}}) {
    SCOPED_TRACE(c.size);
    UpdateFixture f;
    auto key = test::KeyPair::generate();
    PatchTree tree(key);
    tree.add("a/first.bin", test::sample_bytes(4000, 1)).add("a/second.bin", test::sample_bytes(c.size, 2));
    test::write_file(f.root() / "a/second.bin", "old second");
    f.publish(tree);
    std::string obj = PatchTree::compress(tree.files[1].bytes);
    Reply stall = Reply::ok(obj);
    // Half the object is enough for the decoder to start writing its sibling; in the other case
    // 1000 bytes merely keep the transfer open.
    stall.stall_after = c.along ? obj.size() / 2 : 1000;
    f.site.on(f.object_path(tree.files[1].bytes), stall);
    f.leave_plan(test::install_plan(tree));

    std::optional<nlohmann::json> r;
    // update blocks until the command ends, so it needs its own thread for the cancel to arrive in
    // the middle.
    std::thread th([&] { r = f.update(); });
    // Wait for the first object to be installed and the second to stall.
    auto until = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(f.root() / "a/first.bin") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    // The second request shows that the large object has been asked for, so the cancel meets a
    // running download.
    ASSERT_TRUE(f.site.wait_for_requests(2, 10s));
    const fs::path sibling = f.root() / "a/second.bin.zevnew";
    if (c.along) {
      // The object is being decoded before its body has come.
      auto grown = [&] {
        // The sibling may not exist yet; the error code keeps file_size from throwing and counts
        // as not grown.
        std::error_code ec;
        auto n = fs::file_size(sibling, ec);
        return !ec && n > 0;
      };
      while (!grown() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
      EXPECT_TRUE(grown());
    }
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(f.t.call("cancel", "{}"));
    th.join();
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["code"], "cancelled");
    EXPECT_EQ((*r)["detail"], "cancelado");
    EXPECT_EQ(test::read_file(f.root() / "a/second.bin"), "old second");
    EXPECT_FALSE(fs::exists(sibling));
    // A cancel is not a failure of the network, so the stalled object is not tried again.
    EXPECT_EQ(f.site.count(f.object_path(tree.files[1].bytes)), 1u);
    EXPECT_EQ(test::read_file(f.root() / "a/first.bin"), tree.files[0].bytes);
    EXPECT_TRUE(load_cache(platform::real_files(), f.launcher() / kCacheFile).contains("a/first.bin"));
    expect_cache_matches_disk(f.root());
    EXPECT_FALSE(fs::exists(f.launcher() / kStateFile));
    // The cancelled update used up its plan, so another one needs a fresh check first.
    EXPECT_EQ(f.update()["detail"], "nada a atualizar: verifique de novo");
  }
}

// While the decoder is held in a write, the download waits for it; a
// cancel still ends the transfer at once, not when the decoder moves again.
TEST(Update, CancelEndsADownloadThatWaitsForItsDecoder) {
  UpdateFixture f;
  auto key = test::KeyPair::generate();
  PatchTree tree(key);
  // Far more than the decoder's buffers and the sockets' hold together.
  const std::string bytes = test::sample_bytes(48 << 20, 4);
  tree.add("big.pak", bytes);
  f.publish(tree);
  const std::size_t z = PatchTree::compress(bytes).size();
  std::mutex m;
  std::condition_variable cv;
  bool held = false, released = false;
  // Called from the thread that writes, and holds it at the first write to a sibling. Once
  // released is set, later writes pass straight through.
  f.t.files.on_write = [&](const fs::path& p) {
    if (p.extension() != ".zevnew") return;
    std::unique_lock l(m);
    held = true;
    cv.notify_all();
    cv.wait(l, [&] { return released; });
  };
  f.leave_plan(test::install_plan(tree));

  std::optional<nlohmann::json> r;
  std::thread th([&] { r = f.update(); });
  // May run twice, by hand and from the guard: setting the flag again does no harm, and joinable
  // lets only the first call join.
  auto release = [&] {
    {
      std::lock_guard l(m);
      released = true;
    }
    cv.notify_all();
    if (th.joinable()) th.join();
  };
  // A failed ASSERT leaves the test early. Without the guard the writer would stay held, and
  // destroying a thread that is still joinable ends the program. It is declared last so that it
  // runs while the thread, the mutex and the condition still exist.
  struct Guard {
    std::function<void()> f;
    ~Guard() { f(); }
  } guard{release};
  {
    std::unique_lock l(m);
    // Once the decoder is held a request must exist, so reading requests()[0] below is valid.
    ASSERT_TRUE(cv.wait_for(l, 20s, [&] { return held; }));
  }
  // The download has filled the decoder's buffers and the sockets: what
  // the server sent stays where it is.
  auto until = std::chrono::steady_clock::now() + 20s;
  for (int still = 0; still < 3 && std::chrono::steady_clock::now() < until;) {
    uint64_t before = f.site.requests()[0].body_sent;
    std::this_thread::sleep_for(100ms);
    // Counts samples in a row without progress: three of them, 100 ms apart, mean the transfer
    // stands still. A single change sets the count back to 0, and the deadline ends the loop in
    // any case.
    still = f.site.requests()[0].body_sent == before ? still + 1 : 0;
  }
  // The reply must still be unfinished, or the cancel would have no transfer to end.
  ASSERT_FALSE(f.site.requests()[0].answered);
  ASSERT_TRUE(f.t.call("cancel", "{}"));
  // The server sees the client go while the decoder is still held.
  ASSERT_TRUE(f.site.wait_for_answers(1, 10s));
  // Fewer bytes than the whole object went out, so the transfer was broken off and did not simply
  // finish.
  EXPECT_LT(f.site.requests()[0].body_sent, z);
  // Comes only after the server saw the connection end, which proves that the cancel did not need
  // the decoder to move.
  release();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["code"], "cancelled");
  EXPECT_EQ((*r)["detail"], "cancelado");
  EXPECT_EQ(f.site.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(f.root() / "big.pak"));
  expect_no_siblings(f.root());
}

TEST(PlaceFile, ReadOnlyDestinationIsReplacedAndWritable) {
  test::TestState t;
  fs::path d = t.dir.path() / "ro.bin";
  test::write_file(d, "old");
  // Takes the write permission from the owner too, so the old file could not simply be opened and
  // overwritten.
  fs::permissions(d, fs::perms::owner_read | fs::perms::group_read);
  fs::path tmp = make_temp_path(d);
  EXPECT_EQ(tmp.filename(), "ro.bin.zevnew");
  test::write_file(tmp, "new");
  ASSERT_TRUE(place_file(t.files, t.clock, tmp, d));
  EXPECT_EQ(test::read_file(d), "new");
  // The new file must not inherit the read-only mode, or the next update would meet the same
  // obstacle.
  EXPECT_NE(fs::status(d).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_FALSE(fs::exists(tmp));
}

// Every error a file in use or refused gives is waited out, then the file is
// moved aside; any other error fails at once and keeps the old file.
TEST(PlaceFile, HeldDestinationsAreWaitedOutThenMovedAside) {
  struct Case {
    int err;
    bool held;
  };
  for (const Case c : {Case{EBUSY, true}, Case{ETXTBSY, true}, Case{EACCES, true}, Case{EPERM, true}, Case{EIO, false},
                       Case{ENOSPC, false}}) {
    SCOPED_TRACE(c.err);
    test::TestState t;
    fs::path d = t.dir.path() / "Game.exe";
    test::write_file(d, "old");
    fs::path tmp = make_temp_path(d);
    test::write_file(tmp, "new");
    // Refused for the first try and every retry: only the move aside lets it in.
    t.files.fail_name(FileOp::Rename, "Game.exe", c.err, 1 + kRenameRetries);
    auto t0 = t.clock.now();
    auto r = place_file(t.files, t.clock, tmp, d);
    if (c.held) {
      ASSERT_TRUE(r) << r.error().detail;
      // The waits are used up before the file is moved aside, so at least kRenameRetries of them
      // must have passed on the clock.
      EXPECT_GE(t.clock.now() - t0, kRenameRetries * kRenameRetryWait);
      EXPECT_EQ(test::read_file(d), "new");
      EXPECT_FALSE(fs::exists(t.dir.path() / "Game.exe.zevold"));
    } else {
      ASSERT_FALSE(r);
      // The code and the text in brackets come from the system error, and the path of the
      // destination is put in front.
      EXPECT_EQ(r.error(),
                AppError::make(to_io_error(c.err).code, path_text(d) + " (" + to_io_error(c.err).detail + ")"));
      // Less than one wait has passed, so no retry took place.
      EXPECT_LT(t.clock.now() - t0, kRenameRetryWait);
      EXPECT_EQ(test::read_file(d), "old");
    }
    // The sibling goes in both outcomes: renamed into place on success, removed on failure.
    EXPECT_FALSE(fs::exists(tmp));
  }
}

// A folder that became a link out of the root after the check: the update
// refuses before it writes or deletes anything, there or anywhere.
TEST(Update, ALinkOutOfTheRootMadeAfterTheCheckStopsIt) {
  UpdateFixture f;
  auto key = test::KeyPair::generate();
  PatchTree tree(key);
  tree.add("data/a.bin", "new a").add("keep.bin", "kept");
  f.publish(tree);
  auto plan = test::install_plan(tree);
  // This deletion also runs through data, so following the link would remove old.bin in the
  // outside folder.
  plan->deletions.push_back(f.root() / "data/old.bin");
  f.leave_plan(plan);
  test::TempDir outside;
  test::write_file(outside.path() / "a.bin", "outside a");
  test::write_file(outside.path() / "old.bin", "outside old");
  // Made after the plan was left, so a path that was inside the root when planned now leads out of
  // it.
  fs::create_directory_symlink(outside.path(), f.root() / "data");

  auto r = f.update();
  EXPECT_FALSE(r["ok"]);
  EXPECT_EQ(r["code"], "bad-path");
  EXPECT_EQ(r["detail"], "caminho recusado no manifesto: data/a.bin (data é um link para fora da pasta do jogo)");
  EXPECT_EQ(test::read_file(outside.path() / "a.bin"), "outside a");
  EXPECT_EQ(test::read_file(outside.path() / "old.bin"), "outside old");
  // keep.bin has nothing to do with the link, yet it is not installed either: one bad path refuses
  // the whole plan.
  EXPECT_FALSE(fs::exists(f.root() / "keep.bin"));
  // The paths are checked before the first request, so a refused plan costs no download.
  EXPECT_EQ(f.site.requests().size(), 0u);
}

}  // namespace
}  // namespace zev::patcher
