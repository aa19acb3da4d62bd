// Reads and verifies a generated 300,000-entry signed manifest and prints
// time and peak memory beside the manifest's size and beside baselines over
// the same bytes (a plain read of the file, and `sha256sum` of it), run
// interleaved round by round, medians reported; then the peak memory of a
// whole check through the command driver on an empty folder, the manifest
// fetched from a loopback site, against the same size.
//
//   manifest_bench [ENTRIES [ROUNDS]]   (300000 5)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "base/json.hpp"
#include "core/crypto.hpp"
#include "driver_run.hpp"
#include "measure.hpp"
#include "patcher/manifest.hpp"
#include "platform/files.hpp"
#include "support/signing.hpp"
#include "support/temp_dir.hpp"
#include "support/test_site.hpp"

namespace {

using namespace zev;

using bench::measure_child;
using bench::measure_program;
using bench::median;
using bench::mib;
using bench::Run;

// Peak memory of reading the manifest, at most this many times its size.
constexpr double kPeakGoal = 1.5;

// The records are a pure function of the index, so each run with the same count has the same body.
// For i = 1000 the path is data/pacote003/arquivo_001000.bin (1000 % 997 = 3), s is 8000 and z is
// 1500; it gets pk because 1000 divides by 10, and no b because it does not divide by 3. The index
// in the name keeps every path distinct.
std::string generate(std::size_t entries) {
  json::Writer w;
  w.begin_object().field("format", 1u).field("seq", 42u).field("version", "2.7.0").field("created", "2025-01-01");
  w.key("files").begin_array();
  const std::size_t blocks = 400;
  for (std::size_t i = 0; i < entries; ++i) {
    char path[96];
    std::snprintf(path, sizeof path, "data/pacote%03zu/arquivo_%06zu.bin", i % 997, i);
    std::string h = crypto::sha256_hex(std::to_string(i));
    w.begin_object().field("p", path).field("s", uint64_t{1000 + i * 7}).field("h", h).field("z", uint64_t{500 + i});
    if (i % 10 == 0) w.field("pk", "hd");
    // The first number stays below the count of blocos entries written after the files, so it
    // never points past them.
    if (i % 3 == 0) w.key("b").begin_array().value(uint64_t{i % blocks}).value(uint64_t{i * 10}).end_array();
    w.end_object();
  }
  w.end_array();
  w.key("blocos").begin_array();
  // With 300,000 entries the largest second number of a b pair is 2,999,970, far below the 2^40
  // given here as z.
  for (std::size_t b = 0; b < blocks; ++b)
    w.begin_object()
        .field("h", crypto::sha256_hex("bloco" + std::to_string(b)))
        .field("z", uint64_t{1} << 40)
        .end_object();
  w.end_array().end_object();
  return w.take();
}

// Time and peak are ranked apart, so med() may pair the time of one round with the peak of
// another.
struct Series {
  std::vector<double> ms, peak;
  void add(const Run& r) {
    ms.push_back(r.ms);
    peak.push_back(r.peak_mib);
  }
  Run med() const { return Run{median(ms), median(peak), 0}; }
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t entries = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300000;
  // A word that is not a number reads as 0 and ends the run here, before any series could be left
  // without samples.
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (rounds <= 0) return 2;
  std::printf("load before: %s\n", bench::load_average().c_str());
  test::TempDir dir;
  // Taken before the first fork, so the child that signs and the parent that hands out the public
  // half hold the same key.
  const test::KeyPair& key = test::build_test_key();
  auto path = dir.path() / "manifest.zev";
  // Generated in a child, so the measured children start from a small parent.
  Run gen = measure_child([&] {
    std::string body = generate(entries);
    // The signature goes first, on a line of its own, and covers only the body after the newline,
    // not the whole file.
    test::write_file(path, crypto::encode_base64(key.sign(body)) + "\n" + body);
    return 0;
  });
  if (gen.status != 0) return 1;
  std::string key_text = key.public_base64();
  double size_mib = mib(static_cast<double>(std::filesystem::file_size(path)));

