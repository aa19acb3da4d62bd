/*
 * Any thread hands work, or the exit status, to the one thread waiting in run(): work goes through
 * a queue under a mutex, the status through an atomic word, and one condition variable announces
 * both.
 */
#include "platform/event_loop.hpp"

namespace zev::platform {

namespace {
constexpr uint64_t kRequested = uint64_t{1} << 32;
}

bool ExitRequest::request(int status) {
  uint64_t expected = 0;
  // The marker keeps a request for status 0 (0x100000000) apart from no request; the unsigned cast
  // keeps a negative status out of the high bits.
  uint64_t value = kRequested | static_cast<uint32_t>(status);
  return packed_.compare_exchange_strong(expected, value, std::memory_order_acq_rel);
}

std::optional<int> ExitRequest::status() const {
  uint64_t v = packed_.load(std::memory_order_acquire);
  if (!(v & kRequested)) return std::nullopt;
  return static_cast<int>(static_cast<uint32_t>(v));
}

void QueueLoop::post(std::function<void()> fn) {
  {
    std::lock_guard l(mutex_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void QueueLoop::request_exit(int status) {
  exit_.request(status);
  // Taking the lock orders the request before a waiter's check.
  { std::lock_guard l(mutex_); }
  cv_.notify_all();
}

int QueueLoop::run() {
  std::unique_lock l(mutex_);
  for (;;) {
    cv_.wait(l, [&] { return exit_.status() || !queue_.empty(); });
    if (auto s = exit_.status()) return *s;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked during the call, so the work may itself post or request an exit.
    l.unlock();
    fn();
    l.lock();
  }
}

}  // namespace zev::platform
