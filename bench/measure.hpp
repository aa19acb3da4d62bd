// Timing and peak memory of child processes, shared by the benchmarks.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace zev::bench {

struct Run {
  double ms = 0;
  double peak_mib = 0;
  int status = -1;
};

inline double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

inline double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

inline std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> v;
  for (auto& a : args) v.push_back(a.data());
  v.push_back(nullptr);
  return v;
}

// Waits for `pid`; its time since `t0` and its own peak memory.
inline Run wait_child(pid_t pid, std::chrono::steady_clock::time_point t0) {
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  Run r;
  r.ms = ms_since(t0);
  r.peak_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Runs `work` in a child process so its peak memory is its own.
inline Run measure_child(const std::function<int()>& work) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(work());
  return wait_child(pid, t0);
}

// Runs a program with its standard output to /dev/null. fork, not
// posix_spawn: a child that shares our memory until exec would be charged
// our own peak.
inline Run measure_program(std::vector<std::string> argv) {
  auto args = argv_of(argv);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    int fd = open("/dev/null", O_WRONLY);
    if (fd >= 0) dup2(fd, 1);
    execv(args[0], args.data());
    _exit(127);
  }
  return wait_child(pid, t0);
}

// Runs a program that prints its own peak memory in KiB on its standard
// output; the answer carries that peak, not the one the kernel counts.
inline Run run_printing_peak(std::vector<std::string> args) {
  auto argv = argv_of(args);
  int p[2];
  if (pipe(p) != 0) return {};
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(p[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(p[0]);
  Run r = wait_child(pid, t0);
  r.peak_mib = static_cast<double>(std::strtoull(out.c_str(), nullptr, 10)) / 1024.0;
  return r;
}

// "goal <= x2.00: met" (or "missed") for a ratio against its baseline.
inline std::string verdict(double ratio, double goal) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "goal <= x%.2f: %s", goal, ratio <= goal ? "met" : "missed");
  return buf;
}

// The median of `runs` by time (the upper one of an even count).
inline Run median_run(std::vector<Run> runs) {
  if (runs.empty()) return {};
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.ms < b.ms; });
  return runs[runs.size() / 2];
}

}  // namespace zev::bench
