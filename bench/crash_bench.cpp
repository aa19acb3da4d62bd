// Peak memory of packing a crash dump: a well-compressible dump of 200 MiB
// against one of 20 MiB (the packing reads in pieces, so the two should be
// close), beside the zstd command line at the same level.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "measure.hpp"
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
  return 0;
}
