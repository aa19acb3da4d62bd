#include "base/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>

#include "support/fake_clock.hpp"

namespace zev {
namespace {

using namespace std::chrono_literals;

TEST(Clock, SystemSleepEndsWhenStopIsRequested) {
  std::stop_source stop;
  auto slept = std::async(std::launch::async, [&] { system_clock().sleep_or_stop(1h, stop.get_token()); });
  stop.request_stop();
  EXPECT_EQ(slept.wait_for(10s), std::future_status::ready);

  // Already stopped: no wait at all.
  auto again = std::async(std::launch::async, [&] { system_clock().sleep_or_stop(1h, stop.get_token()); });
  EXPECT_EQ(again.wait_for(10s), std::future_status::ready);
}

TEST(Clock, SystemSleepWithoutStopLastsItsDuration) {
  std::stop_source stop;
  auto start = std::chrono::steady_clock::now();
  system_clock().sleep_or_stop(20ms, stop.get_token());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(Clock, FakeSleepAdvancesUnlessStopped) {
  test::FakeClock c;
  std::stop_source stop;
  auto t0 = c.now();
  c.sleep_or_stop(250ms, stop.get_token());
  EXPECT_EQ(c.now() - t0, 250ms);
  stop.request_stop();
  c.sleep_or_stop(250ms, stop.get_token());
  EXPECT_EQ(c.now() - t0, 250ms);
}

}  // namespace
}  // namespace zev
