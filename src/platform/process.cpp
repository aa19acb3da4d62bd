/*
 * Answers who this process is and waits for another one to end. The wait turns its bound into a
 * fixed deadline on the steady clock and polls a pidfd until then, or probes with signal 0 where
 * the kernel has no pidfds. Both ways recompute the time left on each round, so interruptions do
 * not lengthen the wait.
 */
#include "platform/process.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <system_error>
#include <thread>

namespace zev::platform {

std::optional<std::filesystem::path> own_program_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

uint32_t own_pid() { return static_cast<uint32_t>(::getpid()); }

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  // Rounded up: poll must not wake before the deadline.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A passed deadline gives 0, with which poll returns at once; 0.2 ms left has become 1.
  if (left <= 0) return 0;
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Kernels without pidfds: ask for the process now and then.
WaitOutcome wait_by_probing(pid_t pid, Clock::time_point deadline) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return WaitOutcome::NotFound;
  for (;;) {
    // Signal 0 only tests for existence. Any error but ESRCH, such as EPERM, means the process is
    // there.
    if (kill(pid, 0) != 0 && errno == ESRCH) return WaitOutcome::Ended;
    int left = remaining_ms(deadline);
    if (left == 0) return WaitOutcome::TimedOut;
    // With 50 ms left the sleeps are about 20, 20 and 10 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(left < 20 ? left : 20));
  }
}

}  // namespace

WaitOutcome wait_for_process(uint32_t pid, std::chrono::milliseconds bound) {
  // 0 and ids beyond pid_t would name our process group or wrap to -1.
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return WaitOutcome::NotFound;
  auto deadline = Clock::now() + bound;
  // pidfds are close-on-exec by default.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) {
    if (errno == ENOSYS) return wait_by_probing(static_cast<pid_t>(pid), deadline);
    return WaitOutcome::NotFound;
  }
  WaitOutcome outcome = WaitOutcome::TimedOut;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int n = poll(&p, 1, remaining_ms(deadline));
    // A pidfd turns readable when its process ends.
    if (n > 0) {
      outcome = WaitOutcome::Ended;
      break;
    }
    // A wait cut to INT_MAX can run out before the deadline; the loop then goes round again.
    if (n == 0 && remaining_ms(deadline) == 0) break;
    if (n < 0 && errno != EINTR) break;
  }
  close(fd);
  return outcome;
}

}  // namespace zev::platform
