/*
 * Tests the update check from its small parts up to the whole: choosing the wanted files, summing
 * sizes, judging the folder, scanning against the cache and building the plan. Most tests put real
 * files in a TestState's temporary folder, describe them in a Manifest through entry(), and run
 * the check to its end with plan(). They then look at the returned CheckResult, at the plan left
 * in update_shared, and at cache.json and state.json in the launcher folder. The recorded opens in
 * t.files show which checks read file contents. Repeated plan() calls on one TestState share that
 * folder, and so the saved cache, which makes the order of steps inside a test matter.
 */
#include "patcher/scan.hpp"

#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "clients/prefs.hpp"
#include "core/crypto.hpp"
#include "core/helpers.hpp"
#include "support/test_state.hpp"

namespace zev::patcher {
namespace {

namespace fs = std::filesystem;
using test::TestState;

// The download size z is derived from the length and is never 0: "alpha" has s 5 and z 3, and
// empty content has z 1. From three bytes up z is smaller than s, so a test that mixes up the two
// sizes gets a wrong sum.
FileEntry entry(std::string p, const std::string& bytes, std::optional<std::string> pk = std::nullopt) {
  FileEntry f;
  f.p = std::move(p);
  f.s = bytes.size();
  f.h = crypto::sha256_hex(bytes);
  f.z = bytes.size() / 2 + 1;
  f.pk = std::move(pk);
  return f;
}

// Built by snprintf: g++ 12 warns falsely on chains of std::string `+`.
std::string name(const char* fmt, int a, int b = 0) {
  // Both numbers are always passed. A format with one conversion ignores the second, and text
  // beyond 63 characters would be cut off.
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

// Blocks the calling thread until the coroutine ends, and get() rethrows an exception that left
// it. Call it from the test thread, not from a coroutine on the same executor, which would hold up
// a thread the work may need.
template <class T>
T run_sync(TestState& t, asio::awaitable<T> a) {
  return asio::co_spawn(t.runtime.executor(), std::move(a), asio::use_future).get();
}

// Waiting inside run_sync keeps ctx, cancel and the manifest alive for the whole coroutine. Each
// call passes a default LocalState, so what one check hands to the next is in the folder and in t.
Result<CheckResult> plan(TestState& t, const Manifest& m, bool full = false, CancelToken cancel = nullptr) {
  if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
  UpdateCtx ctx{t.app, t.state->patcher(), cancel};
  return run_sync(t, scan_and_plan(ctx, m, LocalState{}, full));
}

// rel must be relative: joining an absolute path with operator/ would drop the temporary folder
// and write elsewhere.
void put(const TestState& t, const std::string& rel, const std::string& bytes) {
  fs::create_directories((t.dir.path() / rel).parent_path());
  test::write_file(t.dir.path() / rel, bytes);
}

// Counts every open recorded since the mark, with no filter by path. The mark must be an earlier
// opened().size(), as the subtraction is unsigned.
std::size_t opens_under_root(const TestState& t, std::size_t from) {
  auto all = t.files.opened();
  return all.size() - from;
}

// The result is null both when no plan is stored and when the lock can't be taken, so call it
// after the check has ended. The copied pointer keeps the plan alive once the lock is released.
std::shared_ptr<UpdatePlan> slot(TestState& t) {
  std::shared_ptr<UpdatePlan> p;
  t.state->update_shared.plan.try_lock_and([&](auto& v) { p = v; });
  return p;
}

// The pack name is compared with its case, so "HD" stays. Kept files and excluded paths both keep
// their list order.
TEST(EffectiveFiles, HighDefinitionPackLeavesOnlyForExactlyHd) {
  std::vector<FileEntry> files{entry("a", "1", "hd"), entry("b", "2", "HD"), entry("c", "3"), entry("d", "4", "hd")};
  std::vector<std::string> excluded;
  take_hd_files(files, excluded);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].p, "b");
  EXPECT_EQ(files[1].p, "c");
  EXPECT_EQ(excluded, (std::vector<std::string>{"a", "d"}));
}

TEST(EffectiveFiles, TweaksOverlayByLowerCasePathAndHigherOrdemWins) {
  Manifest m;
  m.files = {entry("Data/A.bin", "base"), entry("keep.txt", "k")};
  // The path differs from the manifest's only in case, so it replaces that entry's content while
  // the manifest's spelling Data/A.bin stays. x/y.dat is new, and both selected tweaks carry it.
  Tweak low{"low", 1, {}, {}, {entry("data/a.bin", "low version"), entry("x/y.dat", "from low")}};
  Tweak high{"high", 2, {}, {}, {entry("x/y.dat", "from high")}};
  // Not selected below. Its three files cover a path of its own, the same path in another case,
  // and a path the manifest already has.
  Tweak off{"off", 0, {}, {}, {entry("off/only.bin", "o"), entry("OFF/only.bin", "o2"), entry("keep.txt", "k2")}};
  m.tweaks = {high, off, low};  // document order differs from ordem order
  // The entry already present shows that excluded paths are appended, not replaced.
  std::vector<std::string> excluded{"earlier"};
  apply_tweaks(m, {"low", "high"}, excluded);

  ASSERT_EQ(m.files.size(), 3u);
  EXPECT_EQ(m.files[0].p, "Data/A.bin");
  EXPECT_EQ(m.files[0].h, crypto::sha256_hex("low version"));
  // 11 is the length of "low version": the size moves over together with the hash.
  EXPECT_EQ(m.files[0].s, 11u);
  EXPECT_EQ(m.files[1], entry("keep.txt", "k"));
  EXPECT_EQ(m.files[2].p, "x/y.dat");
  EXPECT_EQ(m.files[2].h, crypto::sha256_hex("from high"));
  // The unselected tweak's own file once (first spelling); its copy of a
  // manifest path is not excluded.
  EXPECT_EQ(excluded, (std::vector<std::string>{"earlier", "off/only.bin"}));
}

// Each distinct object is counted once, with the size of its last entry,
// as the map from hash to size counts it.
TEST(PlanSums, DistinctDownloadBytesCountEachObjectOnce) {
  // Only the hash and z vary, since the sum is taken over z for each hash.
  auto fe = [](std::string h, uint64_t z) { return FileEntry{"p", 1, std::move(h), z, std::nullopt, std::nullopt}; };
  struct Case {
    std::string name;
    std::vector<FileEntry> a, b;
    // In "a seed entry replaces a file's", x is first 1 and then 9, so the sum is 9 + 2 = 11. In
    // the repeated case x ends at 6 and the other hash at 4, which gives 10. UINT64_MAX + 1 stays
    // at UINT64_MAX and doesn't wrap to 0.
    uint64_t want;
  } cases[] = {
      {"nothing", {}, {}, 0},
      {"distinct", {fe("x", 1), fe("y", 2)}, {fe("z", 4)}, 7},
      {"same hash, the later size", {fe("x", 1), fe("x", 5)}, {}, 5},
      {"a seed entry replaces a file's", {fe("x", 1), fe("y", 2)}, {fe("x", 9)}, 11},
      {"repeated across and within", {fe("x", 1), fe("", 3)}, {fe("x", 2), fe("", 4), fe("x", 6)}, 10},
      {"saturates", {fe("x", UINT64_MAX), fe("y", 1)}, {}, UINT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(distinct_download_bytes(c.a, c.b), c.want);
    // Holds the direct count to the same answer as the one made through the map.
    EXPECT_EQ(distinct_download_bytes(c.a, c.b), sum_download_bytes(map_download_sizes(c.a, c.b)));
    // The same files named by position in a longer list: the entries not
    // picked count for nothing.
    std::vector<FileEntry> files{fe("x", 100)};
    // The leading entry and the filler after each picked one shift the positions. Two entries in a
    // land at 1 and 3, so "distinct" must still give 1 + 2 + 4 = 7, while counting a filler would
    // add 1000.
    std::vector<std::size_t> picked;
    for (const FileEntry& e : c.a) {
      picked.push_back(files.size());
      files.push_back(e);
      files.push_back(FileEntry{"q", 1000, "w", 1000, std::nullopt, std::nullopt});
    }
    EXPECT_EQ(distinct_download_bytes(files, picked, c.b), c.want);
    EXPECT_EQ(sum_write_bytes(files, picked, c.b), sum_write_bytes(c.a, c.b));
  }
}

// One foreign name is enough to make the folder count as not empty. "user" is matched as a whole
// name, so "users" is foreign, while case doesn't matter: "x.NEW" and "UNINSTALL" are ignored too.
TEST(FolderTest, OnlyTheLaunchersOwnLeftoversAreIgnored) {
  struct Case {
    std::vector<std::string> names;
    bool not_empty;
  };
  const Case cases[] = {
      {{}, false},
      {{"zev-launcher", "user", "zev-launcher.old", "unins000.exe", "zev valdren.lnk", ".new", "ZEV Valdren.LNK"},
       false},
      {{"zev-launcher", "user", "a"}, true},
      {{"users"}, true},
      {{"abc"}, true},
      {{"x.NEW"}, false},
      {{"UNINSTALL"}, false},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so names from one can't decide the next.
    test::TempDir dir;
    for (const auto& n : c.names) test::write_file(dir.path() / n, "x");
    EXPECT_EQ(folder_not_empty(platform::real_files(), dir.path(), fs::path("zev-launcher")), c.not_empty)
        << testing::PrintToString(c.names);
  }
  // A folder that doesn't exist counts as empty, also when no launcher name is given.
  EXPECT_FALSE(folder_not_empty(platform::real_files(), "/nonexistent/zev/root", std::nullopt));
}

TEST(FreeSpace, WalksUpToAnExistingFolder) {
  test::TempDir dir;
  // Makes sure first that the file system answers statvfs for the existing folder, since the
  // readings below need it.
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &vfs), 0);
  auto deep = platform::real_files().free_space(dir.path() / "not" / "yet" / "there");
  ASSERT_TRUE(deep);
  auto here = platform::real_files().free_space(dir.path());
  ASSERT_TRUE(here);
  // Same file system: the two readings differ at most by what others wrote meanwhile.
  EXPECT_NEAR(static_cast<double>(*deep), static_cast<double>(*here), 64.0 * 1024 * 1024);
}

