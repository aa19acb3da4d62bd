#include "platform/spawn.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace zev::platform {

std::optional<std::filesystem::path> find_on_path(std::string_view name, const std::optional<std::string>& path_var) {
  if (!path_var) return std::nullopt;
  std::string_view rest = *path_var;
  while (true) {
    auto colon = rest.find(':');
    auto dir = rest.substr(0, colon);
    // An empty or relative entry would pick a file from the working folder.
    if (!dir.empty() && dir.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / std::string(name);
      if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

bool is_inspector_setting(std::string_view entry) { return entry.starts_with("WEBKIT_INSPECTOR_"); }

std::expected<pid_t, int> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& opt) {
  if (argv.empty()) return std::unexpected(EINVAL);
  std::string program = argv[0];
  if (opt.search_path && program.find('/') == std::string::npos) {
    const char* path = std::getenv("PATH");
    auto found = find_on_path(program, path ? std::optional<std::string>(path) : std::nullopt);
    if (!found) return std::unexpected(ENOENT);
    program = found->string();
  }
  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::vector<std::string> env_store;
  std::vector<char*> envp;
  // The inspector's address is the launcher's alone: a game client or a
  // browser that inherited it would open an inspector of its own there.
  if (opt.environment) {
    for (const auto& e : *opt.environment)
      if (!is_inspector_setting(e)) envp.push_back(const_cast<char*>(e.c_str()));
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
    if (!replaced && !is_inspector_setting(entry)) envp.push_back(*e);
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
    execve(program.c_str(), args.data(), envp.data());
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

std::optional<ChildEnd> wait_exit(pid_t pid, std::chrono::milliseconds bound) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int n;
    do {
      n = poll(&p, 1, static_cast<int>(bound.count()));
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n == 0) return std::nullopt;
  }
  int st = 0;
  pid_t r;
  do {
    // Without a pidfd (an old kernel) only a child already ended is seen.
    r = waitpid(pid, &st, fd >= 0 ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid) return std::nullopt;
  ChildEnd end;
  if (WIFEXITED(st))
    end.code = WEXITSTATUS(st);
  else if (WIFSIGNALED(st))
    end.signal = WTERMSIG(st);
  return end;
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
