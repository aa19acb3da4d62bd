// The download phase against baselines measured in the same run, all from
// the loopback site:
//   1. one large object installed by the launcher, against `curl` piped
//      into `zstd -d` writing the same file;
//   2. many small objects fetched as single objects, against the same
//      objects fetched as one block, interleaved round by round (the
//      site keeps its connections open, as a CDN does);
//   3. the peak memory of the launcher while 32 large single objects are
//      in flight, against the size of one of them;
//   4. the peak memory of the launcher while six large blocks are in
//      flight, against the bytes of those blocks.
//
//   update_bench [--object-mib N] [--small-count N] [--small-kib N] [--block-mib N]
//                [--rounds N] [--only big|small|singles|blocks]
//
// Each case prints its ratio beside its goal and whether it was met; times
// are medians of interleaved runs (at least five for the small objects).
//
// The launcher side runs in a child process (this program again), so its
// time and peak memory are its own and not the site's.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "base/json.hpp"
#include "core/crypto.hpp"
#include "core/http.hpp"
#include "measure.hpp"
#include "patcher/download.hpp"
#include "patcher/manifest.hpp"
#include "platform/files.hpp"
#include "support/patch_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/test_site.hpp"

namespace {

using namespace zev;
namespace fs = std::filesystem;

using bench::argv_of;
using bench::median_run;
using bench::mib;
using bench::Run;
using bench::verdict;
using bench::wait_child;

// Runs the launcher side; it prints its peak memory in KiB.
Run run_program(std::vector<std::string> args) { return bench::run_printing_peak(args); }

// curl URL | zstd -d | tee >(openssl dgst -sha256) > out && sync out: the
// same work as the launcher's (fetch, decode, hash, write, flush), the
// pipes made here.
Run run_curl_pipeline(const std::string& url, const fs::path& out) {
  std::vector<std::string> curl{"/usr/bin/curl", "-s", "-f", "-o", "-", url};
  std::vector<std::string> zstd{"/usr/bin/zstd", "-d", "-q", "-c"};
  std::vector<std::string> tee{"/usr/bin/tee", "/dev/fd/3"};
  std::vector<std::string> dgst{"/usr/bin/openssl", "dgst", "-sha256"};
  std::vector<std::string> sync{"/usr/bin/sync", out.string()};
  int p1[2], p2[2], p3[2];
  if (pipe(p1) != 0 || pipe(p2) != 0 || pipe(p3) != 0) return {};
  auto close_pipes = [&] {
    for (int fd : {p1[0], p1[1], p2[0], p2[1], p3[0], p3[1]}) close(fd);
  };
  // Starts `argv` with the given standard input and output (and fd 3).
  auto start = [&](std::vector<std::string>& argv, int in, int outfd, int fd3) {
    auto a = argv_of(argv);
    pid_t pid = fork();
    if (pid == 0) {
      if (in >= 0) dup2(in, 0);
      if (outfd >= 0) dup2(outfd, 1);
      if (fd3 >= 0) dup2(fd3, 3);
      int null = open("/dev/null", O_WRONLY);
      if (outfd < 0 && null >= 0) dup2(null, 1);
      close_pipes();
      execv(a[0], a.data());
      _exit(127);
    }
    return pid;
  };
  auto t0 = std::chrono::steady_clock::now();
  int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t c1 = start(curl, -1, p1[1], -1);
  pid_t c2 = start(zstd, p1[0], p2[1], -1);
  pid_t c3 = start(tee, p2[0], file, p3[1]);
  pid_t c4 = start(dgst, p3[0], -1, -1);
  close_pipes();
  close(file);
  Run r = wait_child(c1, t0);
  for (pid_t c : {c2, c3, c4}) {
    Run x = wait_child(c, t0);
    r.status = r.status ? r.status : x.status;
    r.peak_mib = std::max(r.peak_mib, x.peak_mib);
  }
  auto a = argv_of(sync);
  pid_t c5 = fork();
  if (c5 == 0) {
    execv(a[0], a.data());
    _exit(127);
  }
  Run x = wait_child(c5, t0);
  r.ms = x.ms;
  r.status = r.status ? r.status : x.status;
  return r;
}

// Bytes that compress to about half.
std::string content(std::size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    uint64_t v = x & 0x0f0f0f0f0f0f0f0full;
    std::memcpy(&s[i], &v, std::min<std::size_t>(8, n - i));
  }
  return s;
}

struct Object {
  std::string p;
  uint64_t s = 0;
  std::string h;
  std::string z;  // the compressed bytes
  std::optional<std::pair<uint32_t, uint64_t>> b;
};