TEST(ScanAndPlan, WarmCheckOfManyFilesOpensNoFileAndFullOpensEvery) {
  TestState t;
  Manifest m;
  m.version = "3.0";
  m.seq = 9;
  for (int i = 0; i < 2000; ++i) {
    std::string bytes = name("file %d", i);
    // Spreads the files over 20 folders, 100 in each: file 25 becomes d5/f25.
    m.files.push_back(entry(name("d%d/f%d", i % 20, i), bytes));
    put(t, m.files.back().p, bytes);
  }
  // There is no cache.json yet, so no file can be vouched for and each one is opened once to be
  // hashed. Being ready, the check also saves the cache the next one relies on.
  auto cold = plan(t, m);
  ASSERT_TRUE(cold) << cold.error().detail;
  EXPECT_EQ(cold->state, "ready");
  EXPECT_EQ(t.files.opened().size(), 2000u);
  EXPECT_EQ(test::read_file(launcher_dir(t.dir.path()) / "state.json"),
            R"({"version":"3.0","seq":9,"installed":true})");

  auto before = t.files.opened().size();
  // Size and time of every file still match the saved cache, so the answer comes from lookups
  // alone.
  auto warm = plan(t, m);
  ASSERT_TRUE(warm);
  EXPECT_EQ(warm->state, "ready");
  EXPECT_EQ(opens_under_root(t, before), 0u);

  before = t.files.opened().size();
  // A full check hashes every file even though the cache would vouch for all of them.
  auto full = plan(t, m, true);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->state, "ready");
  EXPECT_EQ(opens_under_root(t, before), 2000u);
}

