/*
 * Checks how the patcher keeps its file cache and installed state as JSON on disk, and how file
 * times become the nanosecond counts stored in the cache. A Cache is written, read back as a map,
 * and compared with what CacheIndex holds for the same text. Unusable text reads as an empty cache
 * or a default state, while a failed write comes back as an error. Files live in a temporary
 * folder, and FaultyFiles takes the place of the real ones where a write has to fail.
 */
#include "patcher/cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "core/helpers.hpp"
#include "platform/files.hpp"
#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"

namespace zev::patcher {
namespace {

namespace fs = std::filesystem;
// 64 characters, the length of a SHA-256 digest in hex. The reader does not insist on that length:
// the cases below use hashes as short as one character.
const std::string kHash = "ab" + std::string(62, '0');

TEST(CacheFile, GoldenBytesAndRoundTrip) {
  // The time is above 2^53, so passing it through a double on the way in or out would change its
  // last digits.
  Cache c{{"data/a.bin", {5, 1700000000123456789ull, kHash}}, {"Ação \"x\".txt", {0, 0, kHash}}};
  // Keys come out in byte order, so "A" precedes "d" although it was given second. Accented
  // letters stay as raw UTF-8, and only the quotes are escaped.
  EXPECT_EQ(cache_to_json(c), "{\"A\xc3\xa7\xc3\xa3o \\\"x\\\".txt\":{\"s\":0,\"m\":0,\"h\":\"" + kHash +
                                  "\"},\"data/a.bin\":{\"s\":5,\"m\":1700000000123456789,\"h\":\"" + kHash + "\"}}");
  EXPECT_EQ(cache_to_json({}), "{}");

  test::TempDir dir;
  auto path = launcher_dir(dir.path()) / "cache.json";
  // No launcher folder yet: the first write makes it.
  ASSERT_TRUE(save_cache(platform::real_files(), path, c));
  EXPECT_EQ(load_cache(platform::real_files(), path), c);
  EXPECT_FALSE(fs::exists(path.parent_path() / "cache.tmp"));
}

TEST(CacheFile, ForgivingReader) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t entries;
  } cases[] = {
      {"object form", R"({"a":{"s":1,"m":2,"h":"x"}})", 1},
      {"array form", R"({"a":[1,2,"x"],"b":{"h":"y","m":0,"s":0,"z":9}})", 2},
      {"one entry lacks h", R"({"a":{"s":1,"m":2,"h":"x"},"b":{"s":1,"m":2}})", 0},
      {"repeated key in entry", R"({"a":{"s":1,"s":1,"m":2,"h":"x"}})", 0},
      {"negative size", R"({"a":{"s":-1,"m":2,"h":"x"}})", 0},
      {"not an object", R"([])", 0},
      {"empty file", "", 0},
      {"torn", R"({"a":{"s":1,"m":2,"h":"x"})", 0},
  };
  // One bad entry empties the whole result: where "b" lacks its hash, the sound entry "a" is
  // dropped too and the count is 0, not 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_cache(c.text).size(), c.entries);
  }
  test::TempDir dir;
  EXPECT_TRUE(load_cache(platform::real_files(), dir.path() / "missing.json").empty());
}

