/*
 * Starts a child process with an empty standard input and gathers its two output streams and exit
 * status under a deadline. The driver helpers put a program path in front of the arguments and
 * hand over to run_program, which takes the child's variables from merged_environment. When the
 * tests run as root, setpriv can go in front to drop to another user.
 */
#include "support/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace zev::test {

namespace {

// A final newline ends the last line and starts no new one: "a\n\nb\n" gives "a", "" and "b", and
// empty text gives no lines.
std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < s.size()) {
    auto nl = s.find('\n', start);
    if (nl == std::string::npos) nl = s.size();
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> RunResult::out_lines() const { return split_lines(out); }
std::vector<std::string> RunResult::err_lines() const { return split_lines(err); }

// With A=0, B=2 and C=3 inherited, the entries "A=1" and "B" give C=3 and A=1. A bare name has no
// '=', so find returns npos and substr keeps it whole; "B=" would set B to an empty value instead.
std::vector<std::string> merged_environment(const std::vector<std::string>& env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& x : env)
      if (x.substr(0, x.find('=')) == name) drop = true;
    if (!drop) envs.push_back(entry);
  }
  for (const auto& x : env)
    if (x.find('=') != std::string::npos) envs.push_back(x);
  return envs;
}

RunResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      std::chrono::seconds timeout) {
  std::vector<std::string> envs = merged_environment(env);
  std::vector<char*> envp, args;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  // execve takes pointers to writable strings, so the arguments are copied; both string vectors
  // must outlive the pointers and not be resized.
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    // dup2 clears close-on-exec on the copies, so streams 1 and 2 survive execve while the pipe
    // ends themselves close.
    dup2(out[1], 1);
    dup2(err[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // The parent's write ends must go, or the reads below would never see the end of the output.
  close(out[1]);
  close(err[1]);
  RunResult r;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Both pipes are watched together: a child blocked on one full pipe would never get to close the
  // other.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    int n = poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t got = read(fds[k].fd, buf, sizeof buf);
      if (got <= 0) {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open_fds;
      } else {
        (k == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child killed at the deadline reports 128 + 9 = 137; one whose execve failed reports 127.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

RunResult run_driver(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     std::chrono::seconds timeout) {
  std::vector<std::string> argv{ZEV_LAUNCHER_CMD_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, env, timeout);
}

}  // namespace zev::test

namespace zev::test {

RunResult run_test_driver(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          std::chrono::seconds timeout) {
  std::vector<std::string> argv{ZEV_LAUNCHER_CMD_TEST_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, env, timeout);
}

}  // namespace zev::test

namespace zev::test {

std::optional<RunResult> run_driver_as_other_user(const std::vector<std::string>& args,
                                                  const std::vector<std::string>& env) {
  if (::geteuid() != 0) return run_driver(args, env);
  const char* setpriv = "/usr/bin/setpriv";
  if (::access(setpriv, X_OK) != 0) return std::nullopt;
  // setpriv replaces itself with the driver, so the status collected is the driver's own.
  std::vector<std::string> argv{setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", ZEV_LAUNCHER_CMD_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, env);
}

void open_to_other_users(const std::filesystem::path& dir) {
  if (::geteuid() == 0) ::chmod(dir.c_str(), 0777);
}

}  // namespace zev::test