TEST(ScanAndPlan, ReadyCheckThatHashedNothingLeavesCacheJsonAsItIs) {
  TestState t;
  Manifest m;
  m.files = {entry("a.bin", "alpha"), entry("b.bin", "bravo")};
  put(t, "a.bin", "alpha");
  put(t, "b.bin", "bravo");
  ASSERT_EQ(plan(t, m).value().state, "ready");
  auto cache_path = launcher_dir(t.dir.path()) / "cache.json";
  std::string bytes = test::read_file(cache_path);
  auto written = fs::last_write_time(cache_path);

  // Nothing hashed: no write is even tried, and the state is still saved.
  t.files.fail_name(test::FileOp::WriteAtomic, "cache.json", ENOSPC, 1);
  // With the old state.json gone, finding one afterwards proves that the warm check wrote it.
  fs::remove(launcher_dir(t.dir.path()) / "state.json");
  auto warm = plan(t, m);
  ASSERT_TRUE(warm) << warm.error().detail;
  EXPECT_EQ(warm->state, "ready");
  EXPECT_EQ(test::read_file(cache_path), bytes);
  EXPECT_EQ(fs::last_write_time(cache_path), written);
  EXPECT_TRUE(fs::exists(launcher_dir(t.dir.path()) / "state.json"));

  // A file hashed again changes the cache: it is written (and here fails).
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 0}};
  // UTIME_OMIT leaves the access time alone. Only the modification time of a.bin moves, which is
  // enough for its cache entry to stop matching.
  ASSERT_EQ(::utimensat(AT_FDCWD, (t.dir.path() / "a.bin").c_str(), times, 0), 0);
  auto hashed = plan(t, m);
  // The failure armed above is met only here, which also shows that the warm check didn't use it
  // up. ENOSPC is reported as "space".
  ASSERT_FALSE(hashed);
  EXPECT_EQ(hashed.error().code, "space");

  // A missing cache.json is written even when nothing was hashed (no file).
  Manifest empty;
  fs::remove(cache_path);
  ASSERT_EQ(plan(t, empty).value().state, "ready");
  EXPECT_EQ(test::read_file(cache_path), "{}");
}

