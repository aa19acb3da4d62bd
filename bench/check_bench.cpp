// Whole checks, as a player's check runs them (the command driver in its own
// process: manifest fetched from a loopback site, verified, read, cache.json
// read, the installation scanned, the answer printed), against baselines
// measured in the same run, interleaved round by round, medians reported:
//   full check (every file hashed, four jobs) against the machine's limit
//   for four hashing jobs (four single-core `openssl speed -evp sha256`
//   figures measured at once in wall-clock time, hardware SHA included),
//   and, for reference, `sha256sum` run four at a time over the same files;
//   warm check (every file vouched for by cache.json) against a bare walk
//   that stats every file, `find -printf '%s %T@'`.
// The files are generated under a temporary folder and removed at the end.
//
//   check_bench [FULL_MIB [FULL_FILES [WARM_FILES [ROUNDS]]]]   (2048 3000 100000 7)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/crypto.hpp"
#include "driver_run.hpp"
#include "measure.hpp"
#include "platform/files.hpp"
#include "support/signing.hpp"
#include "support/temp_dir.hpp"
#include "support/test_site.hpp"

namespace {

using namespace zev;
namespace fs = std::filesystem;

using bench::median;
using bench::ms_since;

constexpr double kWarmGoal = 1.25;  // at most this many times find's time
constexpr double kFullGoal = 0.9;   // at least this share of the four-job limit

// Runs the programs at once, output to /dev/null; the time until all end.
double run_programs(std::vector<std::vector<std::string>> argvs) {
  auto t0 = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (auto& argv : argvs) {
    auto args = bench::argv_of(argv);
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open("/dev/null", O_WRONLY);
      if (fd >= 0) dup2(fd, 1);
      execv(args[0], args.data());
      _exit(127);
    }
    pids.push_back(pid);
  }
  bool ok = true;
  for (pid_t pid : pids) {
    int st = 0;
    waitpid(pid, &st, 0);
    ok = ok && WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }
  return ok ? ms_since(t0) : -1;
}

pid_t start_captured(std::vector<std::string> argv, int& out_fd) {
  auto args = bench::argv_of(argv);
  int p[2];
  if (pipe(p) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    close(p[0]);
    close(p[1]);
    execv(args[0], args.data());
    _exit(127);
  }
  close(p[1]);
  out_fd = p[0];
  return pid;
}

// Bytes per second of four single-core SHA-256 jobs run at once, as
// `openssl speed -evp sha256` measures them on 1 MiB pieces; 0 on failure.
// Wall-clock time (-elapsed), as ours is measured, so that a loaded
// machine slows both alike.
double openssl_four_job_rate() {
  std::vector<std::pair<pid_t, int>> runs;
  for (int k = 0; k < 4; ++k) {
    int fd = -1;
    pid_t pid = start_captured(
        {"/usr/bin/openssl", "speed", "-evp", "sha256", "-bytes", "1048576", "-seconds", "1", "-elapsed", "-mr"}, fd);
    if (pid < 0) return 0;
    runs.emplace_back(pid, fd);
  }
  double sum = 0;
  for (auto [pid, fd] : runs) {
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(fd);
    int st = 0;
    waitpid(pid, &st, 0);
    // "+F:<n>:sha256:<bytes per second>"
    auto at = out.find("+F:");
    if (at == std::string::npos) return 0;
    auto colon = out.rfind(':', out.find('\n', at));
    sum += std::strtod(out.c_str() + colon + 1, nullptr);
  }
  return sum;
}

std::string path_name(const char* fmt, std::size_t a, std::size_t b) {
  char buf[96];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

struct Entry {
  std::string p;
  uint64_t s = 0;
  std::string h;
};

// manifest.zev over the entries, signed with the key the test driver trusts.
std::string signed_manifest(const std::vector<Entry>& files) {
  json::Writer w;
  w.begin_object().field("format", 1u).field("seq", 1u).field("version", "1.0.0");
  w.key("files").begin_array();
  for (const auto& f : files)
    w.begin_object().field("p", f.p).field("s", f.s).field("h", f.h).field("z", f.s).end_object();
  w.end_array().end_object();
  std::string body = w.take();
  return crypto::encode_base64(test::build_test_key().sign(body)) + "\n" + body;
}

// One check through the driver; its run and the state it answered.
struct Checker {
  test::TestSite site;
  fs::path root;

  Checker(const fs::path& r, const std::string& manifest) : root(r) {
    site.on("/patch/manifest.zev", test::Reply::ok(manifest));
  }

  std::vector<double> exits;

  std::pair<bench::Run, std::string> check(bool full) {
    auto r = bench::run_driver(
        {"check", full ? R"({"full":true})" : R"({"full":false})"},
        {"ZEV_PATCH_URL=" + site.url("/patch/"), "ZEV_SITE_URL=" + site.base(), "ZEV_FEED_URL=" + site.url("/feed"),
         "ZEV_GAME_DIR=" + root.string(), "ZEV_NO_SELF_UPDATE="});
    exits.push_back(r.exit_ms);
    std::string state = "failed";
    auto at = r.out.find("\"state\":\"");
    if (r.run.status == 0 && at != std::string::npos) {
      at += 9;
      state = r.out.substr(at, r.out.find('"', at) - at);
    } else if (!r.out.empty()) {
      state = "failed: " + r.out.substr(0, 300);
    }
    return {r.run, state};
  }
};

}  // namespace

