// Fetching objects from the loopback site and unpacking them into verified
// files.
#include "patcher/objects.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "core/crypto.hpp"
#include "core/endpoints.hpp"
#include "support/patch_tree.hpp"
#include "support/test_site.hpp"
#include "support/test_state.hpp"

namespace zev::patcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FileOp;
using test::Reply;

// Deterministic filler: the same n gives the same bytes, so callers can rebuild the expected data
// instead of keeping it. The i / 977 term shifts the 256-byte cycle of i * 131 by one every 977
// bytes, for example byte 2 is 262 & 0xff = 6 and byte 977 is one higher than the first term alone
// gives. A shorter result is a prefix of a longer one.
std::string content(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return s;
}

TEST(UnpackObject, OutcomesOfTheStream) {
  // 700,000 bytes are two full steps of 262,144 and a partial third.
  const std::string one = content(700'000);  // several 256 KiB output steps
  const std::string two = "second frame";
  const std::string z1 = test::PatchTree::compress(one);
  const std::string z2 = test::PatchTree::compress(two);
  const std::string both = one + two;
  // Ends exactly on a step boundary (1,048,576 bytes), so the last output step is full and the end
  // of the frame cannot be recognised by a partly filled buffer.
  const std::string exact = content(4 * 262'144);
  const std::string exact_z = test::PatchTree::compress(exact);
  // A skippable frame (magic 0x184D2A50, 4-byte length, payload), as other
  // packers put around their frames.
  const std::string skip = std::string("\x50\x2a\x4d\x18\x03\x00\x00\x00", 8) + "pad";
  // s is the declared size and h the SHA-256 of the unpacked bytes, not of the compressed source.
  struct Case {
    const char* name;
    std::string source;
    uint64_t s;
    std::string h;
    std::string code;  // empty: success
    std::string detail;
  };
  // One text covers both too few bytes and a wrong hash; only output beyond s has a text of its
  // own.
  const std::string mismatch = "arquivo baixado não confere com a lista (corrompido no caminho)";
  // The size cases are one byte off: 699,999 or 700,001 declared for 700,000 produced, each with
  // the right hash. In the cut header case the first frame already satisfies s and h, yet three
  // stray bytes, fewer than a 4-byte magic number, must still make the object fail. An empty
  // source is not an incomplete frame: it counts as zero bytes that do not match.
  const Case cases[] = {
      {"one frame", z1, one.size(), crypto::sha256_hex(one), "", ""},
      {"two frames", z1 + z2, both.size(), crypto::sha256_hex(both), "", ""},
      {"an exact number of output steps", exact_z, exact.size(), crypto::sha256_hex(exact), "", ""},
      {"longer than s", z1, one.size() - 1, crypto::sha256_hex(one), "network", "arquivo baixado maior que o esperado"},
      {"shorter than s", z1, one.size() + 1, crypto::sha256_hex(one), "network", mismatch},
      {"other hash", z1, one.size(), crypto::sha256_hex(two), "network", mismatch},
      {"truncated", z1.substr(0, z1.size() - 5), one.size(), crypto::sha256_hex(one), "io", "incomplete frame"},
      {"skippable frames around a frame", skip + z1 + skip, one.size(), crypto::sha256_hex(one), "", ""},
      {"cut inside the next frame's header", z1 + z2.substr(0, 3), one.size(), crypto::sha256_hex(one), "io",
       "incomplete frame"},
      {"two frames each an exact number of steps", exact_z + exact_z, 2 * exact.size(),
       crypto::sha256_hex(exact + exact), "", ""},
      {"empty source", "", one.size(), crypto::sha256_hex(one), "network", mismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so a file left by an earlier case cannot satisfy or upset the
    // existence checks below.
    test::TempDir dir;
    fs::path dest = dir.path() / "out.bin";
    fs::path src = dir.path() / "in.zst";
    test::write_file(src, c.source);
    // The same source goes through all three ways in, from memory, from a file and pushed in
    // pieces, and they must agree on code, detail and output.
    auto from_bytes = unpack_object_bytes(c.source, dest, c.s, c.h);
    auto from_file = unpack_object_file(src, dir.path() / "out2.bin", c.s, c.h);
    // Pushed as a download would, in chunks that fit no buffer or step.
    ObjectStream stream(platform::real_files(), dir.path() / "out3.bin", c.s, c.h,
                        std::make_shared<std::atomic<bool>>(false));
    // The order is begin, then the pushes, then finish, which gives the verdict. The pushes must
    // be accepted even in the failing cases, because a bad stream is reported by finish. For the
    // empty source the loop makes no push at all.
    stream.begin();
    for (std::size_t at = 0; at < c.source.size(); at += 7919)
      ASSERT_TRUE(stream.push(std::string_view(c.source).substr(at, 7919)));
    auto from_stream = stream.finish();
    for (const Status* st : {&from_bytes, &from_file, &from_stream}) {
      if (c.code.empty()) {
        ASSERT_TRUE(*st) << st->error().detail;
      } else {
        ASSERT_FALSE(*st);
        EXPECT_EQ(st->error().code, c.code);
        EXPECT_EQ(st->error().detail, c.detail);
      }
    }
    if (c.code.empty()) {
      EXPECT_EQ(crypto::sha256_hex(test::read_file(dest)), c.h);
      EXPECT_EQ(test::read_file(dir.path() / "out2.bin"), test::read_file(dest));
      EXPECT_EQ(test::read_file(dir.path() / "out3.bin"), test::read_file(dest));
    } else {
      // A failed unpacking must leave nothing at the destination, not even the part that was
      // decoded correctly.
      EXPECT_FALSE(fs::exists(dest));
      EXPECT_FALSE(fs::exists(dir.path() / "out2.bin"));
      EXPECT_FALSE(fs::exists(dir.path() / "out3.bin"));
    }
  }
}

TEST(UnpackObject, CorruptStreamGivesTheDecoderText) {
  test::TempDir dir;
  std::string z = test::PatchTree::compress(content(10'000));
  // With the first byte changed the decoder rejects the input at once, rather than running out of
  // data as in the truncated case.
  z[0] ^= 0x55;  // the magic number
  auto st = unpack_object_bytes(z, dir.path() / "x", 10'000, crypto::sha256_hex(content(10'000)));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, "io");
  EXPECT_FALSE(st.error().detail.empty());
  // The wording belongs to the decoder library, so the test only requires some text that is not
  // the one for truncation.
  EXPECT_NE(st.error().detail, "incomplete frame");
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

TEST(UnpackObject, RangeOfABlockFileAndWriteFaults) {
  test::TestState t;
  std::string a = content(5000), b = content(9000);
  std::string za = test::PatchTree::compress(a), zb = test::PatchTree::compress(b);
  fs::path block = t.dir.path() / "block";
  // Two compressed objects back to back, so the second starts at offset za.size() and is zb.size()
  // bytes long.
  test::write_file(block, za + zb);
  fs::path dest = t.dir.path() / "b.bin";
  ASSERT_TRUE(unpack_object_range(t.files, block, za.size(), zb.size(), dest, b.size(), crypto::sha256_hex(b)));
  EXPECT_EQ(test::read_file(dest), b);
  // A range past the end of the file reads what is there.
  auto past = unpack_object_range(t.files, block, za.size(), zb.size() + 100, dest, b.size(), crypto::sha256_hex(b));
  EXPECT_TRUE(past);

  // ENOSPC on a write has to come out as the code "space", and the partly written file has to go.
  t.files.fail_name(FileOp::Write, "full.bin", ENOSPC);
  auto full =
      unpack_object_range(t.files, block, 0, za.size(), t.dir.path() / "full.bin", a.size(), crypto::sha256_hex(a));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, "space");
  EXPECT_FALSE(fs::exists(t.dir.path() / "full.bin"));

  // The disk fills midway through a large object, whose steps are written
  // beside the decoder: read back from a file or pushed by a download.
  const std::string big = content(3 << 20);
  const std::string big_z = test::PatchTree::compress(big);
  fs::path big_file = t.dir.path() / "big.zst";
  test::write_file(big_file, big_z);
  for (const char* name : {"mid-file.bin", "mid-stream.bin"}) {
    SCOPED_TRACE(name);
    // Shared, because the predicate below is copied into the fault list and the test still needs
    // to read the count. The name is compared first, so writes to other files are not counted.
    // Only the third write fails; a later one would succeed, so the error has to be remembered
    // until the end.
    auto writes = std::make_shared<int>(0);
    t.files.fail(
        FileOp::Write, [=](const fs::path& p) { return p.filename() == name && ++*writes == 3; }, ENOSPC);
    fs::path out = t.dir.path() / name;
    Status st;
    // Compared as a string_view because == on two const char pointers would compare addresses.
    if (std::string_view(name) == "mid-file.bin") {
      st = unpack_object_range(t.files, big_file, 0, std::nullopt, out, big.size(), crypto::sha256_hex(big));
    } else {
      ObjectStream stream(t.files, out, big.size(), crypto::sha256_hex(big),
                          std::make_shared<std::atomic<bool>>(false));
      stream.begin();
      // The pushes must go on succeeding after the disk error, which only finish reports.
      for (std::size_t at = 0; at < big_z.size(); at += 65'536)
        ASSERT_TRUE(stream.push(std::string_view(big_z).substr(at, 65'536)));
      st = stream.finish();
    }
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, "space");
    // Shows that the fault was really reached. More than three is allowed, since further writes
    // may follow the failed one.
    EXPECT_GE(*writes, 3);
    EXPECT_FALSE(fs::exists(out));
  }
}

// ---------------------------------------------------------------- fetch

struct FetchFixture {
  // Must be declared before t: members are built in this order, and config(), called to build t,
  // already needs the site's address.
  test::TestSite site;
  test::TestState t;
  FetchFixture() : t(config()) {}
  Config config() {
    auto c = test::test_config();
    c.patchUrl = site.url("/live/");
    return c;
  }
};

Status run_fetch(test::TestState& t, const std::string& url, const fs::path& dest, uint64_t expected,
                 ProgressCounters& counters, CancelToken cancel = std::make_shared<std::atomic<bool>>(false)) {
  // The coroutine runs on the test runtime while get() blocks this thread. That wait also keeps
  // ctx and the referenced arguments alive until the coroutine has ended.
  UpdateCtx ctx{t.app, t.state->patcher(), cancel};
  return asio::co_spawn(t.runtime.executor(), fetch_object(ctx, url, dest, expected, "obj", counters), asio::use_future)
      .get();
}

TEST(FetchObject, RetriesAndFailures) {
  const std::string body = content(300'000);
  Reply reset = Reply::ok(body);
  reset.reset_after = 100'000;
  Reply short_body = Reply::ok(body.substr(0, 1000));
  Reply longer = Reply::ok(body + "extra");
  Reply longer_unannounced = longer;
  longer_unannounced.framing = Reply::Framing::close;
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::string code;  // empty: success
    std::string detail;
    std::size_t requests;
    // Time passed on the test's clock over all waits between attempts. One retry costs 1.5 s and
    // three cost 9 s, so the second and third waits add 7.5 s together.
    Clock::duration waited;
  };
  // Four requests are the limit: the first and three retries. Three resets therefore still succeed
  // on the last one, and a list with a single reply has to answer all four.
  const Case cases[] = {
      {"plain", {Reply::ok(body)}, "", "", 1, 0s},
      {"reset mid-object, then whole", {reset, Reply::ok(body)}, "", "", 2, 1500ms},
      {"three resets, then whole", {reset, reset, reset, Reply::ok(body)}, "", "", 4, 9s},
      {"404 throughout", {Reply::status_only(404)}, "network", "", 4, 9s},
      {"short body throughout", {short_body}, "network", "objeto obj: 1000 bytes, esperado 300000", 4, 9s},
      // Announced longer: stopped before the body, so nothing was received.
      {"longer body", {longer}, "network", "objeto obj: 0 bytes, esperado 300000", 4, 9s},
      // Stopped at the piece that runs past the declared size.
      {"longer body without a length", {longer_unannounced}, "network", "", 4, 9s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FetchFixture f;
    f.site.on("/live/o", c.replies);
    ProgressCounters counters;
    fs::path dest = f.t.dir.path() / "o.zst";
    auto t0 = f.t.clock.now();
    auto st = run_fetch(f.t, f.site.url("/live/o"), dest, body.size(), counters);
    EXPECT_EQ(f.site.count("/live/o"), c.requests);
    // An exact comparison, so any extra or missing wait fails the case.
    EXPECT_EQ(f.t.clock.now() - t0, c.waited);
    if (c.code.empty()) {
      ASSERT_TRUE(st) << st.error().detail;
      EXPECT_EQ(test::read_file(dest), body);
      // Bytes of a dropped attempt must be taken back from the counter. After one reset and a
      // whole reply it has to read 300,000, without what arrived before the reset.
      EXPECT_EQ(counters.bytes_done.load(), body.size());
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().code, c.code);
      if (!c.detail.empty()) {
        EXPECT_EQ(st.error().detail, c.detail);
      }
      // After the final failure nothing may remain counted, or the overall progress would include
      // an object that is not there.
      EXPECT_EQ(counters.bytes_done.load(), 0u);
    }
  }
}

TEST(FetchObject, StatusFailureCarriesReasonAndStatus) {
  FetchFixture f;
  f.site.on("/live/o", Reply::status_only(404));
  ProgressCounters counters;
  auto st = run_fetch(f.t, f.site.url("/live/o"), f.t.dir.path() / "o", 10, counters);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().reason, "http");
  EXPECT_EQ(st.error().http, 404);
}

TEST(FetchObject, CancelAndDiskErrorsAreNotRetried) {
  {
    FetchFixture f;
    f.site.on("/live/o", Reply::ok("data"));
    ProgressCounters counters;
    // Set before the fetch starts, so the outcome does not depend on timing. The request may or
    // may not have gone out by the time the flag is seen, hence at most one below.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    auto st = run_fetch(f.t, f.site.url("/live/o"), f.t.dir.path() / "o", 4, counters, cancel);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), AppError::make("cancelled", "cancelado"));
    EXPECT_LE(f.site.count("/live/o"), 1u);
  }
  {
    FetchFixture f;
    f.site.on("/live/o", Reply::ok("data"));
    f.t.files.fail_name(FileOp::Write, "o", ENOSPC);
    ProgressCounters counters;
    auto st = run_fetch(f.t, f.site.url("/live/o"), f.t.dir.path() / "o", 4, counters);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, "space");
    // Exactly one request: asking the server again would not free any disk space.
    EXPECT_EQ(f.site.count("/live/o"), 1u);
  }
}

TEST(FetchObject, DownloadObjectUsesTheSingleObjectAddress) {
  FetchFixture f;
  // A 64-character name whose first two characters differ from the rest, so the folder 3f in the
  // address can only come from the start of h. It is not the hash of "xyz", and the download still
  // succeeds: this step does not compare the hash, which is left to the unpacking.
  std::string h(64, 'a');
  h[0] = '3';
  h[1] = 'f';
  f.site.on("/live/objects/3f/" + h, Reply::ok("xyz"));
  ProgressCounters counters;
  UpdateCtx ctx{f.t.app, f.t.state->patcher(), std::make_shared<std::atomic<bool>>(false)};
  auto st = asio::co_spawn(f.t.runtime.executor(), download_object(ctx, h, f.t.dir.path() / "d", 3, counters),
                           asio::use_future)
                .get();
  ASSERT_TRUE(st) << st.error().detail;
  EXPECT_EQ(test::read_file(f.t.dir.path() / "d"), "xyz");
}

}  // namespace
}  // namespace zev::patcher
