// A crash report sent whole, as the launcher sends it: the dump packed at
// level 19, encoded, and POSTed with its report to the loopback site, in a
// child process of its own. The dumps are large but really sent: a few MiB
// of stack text and then holes (as a dump's unused regions read), so their
// packed size stays under the limit. Times against the same job done by
// the tools (zstd -19 | base64 | curl), and peak memory against the dump's
// size and against that of a dump a tenth as large; medians of five rounds
// run in turn.
//
// Then the texts of a crash: collecting a crash.txt and an exception.txt
// of 256 MiB each and reading the tails a report carries, against files of
// 16 MiB, beside tail(1) reading the same tail.
//
//   crash_bench [BIG_MIB [SMALL_MIB [TEXT_BIG_MIB [TEXT_SMALL_MIB]]]]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "core/helpers.hpp"
#include "measure.hpp"
#include "reports/crash.hpp"
#include "reports/crash_send.hpp"
#include "support/temp_dir.hpp"
#include "support/test_site.hpp"

namespace {

using namespace zev;
namespace fs = std::filesystem;
using bench::Run;

constexpr uint64_t kTextMib = 4;

// Stack text with a counter in each line for the first MiBs, then holes up
// to `mib`.
void write_dump(const fs::path& p, uint64_t mib) {
  {
    std::ofstream f(p, std::ios::binary);
    std::string line;
    uint64_t written = 0, n = 0;
    while (written < (kTextMib << 20)) {
      ++n;
      line = "frame " + std::to_string(n) + " ZEV.exe+0x" + std::to_string(n * 7919 % 65536) + " thread 4 stack ok\n";
      f << line;
      written += line.size();
    }
  }
  fs::resize_file(p, mib << 20);
}

// One crash folder in the store, as collect_crash leaves it.
void place_crash(const fs::path& root, const fs::path& dump) {
  fs::path dir = reports::crash_store(root) / std::string(64, 'a');
  fs::create_directories(dir);
  std::ofstream(dir / "crash.txt") << "Access violation at ZEV.exe+0x1234\n";
  std::ofstream(dir / "meta.json") << R"({"fechou":true,"dmp":"crash.dmp"})";
  fs::copy_file(dump, dir / "crash.dmp");
}

// The child: one sending run; prints its own peak (KiB) and what it sent.
int child_main(const std::string& site_url, const fs::path& root) {
  Config cfg;
  cfg.siteUrl = site_url;
  auto parts = set_up_launcher(SetupOptions{cfg, root, nullptr});
  if (!parts) return 1;
  reports::CrashSendNeeds needs{true, nullptr};
  auto sent = asio::co_spawn((*parts)->runtime.executor(),
                             reports::send_crash_reports(*(*parts)->state, std::move(needs)), asio::use_future)
                  .get();
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) std::printf("%llu\n", std::strtoull(line.c_str() + 6, nullptr, 10));
  std::fflush(stdout);
  _exit(sent.size() == 1 ? 0 : 2);
}

Run run_child(const std::string& url, const fs::path& root, const fs::path& dump) {
  fs::remove_all(root);
  fs::create_directories(root);
  place_crash(root, dump);
  std::vector<std::string> args{fs::read_symlink("/proc/self/exe").string(), "--child", url, root.string()};
  return bench::run_printing_peak(args);
}