TEST(ScanFiles, ALongListComesBackInListOrder) {
  // Long enough to be walked by several threads.
  TestState t;
  std::vector<FileEntry> list;
  std::vector<std::string> fetch, hash;
  Cache cache;
  // The first matching rule decides: 77 is missing though it also divides by 7, and 21 has another
  // size though it divides by 3. Likewise 7 has another size, 3 is vouched for by the cache and 1
  // is left to be hashed.
  for (int i = 0; i < 10'000; ++i) {
    std::string bytes = name("file %d", i);
    list.push_back(entry(name("d%d/f%d", i % 10, i), bytes));
    const std::string& p = list.back().p;
    if (i % 11 == 0) {
      fetch.push_back(p);  // missing
      continue;
    }
    put(t, p, i % 7 == 0 ? bytes + "!" : bytes);
    if (i % 7 == 0) {
      fetch.push_back(p);  // another size
    } else if (i % 3 == 0) {
      auto st = t.files.lstat(t.dir.path() / p);
      ASSERT_TRUE(st);
      // Size and time come from the file just written and the hash from the manifest entry, so the
      // scan needs neither a download nor a hash for it.
      cache[p] = CacheEntry{st->size, st->mtime_ns, list.back().h.str()};  // vouched for
    } else {
      hash.push_back(p);
    }
  }
  auto r = scan_files(t.files, list, cache, t.dir.path(), false);
  ASSERT_TRUE(r) << r.error().detail;
  std::vector<std::string> got_fetch, got_hash;
  for (std::size_t i : r->to_download) got_fetch.push_back(list.at(i).p);
  for (const auto& c : r->candidates) got_hash.push_back(list.at(c.index).p);
  EXPECT_EQ(got_fetch, fetch);
  EXPECT_EQ(got_hash, hash);
  // Only the entries that vouched for a file are there. Candidates have no entry yet, because
  // scan_files names them without hashing them.
  EXPECT_EQ(r->cache, cache);

  // A refused path anywhere in the list ends the scan with its error.
  list[9'000].p = "../outside";
  auto bad = scan_files(t.files, list, cache, t.dir.path(), false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "bad-path");
  EXPECT_NE(bad.error().detail.find("../outside"), std::string::npos);
}

TEST(ScanFiles, SlicesLongerThanALookupRunKeepListOrder) {
  // Each of the threads' slices spans several runs of lookups.
  TestState t;
  std::vector<FileEntry> list;
  std::vector<std::string> fetch, hash;
  // Four in five are missing. Of the rest, 20 holds "20!", three bytes where two are wanted, and
  // 15 has the right size and must be hashed.
  for (int i = 0; i < 40'000; ++i) {
    std::string bytes = name("%d", i);
    list.push_back(entry(name("d%d/f%d", i % 13, i), bytes));
    const std::string& p = list.back().p;
    if (i % 5 != 0) {
      fetch.push_back(p);  // missing
    } else if (i % 10 == 0) {
      put(t, p, bytes + "!");
      fetch.push_back(p);  // another size
    } else {
      put(t, p, bytes);
      hash.push_back(p);
    }
  }
  // With an empty cache, every file of the right size becomes a candidate.
  auto r = scan_files(t.files, list, Cache{}, t.dir.path(), false);
  ASSERT_TRUE(r) << r.error().detail;
  std::vector<std::string> got_fetch, got_hash;
  for (std::size_t i : r->to_download) got_fetch.push_back(list.at(i).p);
  for (const auto& c : r->candidates) got_hash.push_back(list.at(c.index).p);
  EXPECT_EQ(got_fetch, fetch);
  EXPECT_EQ(got_hash, hash);

  // A refused path at the end of a slice ends the scan before any lookup.
  list.back().p = "../outside";
  auto bad = scan_files(t.files, list, Cache{}, t.dir.path(), false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "bad-path");
}

// Large files are read ahead of their hashing, the next file queued while
// the last is hashed: every hash and every size must still be its own
// file's, whatever the sizes around the read pieces.
TEST(ScanAndPlan, FullCheckHashesLargeFilesEachAsItsOwn) {
  TestState t;
  Manifest m;
  const std::size_t P = 256 << 10;
  // Lengths just below, at and above multiples of P, with tiny and empty files between large ones,
  // so the end of one file often lies next to the start of another.
  const std::vector<std::size_t> sizes{0, 5, P - 1, P, P + 1, 2 * P, 3 * P + 17, 9 * P, 1000, 4 * P - 3, 11, 6 * P};
  std::set<std::string> changed;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    std::string bytes(sizes[k], '\0');
    // Adding k gives each file its own byte sequence, so a piece credited to the wrong file
    // changes that file's hash.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + k) & 0xff);
    std::string p = name("d%d/f%d.bin", static_cast<int>(k % 3), static_cast<int>(k));
    m.files.push_back(entry(p, bytes));
    // Every third file differs on disk in its last byte.
    if (k % 3 == 1 && !bytes.empty()) {
      // Flips one bit after the manifest entry was made, so the size still matches and only
      // hashing can tell. This hits files 1, 4, 7 and 10, with 5, P + 1, 9 * P and 11 bytes, so
      // four files must be fetched.
      bytes.back() = static_cast<char>(bytes.back() ^ 1);
      changed.insert(p);
    }
    put(t, p, bytes);
  }
  auto r = plan(t, m, true);
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(r->files, changed.size());
  auto p = slot(t);
  ASSERT_TRUE(p);
  std::set<std::string> fetched;
  for (std::size_t i : p->to_download) fetched.insert(p->manifest.files.at(i).p);
  EXPECT_EQ(fetched, changed);
  for (const auto& f : m.files) {
    auto bytes = test::read_file(t.dir.path() / f.p.str());
    ASSERT_TRUE(p->cache.count(f.p)) << f.p;
    // Compares with the bytes read back from disk, so a changed file must be cached under its
    // actual hash, not the wanted one.
    EXPECT_EQ(p->cache.at(f.p).h, crypto::sha256_hex(bytes)) << f.p;
    EXPECT_EQ(p->cache.at(f.p).s, bytes.size()) << f.p;
  }
}

