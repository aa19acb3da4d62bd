// The scan stage of a check against baselines over the same files:
//   full check (every file hashed, four jobs) against the machine's limit
//   for four hashing jobs (four single-core `openssl speed -evp sha256`
//   figures measured at once in wall-clock time, hardware SHA included)
//   and, for reference,
//   `sha256sum` run four at a time over the same files, and the peak
//   memory of a full check in a process of its own;
//   warm check (every file vouched for by cache.json) against a bare walk
//   that stats every file, `find -printf '%s %T@'`.
// The files are generated under a temporary folder and removed at the end.
//
//   check_bench [FULL_MIB [FULL_FILES [WARM_FILES]]]   (2048 3000 100000)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "base/clock.hpp"
#include "core/config.hpp"
#include "core/crypto.hpp"
#include "measure.hpp"
#include "patcher/scan.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace zev;
namespace fs = std::filesystem;

class QuietApp final : public AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  void window(WindowOp) override {}
  void request_exit(int) override {}
};

using bench::ms_since;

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

// Standard output of a program (standard error dropped); empty on failure.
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string path_name(const char* fmt, std::size_t a, std::size_t b) {
  char buf[96];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

struct Bench {
  std::shared_ptr<QuietApp> app = std::make_shared<QuietApp>();
  std::unique_ptr<LauncherParts> parts;

  explicit Bench(const fs::path& root) {
    Config cfg{"ZEV Valdren Online",          "http://127.0.0.1:9/", "http://127.0.0.1:9", "http://127.0.0.1:9", "",
               GameCfg{"system/Game.exe", {}}};
    auto set_up = set_up_launcher(SetupOptions{cfg, root, nullptr});
    if (!set_up) {
      std::fprintf(stderr, "check_bench: %s\n", set_up.error().c_str());
      std::exit(1);
    }
    parts = std::move(*set_up);
  }

  // One scan stage; the time and the state it answered.
  std::pair<double, std::string> check(const patcher::Manifest& m, bool full) {
    patcher::UpdateCtx ctx{app, parts->state->patcher(), std::make_shared<std::atomic<bool>>(false)};
    auto t0 = std::chrono::steady_clock::now();
    auto r = asio::co_spawn(parts->runtime.executor(), patcher::scan_and_plan(ctx, m, patcher::LocalState{}, full),
                            asio::use_future)
                 .get();
    double ms = ms_since(t0);
    return {ms, r ? r->state : "error: " + r.error().detail};
  }
};

}  // namespace

int main(int argc, char** argv) {
  uint64_t full_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  std::size_t full_files = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 3000;
  std::size_t warm_files = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 100000;
  if (full_files == 0 || warm_files == 0) return 2;

  // ---- full check
  {
    test::TempDir dir;
    fs::path root = dir.path() / "full";
    patcher::Manifest m;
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
      patcher::FileEntry f;
      f.p = rel;
      f.s = std::max<uint64_t>(each, head.size());
      f.h = std::string(64, '0');  // never matches: every file is hashed and planned
      f.z = f.s;
      m.files.push_back(f);
      groups[i % 4].push_back((root / rel).string());
    }
    // Peak memory of a full check in a process of its own (set-up included),
    // before this one starts any thread.
    bench::Run peak = bench::measure_child([&] {
      Bench own(root);
      return own.check(m, true).second == "install" ? 0 : 1;
    });
    Bench b(root);
    std::vector<double> base, ours, rates;
    std::string answer;
    for (int round = 0; round < 3; ++round) {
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
      auto [ms, st] = b.check(m, true);
      ours.push_back(ms);
      answer = st;
    }
    double bytes = static_cast<double>(each * full_files);
    double mib = bytes / (1 << 20);
    double ours_ms = median(ours), base_ms = median(base), rate = median(rates);
    double limit_ms = bytes / rate * 1000;
    std::printf("full check: %zu files, %.0f MiB (answer %s; medians of three)\n", full_files, mib, answer.c_str());
    std::printf("  ours (4 hashing jobs)                    %10.1f ms  %8.1f MiB/s\n", ours_ms, mib / (ours_ms / 1000));
    std::printf("  limit: 4 x openssl speed -evp sha256     %10.1f ms  %8.1f MiB/s\n", limit_ms, rate / (1 << 20));
    std::printf("  reference: 4 x sha256sum                 %10.1f ms  %8.1f MiB/s\n", base_ms, mib / (base_ms / 1000));
    std::printf("  full check against the four-job limit: %.2f of the limit\n", limit_ms / ours_ms);
    std::printf("  full check against 4 x sha256sum: time x%.2f\n", ours_ms / base_ms);
    std::printf("  peak memory of a full check in its own process: %.1f MiB%s\n", peak.peak_mib,
                peak.status == 0 ? "" : " (the check failed)");
  }

  // ---- warm check
  {
    test::TempDir dir;
    fs::path root = dir.path() / "warm";
    patcher::Manifest m;
    for (std::size_t i = 0; i < warm_files; ++i) {
      std::string rel = path_name("p%04zu/a%07zu.dat", i / 1000, i);
      if (i % 1000 == 0) fs::create_directories((root / rel).parent_path());
      std::string bytes = "content of file " + std::to_string(i);
      test::write_file(root / rel, bytes);
      patcher::FileEntry f;
      f.p = rel;
      f.s = bytes.size();
      f.h = crypto::sha256_hex(bytes);
      f.z = f.s;
      m.files.push_back(std::move(f));
    }
    Bench b(root);
    auto [cold_ms, cold] = b.check(m, false);  // fills cache.json
    if (cold != "ready") {
      std::fprintf(stderr, "check_bench: first check answered %s\n", cold.c_str());
      return 1;
    }
    std::vector<std::string> find{"/usr/bin/find", root.string(), "-type", "f", "-printf", "%s %T@\\n"};
    std::vector<double> base, ours;
    std::string answer;
    for (int round = 0; round < 3; ++round) {
      double t = run_programs({find});
      if (t < 0) return 1;
      base.push_back(t);
      auto [ms, st] = b.check(m, false);
      ours.push_back(ms);
      answer = st;
    }
    double ours_ms = median(ours), base_ms = median(base);
    std::printf("warm check: %zu files (answer %s; medians of three; the first, hashing every file, took %.1f ms)\n",
                warm_files, answer.c_str(), cold_ms);
    std::printf("  ours (stat walk over the cache)           %10.1f ms\n", ours_ms);
    std::printf("  baseline: find -printf '%%s %%T@'            %10.1f ms\n", base_ms);
    std::printf("  warm check against a bare stat walk: time x%.2f\n", ours_ms / base_ms);
  }
  return 0;
}