  Series plain, sha, ours;
  for (int round = 0; round < rounds; ++round) {
    Run p = measure_child([&] {
      auto bytes = platform::real_files().read(path);
      return bytes && !bytes->empty() ? 0 : 1;
    });
    Run s = measure_program({"/usr/bin/sha256sum", path.string()});
    Run o = measure_child([&] {
      // These bytes live until the lambda returns, so the peak counts them together with whatever
      // parsing builds.
      auto bytes = platform::real_files().read(path);
      if (!bytes) return 1;
      auto k = patcher::decode_public_key(key_text);
      if (!k) return 2;
      auto doc = patcher::verify_manifest(*k, *bytes);
      if (!doc) return 3;
      auto m = patcher::parse_manifest(*doc);
      if (!m) return 4;
      if (!patcher::apply_content_rules(*m)) return 5;
      // Each step has its own exit code, which the failure message prints; 6 means the parse
      // succeeded but lost or added records, so its time would not be comparable.
      return m->files.size() == entries ? 0 : 6;
    });
    // Checked before anything is added, so ours and the plain read always have the same number of
    // samples.
    if (o.status != 0 || p.status != 0) {
      std::fprintf(stderr, "manifest_bench: run failed (ours %d, read %d)\n", o.status, p.status);
      return 1;
    }
    plain.add(p);
    // sha256sum is optional: where it cannot be run the child exits with 127, and its rows are
    // left out below.
    if (s.status == 0) sha.add(s);
    ours.add(o);
  }

  Run po = plain.med(), oo = ours.med();
  std::printf("manifest: %zu entries, %.1f MiB (medians of %d)\n", entries, size_mib, rounds);
  std::printf("%-28s %10s %10s %12s %12s\n", "run", "time ms", "peak MiB", "peak/size", "time ratio");
  auto row = [&](const char* name, const Run& r) {
    // The last column divides by the plain read's median time, so that baseline's own row shows
    // 1.00.
    std::printf("%-28s %10.1f %10.1f %12.2f %12.2f\n", name, r.ms, r.peak_mib, r.peak_mib / size_mib, r.ms / po.ms);
  };
  row("read, verify, parse, rules", oo);
  row("baseline: plain read", po);
  if (!sha.ms.empty()) row("baseline: sha256sum", sha.med());
  std::printf("ours against a plain read: time x%.2f, memory x%.2f (records beyond the bytes: %.1f MiB)\n",
              oo.ms / po.ms, oo.peak_mib / po.peak_mib, oo.peak_mib - po.peak_mib);
  if (!sha.ms.empty()) std::printf("ours against sha256sum: time x%.2f\n", oo.ms / sha.med().ms);
  std::printf("reading the manifest: peak x%.2f of its size (goal <= x%.2f): %s\n", oo.peak_mib / size_mib, kPeakGoal,
              bench::verdict(oo.peak_mib / size_mib <= kPeakGoal));

  // ---- a whole check on an empty folder
  {
    // Loaded into this process only after the forked runs above, whose children would otherwise
    // start with the manifest in their memory.
    auto bytes = platform::real_files().read(path);
    if (!bytes) return 1;
    test::TestSite site;
    site.on("/patch/manifest.zev", test::Reply::ok(std::move(*bytes)));
    auto root = dir.path() / "empty";
    std::filesystem::create_directories(root);
    Series check;
    std::string answer;
    for (int round = 0; round < rounds; ++round) {
      auto r = bench::run_driver(
          {"check", R"({"full":false})"},
          {"ZEV_PATCH_URL=" + site.url("/patch/"), "ZEV_SITE_URL=" + site.base(), "ZEV_FEED_URL=" + site.url("/feed"),
           "ZEV_GAME_DIR=" + root.string(), "ZEV_NO_SELF_UPDATE="});
      if (r.run.status != 0) {
        std::fprintf(stderr, "manifest_bench: the driver ended with %d\n", r.run.status);
        return 1;
      }
      // The searched text is 9 characters long, so the value starts at at + 9. In
      // {"state":"install"} at is 1, the closing quote is at 17, and the length is 17 - 1 - 9 = 7.
      // Without a state the first 300 characters are kept, so the report still shows what the
      // driver said.
      auto at = r.out.find("\"state\":\"");
      answer = at == std::string::npos ? r.out.substr(0, 300) : r.out.substr(at + 9, r.out.find('"', at + 9) - at - 9);
      check.add(r.run);
    }
    Run c = check.med();
    std::printf("whole check on an empty folder through the driver (answer %s): %.1f ms, peak %.1f MiB\n",
                answer.c_str(), c.ms, c.peak_mib);
    // The last round's answer must be install as well, so a driver that gave up early with little
    // memory used does not count as meeting the goal.
    std::printf("check on an empty folder: peak x%.2f of the manifest's size (goal <= x%.2f): %s\n",
                c.peak_mib / size_mib, kPeakGoal,
                bench::verdict(answer == "install" && c.peak_mib / size_mib <= kPeakGoal));
  }
  std::printf("load after: %s\n", bench::load_average().c_str());
  // A missed goal is only printed; a nonzero exit is kept for bad arguments and failed runs.
  return 0;
}