// Publishes the objects (and blocks, when `blocks` is not empty) on the
// site and writes the manifest the child reads.
void publish(test::TestSite& site, const std::vector<Object>& objects, const std::vector<std::string>& blocks,
             const fs::path& manifest) {
  json::Writer w;
  w.begin_object().field("format", 1u).field("seq", 1u).field("version", "1").key("files").begin_array();
  for (const Object& o : objects) {
    w.begin_object().field("p", o.p).field("s", o.s).field("h", o.h).field("z", static_cast<uint64_t>(o.z.size()));
    if (o.b) w.key("b").begin_array().value(static_cast<uint64_t>(o.b->first)).value(o.b->second).end_array();
    w.end_object();
    site.on("/live/objects/" + o.h.substr(0, 2) + "/" + o.h, test::Reply::ok(o.z));
  }
  w.end_array();
  if (!blocks.empty()) {
    w.key("blocos").begin_array();
    for (const std::string& b : blocks) {
      std::string h = crypto::sha256_hex(b);
      w.begin_object().field("h", h).field("z", static_cast<uint64_t>(b.size())).end_object();
      site.on("/live/objects/blocos/" + h, test::Reply::ok(b));
    }
    w.end_array();
  }
  w.end_object();
  test::write_file(manifest, w.take());
}

Object make_object(std::string p, std::string bytes) {
  Object o;
  o.p = std::move(p);
  o.s = bytes.size();
  o.h = crypto::sha256_hex(bytes);
  o.z = test::PatchTree::compress(bytes);
  return o;
}

class NullApp final : public AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  void window(WindowOp) override {}
  void request_exit(int) override {}
};

// The child: the download phase over the manifest's files; "singles"
// drops the block references.
int child_main(const fs::path& manifest, const std::string& patch_url, const fs::path& root, bool singles) {
  auto m = patcher::parse_manifest(test::read_file(manifest));
  if (!m) {
    std::fprintf(stderr, "manifest: %s\n", m.error().c_str());
    return 1;
  }
  if (singles)
    for (auto& f : m->files) f.b.reset();
  Config cfg;
  cfg.patchUrl = patch_url;
  auto parts = set_up_launcher(SetupOptions{cfg, root, nullptr});
  if (!parts) {
    std::fprintf(stderr, "set-up: %s\n", parts.error().c_str());
    return 1;
  }
  Runtime& rt = (*parts)->runtime;
  patcher::UpdateCtx ctx{std::make_shared<NullApp>(), (*parts)->state->patcher(),
                         std::make_shared<std::atomic<bool>>(false)};
  patcher::CacheRecords records;
  auto st =
      asio::co_spawn(rt.executor(), patcher::download_and_apply(ctx, m->files, m->blocos, records), asio::use_future)
          .get();
  rt.stop();
  // The high-water mark of this program's own memory (not the site's, which
  // a forked child's rusage would include).
  std::string status = test::read_file("/proc/self/status");
  auto at = status.find("VmHWM:");
  if (at != std::string::npos) std::fprintf(stdout, "%llu\n", std::strtoull(status.c_str() + at + 6, nullptr, 10));
  if (!st) {
    std::fprintf(stderr, "download: %s %s\n", st.error().code.c_str(), st.error().detail.c_str());
    return 1;
  }
  return 0;
}

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

Run run_child(const fs::path& manifest, const test::TestSite& site, const fs::path& root, bool singles) {
  fs::remove_all(root);
  fs::create_directories(root);
  return run_program(
      {self_path(), "--child", manifest.string(), site.url("/live/"), root.string(), singles ? "singles" : "blocks"});
}

