// Peak memory of packing a crash dump: a well-compressible dump of 200 MiB
// against one of 20 MiB (the packing reads in pieces, so the two should be
// close), beside the zstd command line at the same level. Then the texts of
// a crash: collecting a crash.txt and an exception.txt of 256 MiB each and
// reading the tails a report carries, against files of 16 MiB, beside
// tail(1) reading the same tail.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/crypto.hpp"
#include "core/helpers.hpp"
#include "measure.hpp"
#include "reports/crash.hpp"
#include "reports/crash_send.hpp"
#include "support/temp_dir.hpp"

namespace {

// Text-like pages with a counter in each line: compresses well, never to nothing.
void write_dump(const std::filesystem::path& p, uint64_t mib) {
  std::ofstream f(p, std::ios::binary);
  std::string line;
  uint64_t written = 0, n = 0;
  while (written < (mib << 20)) {
    ++n;
    line = "frame " + std::to_string(n) + " ZEV.exe+0x" + std::to_string(n * 7919 % 65536) + " thread 4 stack ok\n";
    f << line;
    written += line.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t big = argc > 1 ? std::stoull(argv[1]) : 200;
  uint64_t small = argc > 2 ? std::stoull(argv[2]) : 20;
  zev::test::TempDir dir;
  auto big_path = dir.path() / "big.dmp";
  auto small_path = dir.path() / "small.dmp";
  write_dump(big_path, big);
  write_dump(small_path, small);

  auto pack = [](const std::filesystem::path& p) {
    return zev::bench::measure_child([p] {
      auto r = zev::reports::pack_dump(p);
      std::printf("  %s: %s\n", p.filename().c_str(),
                  r ? (std::to_string(r->compressed.size()) + " bytes packed").c_str() : "over the limit, left out");
      std::fflush(stdout);
      return 0;
    });
  };
  auto b = pack(big_path);
  auto s = pack(small_path);
  // The tool packs the whole dump (no limit): the smaller one keeps it short.
  auto zb = zev::bench::measure_program({"/usr/bin/zstd", "-19", "-q", "-c", small_path.string()});
  std::printf("pack %llu MiB: %.0f ms, peak %.1f MiB\n", static_cast<unsigned long long>(big), b.ms, b.peak_mib);
  std::printf("pack %llu MiB: %.0f ms, peak %.1f MiB\n", static_cast<unsigned long long>(small), s.ms, s.peak_mib);
  std::printf("zstd -19 of %llu MiB (baseline): %.0f ms, peak %.1f MiB\n", static_cast<unsigned long long>(small),
              zb.ms, zb.peak_mib);
  std::printf("peak ratio %llu MiB / %llu MiB: x%.3f (goal: within 1.10)\n", static_cast<unsigned long long>(big),
              static_cast<unsigned long long>(small), b.peak_mib / s.peak_mib);
  std::printf("peak ratio %llu MiB against zstd -19 of %llu MiB: x%.3f\n", static_cast<unsigned long long>(big),
              static_cast<unsigned long long>(small), b.peak_mib / zb.peak_mib);

  // The texts of a crash.
  uint64_t text_big = argc > 3 ? std::stoull(argv[3]) : 256;
  uint64_t text_small = argc > 4 ? std::stoull(argv[4]) : 16;
  auto texts = [&](uint64_t size_mib) {
    auto root = dir.path() / ("root-" + std::to_string(size_mib));
    std::filesystem::create_directories(root / "log");
    write_dump(root / "log" / "crash.txt", size_mib);
    write_dump(root / "log" / "exception.txt", size_mib);
    return root;
  };
  auto big_root = texts(text_big);
  auto small_root = texts(text_small);
  auto collect_and_read = [](const std::filesystem::path& root) {
    return zev::bench::measure_child([root] {
      zev::reports::collect_crash(root, std::nullopt, std::nullopt, {});
      auto dirs = zev::reports::list_crash_dirs(root);
      if (dirs.size() != 1) return 1;
      auto crash = zev::reports::read_text_tail(dirs[0] / "crash.txt", 4000);
      auto exc = zev::reports::read_text_tail(dirs[0] / "exception.txt", 40000);
      return crash && exc ? 0 : 1;
    });
  };
  auto tb = collect_and_read(big_root);
  auto ts = collect_and_read(small_root);
  auto tail =
      zev::bench::measure_program({"/usr/bin/tail", "-c", "160004", (big_root / "log" / "exception.txt").string()});
  std::printf("crash texts of 2 x %llu MiB, collected and tails read: %.0f ms, peak %.1f MiB%s\n",
              static_cast<unsigned long long>(text_big), tb.ms, tb.peak_mib, tb.status == 0 ? "" : " (failed)");
  std::printf("crash texts of 2 x %llu MiB, collected and tails read: %.0f ms, peak %.1f MiB%s\n",
              static_cast<unsigned long long>(text_small), ts.ms, ts.peak_mib, ts.status == 0 ? "" : " (failed)");
  std::printf("tail -c of the exception text (baseline): %.0f ms, peak %.1f MiB\n", tail.ms, tail.peak_mib);
  double text_ratio = tb.peak_mib / ts.peak_mib;
  std::printf("peak ratio %llu MiB / %llu MiB texts: x%.3f (goal: within 1.10) %s\n",
              static_cast<unsigned long long>(text_big), static_cast<unsigned long long>(text_small), text_ratio,
              text_ratio <= 1.10 ? "met" : "missed");
  std::printf("peak ratio %llu MiB texts against tail -c: x%.3f\n", static_cast<unsigned long long>(text_big),
              tb.peak_mib / tail.peak_mib);
  return 0;
}