// The compact form a check looks files up in accepts exactly what the map
// reader accepts, and holds the same entries.
TEST(CacheIndex, HoldsWhatTheMapReaderHolds) {
  const std::string texts[] = {
      R"({"a":{"s":1,"m":2,"h":"x"}})",
      R"({"a":[1,2,"x"],"b":{"h":"y","m":0,"s":0,"z":9}})",
      R"({"b":[1,2,"first"],"a":[3,4,"x"],"b":[5,6,"last"]})",     // a repeated path keeps its last entry
      R"({"d\u00e1ta/\"q\".bin":[1,2,"h\\x"],"plain":[0,0,""]})",  // escapes in paths and hashes
      R"({"a":{"s":1,"m":2,"h":"x","extra":{"h":[1,{"s":2}]}}})",
      R"({"a":{"s":1,"m":2,"h":"x"},"b":{"s":1,"m":2}})",
      R"({"a":{"s":1,"s":1,"m":2,"h":"x"}})",
      R"({"a":{"s":-1,"m":2,"h":"x"}})",
      R"({"a":[1,2]})",
      R"({"a":[1,2,"x",4]})",
      R"({"a":[1,2,3]})",
      R"({"a":{"s":1.0,"m":2,"h":"x"}})",
      R"({"a":null})",
      R"([])",
      "",
      R"({"a":{"s":1,"m":2,"h":"x"})",
      R"({"a":{"s":1,"m":2,"h":"x"}} x)",
      R"({"a":{"s":1,"m":2,"h":"x"}}  )",
      "{\"a\":[1,2,\"\xff\"]}",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto index = CacheIndex::parse(text);
    EXPECT_EQ(index.to_cache(), parse_cache(text));
    // The size must count paths, not the entries read: the text that lists "b" twice gives 2, not
    // 3.
    EXPECT_EQ(index.size(), parse_cache(text).size());
  }
}

TEST(CacheIndex, FindsInAnyOrder) {
  Cache c;
  // The keys sort as text, so "f/10" comes before "f/2" and the cache's order differs from the
  // order of insertion.
  for (uint64_t i = 0; i < 50; ++i) {
    std::string n = std::to_string(i);
    c[std::string("f/").append(n)] = CacheEntry{i, i * 10, std::string("h").append(n)};
  }
  auto index = CacheIndex::parse(cache_to_json(c));
  EXPECT_EQ(index.to_cache(), c);
  // In the cache's own order, backwards, and with misses between.
  std::vector<std::string> order;
  for (const auto& [p, e] : c) order.push_back(p);
  std::vector<std::string> backwards(order.rbegin(), order.rend());
  for (const auto* list : {&order, &backwards}) {
    // One hint variable serves a whole pass, hits and misses alike. It may speed a lookup up but
    // must not change the answer, which is why the backwards pass and the misses are tried with
    // it.
    std::size_t hint = 0;
    for (const auto& p : *list) {
      const CacheIndex::Entry* e = index.find(p, hint);
      ASSERT_NE(e, nullptr) << p;
      EXPECT_EQ(e->s, c[p].s);
      EXPECT_EQ(e->m, c[p].m);
      EXPECT_EQ(e->h, c[p].h);
      // Every stored path ends in a digit, so "f/1x" is a sure miss that sorts right among the
      // real keys.
      EXPECT_EQ(index.find(std::string(p).append("x"), hint), nullptr);
      EXPECT_EQ(index.find("", hint), nullptr);
    }
  }
  std::size_t hint = 0;
  EXPECT_EQ(CacheIndex{}.find("f/1", hint), nullptr);
  EXPECT_EQ(CacheIndex::of(c).to_cache(), c);
}

TEST(CacheFile, TornSiblingLeavesThePreviousFileReadable) {
  test::TempDir dir;
  auto path = dir.path() / "user" / "launcher" / "cache.json";
  Cache first{{"a", {1, 2, kHash}}};
  ASSERT_TRUE(save_cache(platform::real_files(), path, first));
  // A write that died half way leaves only its sibling behind.
  test::write_file(path.parent_path() / "cache.tmp", R"({"a":{"s":1,"m")");
  EXPECT_EQ(load_cache(platform::real_files(), path), first);

  // A rename that fails reports the system error and keeps the old file.
  test::FaultyFiles files;
  // The condition accepts any path, so the write fails whatever name save_cache hands over. ENOSPC
  // must surface as the code "space".
  files.fail(
      test::FileOp::WriteAtomic, [](const fs::path&) { return true; }, ENOSPC);
  auto s = save_cache(files, path, Cache{{"b", {3, 4, kHash}}});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, "space");
  EXPECT_EQ(load_cache(platform::real_files(), path), first);

  // The next good write replaces the stale sibling's content.
  Cache second{{"b", {3, 4, kHash}}};
  ASSERT_TRUE(save_cache(platform::real_files(), path, second));
  EXPECT_EQ(load_cache(platform::real_files(), path), second);
  EXPECT_FALSE(fs::exists(path.parent_path() / "cache.tmp"));
}

