// Runs the headless command driver as a player's check runs it: its own
// process, the installation root and patch address from the environment.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "measure.hpp"

namespace zev::bench {

struct DriverRun {
  // ms: from the start of the driver to its answer line (the driver's own
  // shutdown afterwards, which waits for a tick of the client monitor, is no
  // part of the check); peak_mib: the whole process's.
  Run run;
  double exit_ms = 0;
  // The driver's standard output: one answer line per command.
  std::string out;
};

// `env` entries NAME=VALUE are added to this process's environment for the
// child. Standard output is read back through a pipe; standard error (the
// events) is dropped.
inline DriverRun run_driver(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv{ZEV_LAUNCHER_CMD_TEST_PATH, "--linger", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto argp = argv_of(argv);
  std::vector<std::string> envs = env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string name = kv.substr(0, kv.find('='));
    bool replaced =
        std::any_of(env.begin(), env.end(), [&](const std::string& x) { return x.starts_with(name + "="); });
    if (!replaced) envs.push_back(kv);
  }
  auto envp = argv_of(envs);
  int p[2];
  if (pipe(p) != 0) return {};
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0) _exit(126);
    dup2(p[1], 1);
    dup2(null, 2);
    close(p[0]);
    close(p[1]);
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  close(p[1]);
  DriverRun r;
  double answered = -1;
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) {
    r.out.append(buf, static_cast<std::size_t>(n));
    if (answered < 0 && r.out.find('\n') != std::string::npos) answered = ms_since(t0);
  }
  close(p[0]);
  r.run = wait_child(pid, t0);
  r.exit_ms = r.run.ms;
  if (answered >= 0) r.run.ms = answered;
  return r;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The machine's load as uptime shows it, for the report beside the figures.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

inline const char* verdict(bool met) { return met ? "met" : "missed"; }

}  // namespace zev::bench
