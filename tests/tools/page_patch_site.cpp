// A signed patch tree on the loopback site, for the page's browser tests that
// run against the real dispatcher (through page-host-test).
//
// Prints one line {"patch":URL,"site":URL} once it serves, then reads
// commands on standard input: "publish N" serves version N of the tree (1
// installs the game; each later one changes a few files and adds one) and
// answers {"published":N}. The end of input stops it. Objects are sent in
// small chunks with pauses, so a download lasts long enough to be watched.
// The client is a Windows program (it begins with "MZ"), so a test runs it
// through its own runner (ZEV_RUNNER), such as the fake game client.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "support/patch_site.hpp"
#include "support/signing.hpp"
#include "support/temp_dir.hpp"

namespace {

zev::test::PatchTree tree_version(unsigned n) {
  zev::test::PatchTree tree(zev::test::build_test_key());
  tree.version = "1.0." + std::to_string(n);
  tree.seq = n;
  tree.add("system/Game.exe", "MZ" + zev::test::sample_bytes(200'000, 1));
  for (unsigned i = 0; i < 6; ++i) {
    // Version n changes the first n - 1 data files.
    unsigned seed = 10 + i + (i + 1 < n ? 100 * n : 0);
    tree.add("data/part" + std::to_string(i) + ".pak", zev::test::sample_bytes(300'000, seed));
  }
  for (unsigned v = 2; v <= n; ++v)
    tree.add("data/extra" + std::to_string(v) + ".pak", zev::test::sample_bytes(120'000, 500 + v));
  return tree;
}

}  // namespace

int main() {
  zev::test::TempDir dir;
  zev::test::TestSite site;
  auto publish = [&](unsigned n) {
    tree_version(n).write(dir.path());
    zev::test::serve_dir(site, dir.path(), "/live/", [](const std::string& path, zev::test::Reply& r) {
      if (path.find("/objects/") == std::string::npos) return;
      r.piece = 8 * 1024;
      r.pause = std::chrono::milliseconds(40);
    });
    std::printf("{\"published\":%u}\n", n);
    std::fflush(stdout);
  };
  std::printf("{\"patch\":\"%s\",\"site\":\"%s\"}\n", site.url("/live/").c_str(), site.base().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    unsigned n = 0;
    if (std::sscanf(line.c_str(), "publish %u", &n) == 1 && n > 0) publish(n);
  }
  return 0;
}
