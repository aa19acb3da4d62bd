#include "base/clock.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zev {

uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // Truncation toward zero would turn -0.5 s into 0 as wanted; anything earlier is 0 too.
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

uint64_t unix_now() { return unix_seconds(std::chrono::system_clock::now()); }

uint64_t Clock::unix_now() { return unix_seconds(wall()); }

// A clock whose sleep returns at once (the tests' fake) needs no wake-up.
void Clock::sleep_or_stop(duration d, std::stop_token stop) {
  if (!stop.stop_requested()) sleep(d);
}

Clock::time_point SystemClock::now() { return std::chrono::steady_clock::now(); }

std::chrono::system_clock::time_point SystemClock::wall() { return std::chrono::system_clock::now(); }

void SystemClock::sleep(duration d) { std::this_thread::sleep_for(d); }

void SystemClock::sleep_or_stop(duration d, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock l(m);
  cv.wait_for(l, stop, d, [] { return false; });
}

asio::awaitable<void> SystemClock::async_sleep(duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

SystemClock& system_clock() {
  static SystemClock c;
  return c;
}

}  // namespace zev
