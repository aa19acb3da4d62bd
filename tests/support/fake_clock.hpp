// A clock whose time moves only when told to or when something sleeps on it,
// so rules of seconds or hours run in no time.
#pragma once

#include <mutex>

#include "base/clock.hpp"

namespace zev::test {

class FakeClock final : public Clock {
 public:
  FakeClock();
  time_point now() override;
  std::chrono::system_clock::time_point wall() override;
  // Sleeping advances the clock by the duration at once.
  void sleep(duration d) override;
  asio::awaitable<void> async_sleep(duration d) override;

  void advance(duration d);
  void set_wall(std::chrono::system_clock::time_point t);

 private:
  std::mutex m_;
  time_point mono_;
  std::chrono::system_clock::time_point wall_;
};

}  // namespace zev::test