TEST(ScanAndPlan, CacheDecidesByExactSizeAndTime) {
  TestState t;
  Manifest m;
  m.files = {entry("a.bin", "alpha"), entry("b.bin", "bravo")};
  put(t, "a.bin", "alpha");
  put(t, "b.bin", "bravo");
  ASSERT_EQ(plan(t, m).value().state, "ready");
  auto cache_path = launcher_dir(t.dir.path()) / "cache.json";
  Cache first = load_cache(t.files, cache_path);

  // A new time with the same content: hashed again, found equal, new time kept.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (t.dir.path() / "a.bin").c_str(), times, 0), 0);
  auto before = t.files.opened().size();
  ASSERT_EQ(plan(t, m).value().state, "ready");
  EXPECT_EQ(opens_under_root(t, before), 1u);
  Cache second = load_cache(t.files, cache_path);
  // The cache keeps nanoseconds: 1,700,000,000 seconds times 10^9, plus 123,456,789.
  EXPECT_EQ(second.at("a.bin").m, 1'700'000'000'123'456'789ull);
  EXPECT_EQ(second.at("b.bin"), first.at("b.bin"));

  // Same size and time, other content: only a full check notices.
  put(t, "b.bin", "BRAVO");
  auto m_b = first.at("b.bin").m;
  struct timespec keep[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(m_b / 1'000'000'000), static_cast<long>(m_b % 1'000'000'000)}};
  // put() gave b.bin a new time. Setting back the cached one, split into seconds and the remaining
  // nanoseconds, makes size and time match again.
  ASSERT_EQ(::utimensat(AT_FDCWD, (t.dir.path() / "b.bin").c_str(), keep, 0), 0);
  EXPECT_EQ(plan(t, m).value().state, "ready");
  auto full = plan(t, m, true);
  ASSERT_TRUE(full);
  // Writing 5 of 10 bytes is no more than half, but system/Game.exe isn't there, so this is an
  // install and not an update.
  EXPECT_EQ(full->state, "install");
  EXPECT_EQ(full->files, 1u);
  // The plan's cache records what is on disk, not what the manifest wants.
  auto p = slot(t);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->cache.at("b.bin").h, crypto::sha256_hex("BRAVO"));
  ASSERT_EQ(p->to_download.size(), 1u);
  EXPECT_EQ(p->manifest.files.at(p->to_download[0]).p, "b.bin");
}