TEST(StateFile, GoldenBytesAndReadingRules) {
  EXPECT_EQ(local_state_to_json({"2.4.1", 12, true}), R"({"version":"2.4.1","seq":12,"installed":true})");
  // A missing version is written as null, not left out.
  EXPECT_EQ(local_state_to_json({}), R"({"version":null,"seq":0,"installed":false})");

  // An object may lack keys, and those fields keep their defaults; an array fills the fields in
  // order, so ["v",4] leaves installed false. A repeated key voids the whole text: seq becomes 0,
  // neither 1 nor 2.
  struct Case {
    std::string name;
    std::string text;
    LocalState expect;
  } cases[] = {
      {"full", R"({"version":"v","seq":3,"installed":true})", {"v", 3, true}},
      {"empty object", "{}", {}},
      {"only seq", R"({"seq":9})", {std::nullopt, 9, false}},
      {"null version", R"({"version":null,"seq":1})", {std::nullopt, 1, false}},
      {"unknown keys", R"({"x":[1],"installed":true})", {std::nullopt, 0, true}},
      {"array form", R"(["v",4])", {"v", 4, false}},
      {"empty array", "[]", {}},
      {"repeated key", R"({"seq":1,"seq":2})", {}},
      {"wrong type", R"({"seq":"1"})", {}},
      {"not JSON", "garbage", {}},
      {"byte-order mark", "\xef\xbb\xbf{\"seq\":1}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_local_state(c.text), c.expect);
  }

  test::TempDir dir;
  auto path = launcher_dir(dir.path()) / "state.json";
  // A file that does not exist reads as the default state, so a first run needs no special case.
  EXPECT_EQ(load_local_state(platform::real_files(), path), LocalState{});
  ASSERT_TRUE(save_local_state(platform::real_files(), path, {"v", 7, true}));
  EXPECT_EQ(test::read_file(path), R"({"version":"v","seq":7,"installed":true})");
  EXPECT_EQ(load_local_state(platform::real_files(), path), (LocalState{"v", 7, true}));
  EXPECT_FALSE(fs::exists(path.parent_path() / "state.tmp"));
}

TEST(StateFile, FolderThatCannotBeMadeIsAnError) {
  test::TempDir dir;
  // A regular file in the place of a parent folder makes the creation fail even for root, which
  // permission bits would not.
  test::write_file(dir.path() / "user", "a file where the folder should be");
  auto s = save_local_state(platform::real_files(), dir.path() / "user" / "launcher" / "state.json", {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, "io");
}

TEST(CacheTimes, NanosecondsSince1970) {
  EXPECT_EQ(platform::unix_nanos({0, 0}), 0u);
  // One nanosecond before 1970. It must become 0, since a negative count would wrap to a huge
  // unsigned number.
  EXPECT_EQ(platform::unix_nanos({-1, 999999999}), 0u);
  EXPECT_EQ(platform::unix_nanos({1700000000, 123456789}), 1700000000123456789ull);
  // These seconds times 10^9 do not fit in 64 bits, so the result stops at the maximum and does
  // not wrap.
  EXPECT_EQ(platform::unix_nanos({INT64_MAX, 0}), UINT64_MAX);

  test::TempDir dir;
  auto p = dir.path() / "old.bin";
  test::write_file(p, "abc");
  // The first element sets the access time and the second the modification time, which is the one
  // read back.
  struct timespec times[2] = {{-100, 0}, {-100, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  auto sm = file_size_and_mtime(platform::real_files(), p);
  ASSERT_TRUE(sm);
  EXPECT_EQ(sm->first, 3u);
  EXPECT_EQ(sm->second, 0u);

  struct timespec later[2] = {{1600000000, 5}, {1600000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), later, 0), 0);
  // 1,600,000,000 seconds times 10^9, plus 5: the final 5 shows that nothing is rounded to a
  // coarser unit.
  EXPECT_EQ(file_size_and_mtime(platform::real_files(), p).value().second, 1600000000000000005ull);
  auto none = file_size_and_mtime(platform::real_files(), dir.path() / "none");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "io");
}

}  // namespace
}  // namespace zev::patcher