// zstd -19 -c dump | base64 -w0 | curl --data-binary @- url: the same work
// by the tools (their largest peak).
Run run_tools(const fs::path& dump, const std::string& url) {
  std::vector<std::vector<std::string>> cmds{
      {"/usr/bin/zstd", "-19", "-q", "-c", dump.string()},
      {"/usr/bin/base64", "-w0"},
      {"/usr/bin/curl", "-s", "-o", "/dev/null", "-H", "Content-Type: application/json", "--data-binary", "@-", url}};
  int p1[2], p2[2];
  if (pipe(p1) != 0 || pipe(p2) != 0) return {};
  auto t0 = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    auto a = bench::argv_of(cmds[i]);
    pid_t pid = fork();
    if (pid == 0) {
      if (i == 1) dup2(p1[0], 0);
      if (i == 2) dup2(p2[0], 0);
      if (i == 0) dup2(p1[1], 1);
      if (i == 1) dup2(p2[1], 1);
      for (int fd : {p1[0], p1[1], p2[0], p2[1]}) close(fd);
      execv(a[0], a.data());
      _exit(127);
    }
    pids.push_back(pid);
  }
  for (int fd : {p1[0], p1[1], p2[0], p2[1]}) close(fd);
  Run r;
  r.status = 0;
  for (pid_t pid : pids) {
    Run x = bench::wait_child(pid, t0);
    r.ms = std::max(r.ms, x.ms);
    r.peak_mib = std::max(r.peak_mib, x.peak_mib);
    if (x.status) r.status = x.status;
  }
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Text-like lines with a counter in each: a crash text of that many MiB.
void write_text(const fs::path& p, uint64_t mib) {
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
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child_main(argv[2], argv[3]);
  uint64_t big = argc > 1 ? std::stoull(argv[1]) : 200;
  uint64_t small = argc > 2 ? std::stoull(argv[2]) : 20;
  test::TempDir dir;
  auto big_path = dir.path() / "big.dmp";
  auto small_path = dir.path() / "small.dmp";
  write_dump(big_path, big);
  write_dump(small_path, small);
  test::TestSite site;
  site.on("/api/launcher/crash", test::Reply::ok(R"({"relato":1})"));

  std::vector<double> ours_ms, ours_peak, small_peak, tools_ms, tools_peak;
  for (int round = 0; round < 5; ++round) {
    for (int k = 0; k < 3; ++k) {
      switch ((round + k) % 3) {
        case 0: {
          Run r = run_child(site.url(""), dir.path() / "root", big_path);
          if (r.status != 0) std::printf("  launcher run failed: exit %d\n", r.status);
          ours_ms.push_back(r.ms);
          ours_peak.push_back(r.peak_mib);
          break;
        }
        case 1: {
          Run r = run_child(site.url(""), dir.path() / "root", small_path);
          small_peak.push_back(r.peak_mib);
          break;
        }
        default: {
          Run r = run_tools(big_path, site.url("/api/launcher/crash"));
          tools_ms.push_back(r.ms);
          tools_peak.push_back(r.peak_mib);
        }
      }
    }
  }
  // What the site received: the dump was in every report.
  std::size_t with_dump = 0, launcher_posts = 0;
  for (const auto& req : site.requests("/api/launcher/crash")) {
    if (req.body.find("\"dmpNome\"") == std::string::npos) continue;
    ++launcher_posts;
    if (req.body.find("\"dmp\":\"KLUv") != std::string::npos) ++with_dump;
  }
  std::printf("crash report with a dump of %llu MiB (%llu MiB of it text), 5 rounds in turn\n",
              static_cast<unsigned long long>(big), static_cast<unsigned long long>(kTextMib));
  std::printf("  reports the site received with their dump: %zu of %zu\n", with_dump, launcher_posts);
  double om = median(ours_ms), op = median(ours_peak), sp = median(small_peak), tm = median(tools_ms),
         tp = median(tools_peak);
  std::printf("  launcher, whole send      %8.0f ms  peak %7.1f MiB\n", om, op);
  std::printf("  zstd -19|base64|curl      %8.0f ms  peak %7.1f MiB (largest of the three)\n", tm, tp);
  std::printf("  launcher, %llu MiB dump    peak %7.1f MiB\n", static_cast<unsigned long long>(small), sp);
  std::printf("  ratio time launcher / tools: %.2f  %s\n", om / tm, bench::verdict(om / tm, 1.25).c_str());
  double per_size = op / static_cast<double>(big);
  std::printf("  ratio peak / dump size: %.3f  %s\n", per_size, bench::verdict(per_size, 1.0).c_str());
  std::printf("  ratio peak %llu MiB / %llu MiB dump: %.3f  %s\n", static_cast<unsigned long long>(big),
              static_cast<unsigned long long>(small), op / sp, bench::verdict(op / sp, 1.10).c_str());
  // The texts of a crash.
  uint64_t text_big = argc > 3 ? std::stoull(argv[3]) : 256;
  uint64_t text_small = argc > 4 ? std::stoull(argv[4]) : 16;
  auto texts = [&](uint64_t size_mib) {
    auto root = dir.path() / ("root-" + std::to_string(size_mib));
    std::filesystem::create_directories(root / "log");
    write_text(root / "log" / "crash.txt", size_mib);
    write_text(root / "log" / "exception.txt", size_mib);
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
  std::printf("  ratio peak %llu MiB / %llu MiB texts: x%.3f (goal: within 1.10) %s\n",
              static_cast<unsigned long long>(text_big), static_cast<unsigned long long>(text_small), text_ratio,
              text_ratio <= 1.10 ? "met" : "missed");
  std::printf("peak ratio %llu MiB texts against tail -c: x%.3f\n", static_cast<unsigned long long>(text_big),
              tb.peak_mib / tail.peak_mib);
  return 0;
}
