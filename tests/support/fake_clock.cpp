/*
 * Keeps a steady and a wall time behind one mutex and moves both by hand. Sleeping is just
 * advancing, so a timed loop ends at once while code that reads now() still sees the time pass.
 * set_wall moves the wall time alone and leaves the steady time as it was.
 */
#include "support/fake_clock.hpp"

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace zev::test {

// Starting 1000 hours past the epoch lets callers subtract long intervals from now() without going
// negative.
FakeClock::FakeClock()
    : mono_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1000)),
      wall_(std::chrono::system_clock::time_point{} + std::chrono::seconds(1'800'000'000)) {}

Clock::time_point FakeClock::now() {
  std::lock_guard l(m_);
  return mono_;
}

std::chrono::system_clock::time_point FakeClock::wall() {
  std::lock_guard l(m_);
  return wall_;
}

void FakeClock::advance(duration d) {
  std::lock_guard l(m_);
  mono_ += d;
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
}

void FakeClock::set_wall(std::chrono::system_clock::time_point t) {
  std::lock_guard l(m_);
  wall_ = t;
}

void FakeClock::sleep(duration d) { advance(d); }

asio::awaitable<void> FakeClock::async_sleep(duration d) {
  advance(d);
  // Yield once so that sleeping loops still let other tasks run.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

}  // namespace zev::test
