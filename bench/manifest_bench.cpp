// Reads and verifies a generated 300,000-entry signed manifest and prints
// time and peak memory beside the manifest's size and beside baselines over
// the same bytes: a plain read of the file, and `sha256sum` of it.
//
//   manifest_bench [ENTRIES]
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
#include "measure.hpp"
#include "patcher/manifest.hpp"
#include "platform/files.hpp"
#include "support/signing.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace zev;

using bench::measure_child;
using bench::measure_program;
using bench::mib;
using bench::Run;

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
    if (i % 3 == 0) w.key("b").begin_array().value(uint64_t{i % blocks}).value(uint64_t{i * 10}).end_array();
    w.end_object();
  }
  w.end_array();
  w.key("blocos").begin_array();
  for (std::size_t b = 0; b < blocks; ++b)
    w.begin_object()
        .field("h", crypto::sha256_hex("bloco" + std::to_string(b)))
        .field("z", uint64_t{1} << 40)
        .end_object();
  w.end_array().end_object();
  return w.take();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t entries = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300000;
  test::TempDir dir;
  auto key = test::KeyPair::generate();
  auto path = dir.path() / "manifest.zev";
  // Generated in a child, so the measured children start from a small parent.
  Run gen = measure_child([&] {
    std::string body = generate(entries);
    test::write_file(path, crypto::encode_base64(key.sign(body)) + "\n" + body);
    return 0;
  });
  if (gen.status != 0) return 1;
  std::string key_text = key.public_base64();
  double size_mib = mib(static_cast<double>(std::filesystem::file_size(path)));

  Run plain = measure_child([&] {
    auto bytes = platform::real_files().read(path);
    return bytes && !bytes->empty() ? 0 : 1;
  });
  Run sha = measure_program({"/usr/bin/sha256sum", path.string()});
  Run ours = measure_child([&] {
    auto bytes = platform::real_files().read(path);
    if (!bytes) return 1;
    auto k = patcher::decode_public_key(key_text);
    if (!k) return 2;
    auto doc = patcher::verify_manifest(*k, *bytes);
    if (!doc) return 3;
    auto m = patcher::parse_manifest(*doc);
    if (!m) return 4;
    if (!patcher::apply_content_rules(*m)) return 5;
    return m->files.size() == entries ? 0 : 6;
  });
  if (ours.status != 0 || plain.status != 0) {
    std::fprintf(stderr, "manifest_bench: run failed (ours %d, read %d)\n", ours.status, plain.status);
    return 1;
  }

  std::printf("manifest: %zu entries, %.1f MiB\n", entries, size_mib);
  std::printf("%-28s %10s %10s %12s %12s\n", "run", "time ms", "peak MiB", "peak/size", "time ratio");
  auto row = [&](const char* name, const Run& r) {
    std::printf("%-28s %10.1f %10.1f %12.2f %12.2f\n", name, r.ms, r.peak_mib, r.peak_mib / size_mib, r.ms / plain.ms);
  };
  row("read, verify, parse, rules", ours);
  row("baseline: plain read", plain);
  if (sha.status == 0) row("baseline: sha256sum", sha);
  std::printf("ours against a plain read: time x%.2f, memory x%.2f (records beyond the bytes: %.1f MiB)\n",
              ours.ms / plain.ms, ours.peak_mib / plain.peak_mib, ours.peak_mib - plain.peak_mib);
  if (sha.status == 0) std::printf("ours against sha256sum: time x%.2f\n", ours.ms / sha.ms);
  return 0;
}