TEST(ScanAndPlan, UpdateOnlyWhenAtMostHalfIsWrittenAndTheClientIsThere) {
  struct Case {
    std::size_t exe_size;
    bool exe_present;
    const char* state;
  };
  // writeBytes 500 against clientBytes 1001, 999, and 1001 without the program.
  const Case cases[] = {{501, true, "update"}, {499, true, "install"}, {501, false, "install"}};
  // Twice the 500 bytes to write is 1000: that fits into 1001, which makes an update, but not into
  // 999. Without the program its 501 bytes must be written too, so all 1001 are.
  for (const auto& c : cases) {
    TestState t;
    std::string exe(c.exe_size, 'e');
    Manifest m;
    m.files = {entry("system/Game.exe", exe), entry("big.bin", std::string(500, 'b'))};
    if (c.exe_present) put(t, "system/Game.exe", exe);
    // Something foreign in the folder, so that folderNotEmpty would be true in every case if
    // "update" reported it.
    test::write_file(t.dir.path() / "stray", "x");
    auto r = plan(t, m);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->state, c.state) << c.exe_size;
    EXPECT_EQ(r->writeBytes, c.exe_present ? 500u : 500u + c.exe_size);
    EXPECT_EQ(r->clientBytes, 500u + c.exe_size);
    // "install" shows the folder test; "update" never does.
    EXPECT_EQ(r->folderNotEmpty, std::string(c.state) == "install");
    auto p = slot(t);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->write_bytes, r->writeBytes);
  }
}

