/*
 * Starts one program, reports the outcome as a line on standard output, then blocks until the
 * program ends and records how. The child passes a failed exec's errno back through a pipe, so the
 * parent reports only once the start is decided.
 */
#include "platform/waiter.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/child.hpp"

extern char** environ;

namespace zev::platform {

namespace {

void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool write_exit_file(const std::string& file, const std::string& text) {
  std::string tmp = file + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  write_all(fd, text);
  bool ok = ::fsync(fd) == 0;
  // close stands first so that it runs even after a failed fsync.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int run_waiter(int argc, char** argv) {
  if (argc < 5 || std::string_view(argv[1]) != "--fim" || std::string_view(argv[3]) != "--") return 2;
  std::string exit_file = argv[2];
  // argv's closing null pointer also ends this vector, as execve requires.
  char** client_argv = argv + 4;
  // The launcher may be gone before it reads the report.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);

  int errpipe[2];
  // A successful exec closes the child's write end, so the parent reads end of file; a failed one
  // sends an errno first.
  if (pipe2(errpipe, O_CLOEXEC) != 0) {
    write_all(1, "err " + std::to_string(errno) + "\n");
    return 1;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    write_all(1, "err " + std::to_string(errno) + "\n");
    return 1;
  }
  if (pid == 0) {
    ::close(errpipe[0]);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      // If the open itself landed on 0, 1 or 2, closing it would take away a standard stream.
      if (devnull > 2) ::close(devnull);
    }
    ::execve(client_argv[0], client_argv, environ);
    int e = errno;
    (void)!::write(errpipe[1], &e, sizeof e);
    // _exit skips the exit handlers and buffered output inherited from the parent.
    _exit(127);
  }
  ::close(errpipe[1]);
  int child_err = 0;
  ssize_t n;
  do {
    n = ::read(errpipe[0], &child_err, sizeof child_err);
  } while (n < 0 && errno == EINTR);
  ::close(errpipe[0]);
  if (n == static_cast<ssize_t>(sizeof child_err)) {
    ::waitpid(pid, nullptr, 0);
    write_all(1, "err " + std::to_string(child_err) + "\n");
    return 1;
  }
  write_all(1, "pid " + std::to_string(pid) + "\n");
  // Nothing more to say: the launcher's end of the pipe sees end of file.
  if (int devnull = ::open("/dev/null", O_WRONLY); devnull >= 0) {
    ::dup2(devnull, 1);
    if (devnull > 2) ::close(devnull);
  }

  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return 1;
  ExitInfo e{true, std::nullopt, std::nullopt};
  // si_status is an exit code or a signal number depending on si_code: 9 can mean either.
  if (info.si_code == CLD_EXITED)
    e.code = info.si_status;
  else
    e.signal = info.si_status;
  return write_exit_file(exit_file, exit_file_text(static_cast<uint32_t>(pid), e)) ? 0 : 1;
}

}  // namespace zev::platform
