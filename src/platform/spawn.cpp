#include "platform/spawn.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace zev::platform {

std::expected<pid_t, int> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& opt) {
  if (argv.empty()) return std::unexpected(EINVAL);
  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::vector<std::string> env_store;
  std::vector<char*> envp;
  if (opt.environment) {
    for (const auto& e : *opt.environment) envp.push_back(const_cast<char*>(e.c_str()));
  }
  for (char** e = environ; !opt.environment && e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    bool replaced = false;
    for (const auto& add : opt.env_add) {
      auto aeq = add.find('=');
      if (eq != std::string_view::npos && aeq == eq && add.compare(0, aeq, entry.substr(0, eq)) == 0) {
        replaced = true;
        break;
      }
    }
    if (!replaced) envp.push_back(*e);
  }
  if (!opt.environment)
    for (const auto& add : opt.env_add) envp.push_back(const_cast<char*>(add.c_str()));
  envp.push_back(nullptr);

  std::string cwd = opt.cwd ? opt.cwd->string() : std::string();
  bool has_cwd = opt.cwd.has_value();
  bool null_stdio = opt.null_stdio;
  int stdout_fd = opt.stdout_fd;

  // A pipe reports exec failures; it closes on a successful exec.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);

  pid_t pid = fork();
  if (pid < 0) {
    int e = errno;
    close(fds[0]);
    close(fds[1]);
    return std::unexpected(e);
  }
  if (pid == 0) {
    close(fds[0]);
    // Keep the error pipe above the range that is closed.
    int errfd = fds[1];
    if (has_cwd && chdir(cwd.c_str()) != 0) {
      int e = errno;
      (void)!write(errfd, &e, sizeof e);
      _exit(127);
    }
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      if (stdout_fd >= 0) {
        dup2(stdout_fd, 1);
        dup2(devnull, 2);
      } else if (null_stdio) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      if (devnull > 2) close(devnull);
    }
    // Descriptors the launcher opened are close-on-exec; any other stray
    // one is closed except the error pipe, which closes at exec.
    bool closed = (errfd <= 3 || close_range(3, static_cast<unsigned>(errfd - 1), 0) == 0) &&
                  close_range(static_cast<unsigned>(errfd + 1), ~0U, 0) == 0;
    if (!closed) {
      long max = sysconf(_SC_OPEN_MAX);
      if (max < 0 || max > 65536) max = 65536;
      for (int fd = 3; fd < max; ++fd)
        if (fd != errfd) close(fd);
    }
    setsid();
    if (opt.search_path)
      execvpe(args[0], args.data(), envp.data());
    else
      execve(args[0], args.data(), envp.data());
    int e = errno;
    (void)!write(errfd, &e, sizeof e);
    _exit(127);
  }
  close(fds[1]);
  int child_err = 0;
  ssize_t n;
  do {
    n = read(fds[0], &child_err, sizeof child_err);
  } while (n < 0 && errno == EINTR);
  close(fds[0]);
  if (n == static_cast<ssize_t>(sizeof child_err)) {
    waitpid(pid, nullptr, 0);
    return std::unexpected(child_err);
  }
  return pid;
}

void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::expected<pid_t, int> start_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
  SpawnOptions opt;
  opt.cwd = cwd;
  opt.null_stdio = true;
  auto pid = spawn_process(argv, opt);
  if (pid) reap_in_background(*pid);
  return pid;
}

}  // namespace zev::platform