TEST(ScanAndPlan, DeleteListHoldsFilesOnlyAndNeverAWantedPath) {
  TestState t;
  // uihd 0: the pack leaves the installation.
  fs::create_directories(t.dir.path() / "user");
  test::write_file(t.dir.path() / "user" / "system.ini", "[gameOption]\nuihd=0\n");
  clients::Prefs prefs = clients::default_prefs();
  // Selects only the tweak "on", which leaves the files of "off" to be excluded.
  prefs.tweaks = {"on"};
  ASSERT_TRUE(clients::save_prefs(t.dir.path(), t.files, prefs));

  Manifest m;
  m.files = {entry("keep.bin", "k"), entry("hd/pack.bin", "hd", "hd"), entry("hd/back.bin", "hd2", "hd")};
  // Only old.bin is to be deleted: old-folder is a folder, gone.bin isn't there and keep.bin is
  // still wanted.
  m.removed = {"old.bin", "old-folder", "gone.bin", "keep.bin"};
  m.tweaks = {Tweak{"off", 1, {}, {}, {entry("tweak/off.bin", "t")}},
              Tweak{"on", 2, {}, {}, {entry("hd/back.bin", "tweak brings it back")}}};
  put(t, "keep.bin", "k");
  put(t, "hd/pack.bin", "hd");
  // Already holds the tweak's version, so after the overlay nothing is left to download.
  put(t, "hd/back.bin", "tweak brings it back");
  put(t, "old.bin", "o");
  fs::create_directories(t.dir.path() / "old-folder");
  put(t, "tweak/off.bin", "t");

  auto r = plan(t, m);
  ASSERT_TRUE(r) << r.error().detail;
  // No file has to be fetched, yet the pending deletions keep the check from being ready.
  EXPECT_EQ(r->state, "install");
  EXPECT_EQ(r->files, 0u);
  auto p = slot(t);
  ASSERT_TRUE(p);
  // The order counts: first the manifest's removed files, then the pack's, then those of
  // unselected tweaks. hd/back.bin is absent because the tweak "on" wants it again.
  std::vector<fs::path> want{t.dir.path() / "old.bin", t.dir.path() / "hd/pack.bin", t.dir.path() / "tweak/off.bin"};
  EXPECT_EQ(p->deletions, want);
  ASSERT_EQ(p->manifest.files.size(), 2u);
  EXPECT_EQ(p->manifest.files[1].p, "hd/back.bin");
}

TEST(ScanAndPlan, SeedFilesCountOnlyWhenNothingIsThere) {
  TestState t;
  Manifest m;
  m.files = {entry("a", "a")};
  put(t, "a", "a");
  // One seed file is missing, one has a folder in its place and one exists with other content.
  // Only the first counts, since whatever is at the path is left alone.
  m.seed = {entry("seed/file.cfg", "default"), entry("seed/dir", "x"), entry("seed/present.cfg", "p")};
  fs::create_directories(t.dir.path() / "seed" / "dir");
  put(t, "seed/present.cfg", "changed by the player");
  auto r = plan(t, m);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, "install");
  EXPECT_EQ(r->files, 1u);
  // The length of "default", the content of the one missing seed file.
  EXPECT_EQ(r->writeBytes, 7u);
  ASSERT_EQ(slot(t)->missing_seed.size(), 1u);
  EXPECT_EQ(slot(t)->missing_seed[0].p, "seed/file.cfg");
}