void report(const char* what, const Run& r, bool peak = true) {
  if (peak)
    std::printf("  %-34s %10.1f ms  peak %8.1f MiB  exit %d\n", what, r.ms, r.peak_mib, r.status);
  else
    std::printf("  %-34s %10.1f ms                     exit %d\n", what, r.ms, r.status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--child") == 0)
    return child_main(argv[2], argv[3], argv[4], std::strcmp(argv[5], "singles") == 0);

  uint64_t object_mib = 1024, small_count = 10'000, small_kib = 4, block_mib = 64, rounds = 5;
  std::string only;
  for (int i = 1; i + 1 < argc; i += 2) {
    uint64_t v = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--object-mib") == 0) object_mib = v;
    if (std::strcmp(argv[i], "--small-count") == 0) small_count = v;
    if (std::strcmp(argv[i], "--small-kib") == 0) small_kib = v;
    if (std::strcmp(argv[i], "--block-mib") == 0) block_mib = v;
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max<uint64_t>(5, v);
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
  }
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  test::TempDir dir;

  if (wanted("big")) {
    std::printf("one object of %llu MiB\n", static_cast<unsigned long long>(object_mib));
    test::TestSite site;
    std::vector<Object> objects{make_object("big.bin", content(object_mib << 20, 1))};
    publish(site, objects, {}, dir.path() / "big.json");
    fs::path out = dir.path() / "curl-big.bin";
    std::string h = objects[0].h;
    // Medians of three, each side run in turn.
    std::vector<Run> ours_runs, base_runs;
    for (int round = 0; round < 3; ++round) {
      ours_runs.push_back(run_child(dir.path() / "big.json", site, dir.path() / "root", true));
      fs::remove(out);
      base_runs.push_back(run_curl_pipeline(site.url("/live/objects/" + h.substr(0, 2) + "/" + h), out));
    }
    Run ours = median_run(ours_runs), base = median_run(base_runs);
    report("launcher (verified, flushed)", ours);
    report("curl|zstd -d|tee >(sha256)>out;sync", base, false);
    double ratio = ours.ms / base.ms;
    std::printf("  ratio launcher / baseline: time %.2f  %s\n", ratio, verdict(ratio, 1.25).c_str());
  }

  if (wanted("small")) {
    std::printf("%llu objects of %llu KiB, %llu interleaved rounds\n", static_cast<unsigned long long>(small_count),
                static_cast<unsigned long long>(small_kib), static_cast<unsigned long long>(rounds));
    test::TestSite site;
    site.keep_alive(true);
    std::vector<Object> objects;
    std::string block;
    for (uint64_t i = 0; i < small_count; ++i) {
      Object o = make_object("small/" + std::to_string(i / 100) + "/" + std::to_string(i) + ".bin",
                             content(small_kib << 10, static_cast<uint32_t>(i + 7)));
      o.b = std::pair<uint32_t, uint64_t>{0, block.size()};
      block += o.z;
      objects.push_back(std::move(o));
    }
    publish(site, objects, {block}, dir.path() / "small.json");
    // The two sides take turns, each going first every other round, so a
    // change of load on the machine falls on both.
    std::vector<Run> singles_runs, block_runs;
    std::size_t connects = 0;
    for (uint64_t round = 0; round < rounds; ++round) {
      for (int side = 0; side < 2; ++side) {
        bool singles = (side == 0) == (round % 2 == 0);
        std::size_t before = site.connections();
        Run r = run_child(dir.path() / "small.json", site, dir.path() / "root", singles);
        if (singles) {
          singles_runs.push_back(r);
          connects = std::max(connects, site.connections() - before);
        } else {
          block_runs.push_back(r);
        }
      }
    }
    Run singles = median_run(singles_runs), blocked = median_run(block_runs);
    report("as single objects (median)", singles);
    report("as one block (median)", blocked);
    std::printf("  connections made by one singles run: at most %zu\n", connects);
    double ratio = singles.ms / blocked.ms;
    std::printf("  ratio singles / block: time %.2f  %s\n", ratio, verdict(ratio, 2.0).c_str());
  }

  if (wanted("singles")) {
    // As many large singles as are fetched at once: each decoder's buffers
    // and window must not be held by all of them together.
    const uint64_t each_mib = 8, count = 32;
    std::printf("%llu single objects of %llu MiB in flight\n", static_cast<unsigned long long>(count),
                static_cast<unsigned long long>(each_mib));
    test::TestSite site;
    std::vector<Object> objects;
    for (uint32_t k = 0; k < count; ++k)
      objects.push_back(make_object("singles/" + std::to_string(k) + ".bin", content(each_mib << 20, k + 300)));
    publish(site, objects, {}, dir.path() / "many.json");
    Run ours = run_child(dir.path() / "many.json", site, dir.path() / "root", true);
    report("launcher, singles in flight", ours);
    double ratio = ours.peak_mib / static_cast<double>(each_mib);
    std::printf("  ratio peak / one object: %.3f  %s\n", ratio, verdict(ratio, 8.0).c_str());
  }

  if (wanted("blocks")) {
    std::printf("six blocks of %llu MiB in flight\n", static_cast<unsigned long long>(block_mib));
    test::TestSite site;
    std::vector<Object> objects;
    std::vector<std::string> blocks(6);
    uint64_t block_bytes = 0;
    for (uint32_t b = 0; b < 6; ++b) {
      // Four objects per block.
      for (uint32_t k = 0; k < 4; ++k) {
        Object o = make_object("blocks/" + std::to_string(b) + "/" + std::to_string(k) + ".bin",
                               content((block_mib << 20) / 4, b * 4 + k + 100));
        o.b = std::pair<uint32_t, uint64_t>{b, blocks[b].size()};
        blocks[b] += o.z;
        objects.push_back(std::move(o));
      }
      block_bytes += blocks[b].size();
    }
    publish(site, objects, blocks, dir.path() / "blocks.json");
    Run ours = run_child(dir.path() / "blocks.json", site, dir.path() / "root", false);
    report("launcher, six blocks", ours);
    std::printf("  the six blocks: %.1f MiB\n", mib(static_cast<double>(block_bytes)));
    double ratio = ours.peak_mib / mib(static_cast<double>(block_bytes));
    std::printf("  ratio peak / block bytes: %.3f  %s\n", ratio, verdict(ratio, 1.0).c_str());
  }
  return 0;
}