int main(int argc, char** argv) {
  uint64_t full_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  std::size_t full_files = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 3000;
  std::size_t warm_files = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 100000;
  int rounds = argc > 4 ? std::atoi(argv[4]) : 7;
  if (full_files == 0 || warm_files == 0 || rounds <= 0) return 2;
  std::printf("load before: %s (cores %ld)\n", bench::load_average().c_str(), sysconf(_SC_NPROCESSORS_ONLN));

  // ---- full check
  if (full_mib > 0) {
    test::TempDir dir;
    fs::path root = dir.path() / "full";
    std::vector<Entry> entries;
    uint64_t each = (full_mib << 20) / full_files;
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131 + 7) & 0xff);
    std::vector<std::vector<std::string>> groups(4, std::vector<std::string>{"/usr/bin/sha256sum"});
    for (std::size_t i = 0; i < full_files; ++i) {
      std::string rel = path_name("d%03zu/f%06zu.bin", i % 100, i);
      fs::create_directories((root / rel).parent_path());
      int fd = open((root / rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) return 1;
      uint64_t left = each;
      std::string head = std::to_string(i);
      if (platform::write_all(fd, head)) return 1;
      left -= std::min<uint64_t>(left, head.size());
      while (left > 0) {
        std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(left, chunk.size()));
        if (platform::write_all(fd, std::string_view(chunk).substr(0, n))) return 1;
        left -= n;
      }
      close(fd);
      // Never matches: every file is hashed and planned.
      entries.push_back(Entry{rel, std::max<uint64_t>(each, head.size()), std::string(64, '0')});
      groups[i % 4].push_back((root / rel).string());
    }
    Checker c(root, signed_manifest(entries));
    std::vector<double> base, ours, rates, peaks;
    std::string answer;
    for (int round = 0; round < rounds; ++round) {
      double t = run_programs(groups);
      if (t < 0) {
        std::fprintf(stderr, "check_bench: sha256sum failed\n");
        return 1;
      }
      base.push_back(t);
      double rate = openssl_four_job_rate();
      if (rate <= 0) {
        std::fprintf(stderr, "check_bench: openssl speed failed\n");
        return 1;
      }
      rates.push_back(rate);
      auto [run, st] = c.check(true);
      ours.push_back(run.ms);
      peaks.push_back(run.peak_mib);
      answer = st;
    }
    double bytes = static_cast<double>(each * full_files);
    double mib = bytes / (1 << 20);
    double ours_ms = median(ours), base_ms = median(base), rate = median(rates);
    double limit_ms = bytes / rate * 1000;
    double share = limit_ms / ours_ms;
    std::printf("full check: %zu files, %.0f MiB, whole check through the driver (answer %s; medians of %d)\n",
                full_files, mib, answer.c_str(), rounds);
    std::printf("  ours (4 hashing jobs)                    %10.1f ms  %8.1f MiB/s\n", ours_ms, mib / (ours_ms / 1000));
    std::printf("  limit: 4 x openssl speed -evp sha256     %10.1f ms  %8.1f MiB/s\n", limit_ms, rate / (1 << 20));
    std::printf("  reference: 4 x sha256sum                 %10.1f ms  %8.1f MiB/s\n", base_ms, mib / (base_ms / 1000));
    std::printf("  full check against the four-job limit: %.2f of the limit (goal >= %.2f): %s\n", share, kFullGoal,
                bench::verdict(answer == "install" && share >= kFullGoal));
    std::printf("  full check against 4 x sha256sum: time x%.2f\n", ours_ms / base_ms);
    std::printf("  peak memory of the driver's full check: %.1f MiB\n", median(peaks));
  }

  // ---- warm check
  {
    test::TempDir dir;
    fs::path root = dir.path() / "warm";
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < warm_files; ++i) {
      std::string rel = path_name("p%04zu/a%07zu.dat", i / 1000, i);
      if (i % 1000 == 0) fs::create_directories((root / rel).parent_path());
      std::string bytes = "content of file " + std::to_string(i);
      test::write_file(root / rel, bytes);
      entries.push_back(Entry{rel, bytes.size(), crypto::sha256_hex(bytes)});
    }
    Checker c(root, signed_manifest(entries));
    auto [cold, cold_state] = c.check(false);  // hashes every file and writes cache.json
    if (cold_state != "ready") {
      std::fprintf(stderr, "check_bench: first check answered %s\n", cold_state.c_str());
      return 1;
    }
    std::vector<std::string> find{"/usr/bin/find", root.string(), "-type", "f", "-printf", "%s %T@\\n"};
    std::vector<double> base, ours, peaks;
    std::string answer;
    for (int round = 0; round < rounds; ++round) {
      // Alternating which goes first, so neither always finds the other's caches.
      for (int k = 0; k < 2; ++k) {
        if ((k == 0) == (round % 2 == 0)) {
          double t = run_programs({find});
          if (t < 0) return 1;
          base.push_back(t);
        } else {
          auto [run, st] = c.check(false);
          ours.push_back(run.ms);
          peaks.push_back(run.peak_mib);
          answer = st;
        }
      }
    }
    double ours_ms = median(ours), base_ms = median(base);
    double ratio = ours_ms / base_ms;
    std::printf(
        "warm check: %zu files, whole check through the driver (answer %s; medians of %d; the first, hashing "
        "every file, took %.1f ms)\n",
        warm_files, answer.c_str(), rounds, cold.ms);
    std::printf("  ours (manifest, cache.json, stat walk, answer)  %10.1f ms  (to the driver's exit %.1f ms)\n",
                ours_ms, median(c.exits));
    std::printf("  baseline: find -printf '%%s %%T@'                  %10.1f ms\n", base_ms);
    std::printf("  warm check against a bare stat walk: time x%.2f (goal <= x%.2f): %s\n", ratio, kWarmGoal,
                bench::verdict(answer == "ready" && ratio <= kWarmGoal));
    std::printf("  peak memory of the driver's warm check: %.1f MiB\n", median(peaks));
  }
  std::printf("load after: %s\n", bench::load_average().c_str());
  return 0;
}