TEST(ScanAndPlan, RefusedPathsAndUnreadableFilesEndTheCheck) {
  struct Case {
    const char* name;
    std::function<void(Manifest&, TestState&)> setup;
    const char* code;
  };
  const Case cases[] = {
      {"file path", [](Manifest& m, TestState&) { m.files.push_back(entry("../out.bin", "x")); }, "bad-path"},
      {"seed path", [](Manifest& m, TestState&) { m.seed.push_back(entry("/etc/passwd", "x")); }, "bad-path"},
      {"removed path", [](Manifest& m, TestState&) { m.removed.push_back("../../x"); }, "bad-path"},
      {"unreadable", [](Manifest&, TestState& t) { t.files.fail_name(test::FileOp::OpenRead, "a.bin", EACCES); },
       "disk"},
      {"in use", [](Manifest&, TestState& t) { t.files.fail_name(test::FileOp::OpenRead, "a.bin", ETXTBSY); },
       "in-use"},
  };
  for (const auto& c : cases) {
    TestState t;
    Manifest m;
    m.files = {entry("a.bin", "a")};
    put(t, "a.bin", "a");
    // Runs after a.bin is in place. With no cache the check has to open that file, and so meets
    // the armed failure.
    c.setup(m, t);
    auto r = plan(t, m);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name;
    // A check that ends with an error leaves neither a plan to act on nor a state.json.
    EXPECT_FALSE(slot(t)) << c.name;
    EXPECT_FALSE(fs::exists(launcher_dir(t.dir.path()) / "state.json")) << c.name;
  }
}

TEST(ScanAndPlan, FailedCacheSaveLeavesStateUnwritten) {
  TestState t;
  Manifest m;
  m.files = {entry("a.bin", "a")};
  put(t, "a.bin", "a");
  t.files.fail_name(test::FileOp::WriteAtomic, "cache.json", ENOSPC);
  auto r = plan(t, m);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "space");
  // The cache is saved before the state, so a failure there ends the check with no state.json
  // claiming an installation.
  EXPECT_FALSE(fs::exists(launcher_dir(t.dir.path()) / "state.json"));
}

TEST(ScanAndPlan, CancelLetsTheRunningFourFinishAndStopsTheRest) {
  TestState t;
  Manifest m;
  for (int i = 0; i < 12; ++i) {
    m.files.push_back(entry(name("f%d", i), std::string(100 + i, 'x')));
    put(t, m.files.back().p, std::string(100 + i, 'x'));
  }
  std::mutex mu;
  std::condition_variable cv;
  int waiting = 0;
  bool release = false;
  // Holds each open until the test lets go, so the files being hashed can be counted while none
  // can finish.
  t.files.on_open = [&](const fs::path&) {
    std::unique_lock l(mu);
    ++waiting;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  };
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  UpdateCtx ctx{t.app, t.state->patcher(), cancel};
  // Started without plan(), which would block: this thread has to cancel while the check runs. ctx
  // and the locals captured by on_open must stay alive until fut.get() returns.
  auto fut = asio::co_spawn(t.runtime.executor(), scan_and_plan(ctx, m, LocalState{}, false), asio::use_future);
  {
    std::unique_lock l(mu);
    // Four files are hashed at a time, so the count stops at 4 while all of them are held.
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return waiting == 4; }));
  }
  // Must come before the release. Otherwise a file that finishes early could let a fifth start
  // before the flag is seen, and the count of 4 opens below would fail.
  cancel->store(true);
  {
    std::lock_guard l(mu);
    // Set under the mutex, so a thread between testing the condition and going to sleep can't miss
    // the wake-up.
    release = true;
  }
  cv.notify_all();
  auto r = fut.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::make("cancelled", "cancelado"));
  EXPECT_EQ(t.files.opened().size(), 4u);
  EXPECT_FALSE(slot(t));
  // The ticker ran and was stopped before the answer.
  bool scan_event = false;
  for (const auto& e : t.app->events()) scan_event |= e.payload.find("\"phase\":\"scan\"") != std::string::npos;
  EXPECT_TRUE(scan_event);
}

}  // namespace
}  // namespace zev::patcher
