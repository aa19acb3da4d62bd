// Time and sleeps go through a clock so that tests can replace it and run
// rules of seconds or hours in milliseconds.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <stop_token>

namespace zev {

// Whole seconds since 1970-01-01 UTC; 0 for earlier times.
uint64_t unix_seconds(std::chrono::system_clock::time_point t);
uint64_t unix_now();

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time, for intervals.
  virtual time_point now() = 0;
  // Wall-clock time, for Unix times in files and reports.
  virtual std::chrono::system_clock::time_point wall() = 0;
  virtual void sleep(duration d) = 0;
  // Sleeps for `d`, or less once `stop` is requested, so a thread that
  // sleeps in steps ends at once when told to.
  virtual void sleep_or_stop(duration d, std::stop_token stop);
  virtual asio::awaitable<void> async_sleep(duration d) = 0;

  uint64_t unix_now();
};

class SystemClock final : public Clock {
 public:
  time_point now() override;
  std::chrono::system_clock::time_point wall() override;
  void sleep(duration d) override;
  void sleep_or_stop(duration d, std::stop_token stop) override;
  asio::awaitable<void> async_sleep(duration d) override;
};

// The clock of the process.
SystemClock& system_clock();

}  // namespace zev
