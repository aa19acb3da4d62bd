#include "patcher/progress.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <cmath>

#include "core/runtime.hpp"
#include "support/fake_clock.hpp"
#include "support/recording_app.hpp"

namespace zev::patcher {
namespace {

using std::chrono::milliseconds;
constexpr uint64_t MiB = 1024 * 1024;

TEST(ProgressEvent, PayloadForm) {
  EXPECT_EQ(progress_to_json({"manifest", 0, 0, 1, 3, 0.0, std::nullopt}),
            R"({"phase":"manifest","done":0,"total":0,"filesDone":1,"filesTotal":3,"speed":0.0,"eta":null})");
  EXPECT_EQ(progress_to_json({"download", 10, 20, 1, 2, 1536.5, 7}),
            R"({"phase":"download","done":10,"total":20,"filesDone":1,"filesTotal":2,"speed":1536.5,"eta":7})");
  EXPECT_EQ(progress_to_json({"scan", 0, 0, 0, 0, std::nan(""), std::nullopt}),
            R"({"phase":"scan","done":0,"total":0,"filesDone":0,"filesTotal":0,"speed":null,"eta":null})");
}

TEST(ProgressSampler, SpeedTotalAndEta) {
  test::FakeClock clock;
  auto t0 = clock.now();
  ProgressSampler s("download", 21 * MiB, 9, t0);

  // 1 MiB in 0.2 s: 5 MiB/s taken as is; 20 MiB left is 4 s.
  auto a = s.sample(t0 + milliseconds(200), MiB, 1, 0);
  EXPECT_DOUBLE_EQ(a.speed, 5.0 * MiB);
  EXPECT_EQ(a.total, 21 * MiB);
  EXPECT_EQ(a.eta, 4u);
  EXPECT_EQ(a.filesDone, 1u);
  EXPECT_EQ(a.filesTotal, 9u);

  // No new bytes: 0.85 of the speed.
  auto b = s.sample(t0 + milliseconds(400), MiB, 1, 0);
  EXPECT_DOUBLE_EQ(b.speed, 0.85 * 5.0 * MiB);
  EXPECT_EQ(b.eta, static_cast<uint64_t>(20.0 * MiB / (0.85 * 5.0 * MiB)));

  // Bytes taken back by a failed attempt: the rate is 0, not negative.
  auto c = s.sample(t0 + milliseconds(600), MiB / 2, 1, 0);
  EXPECT_DOUBLE_EQ(c.speed, 0.85 * 0.85 * 5.0 * MiB);
  EXPECT_EQ(c.done, MiB / 2);

  // No time passed: the speed is kept.
  auto d = s.sample(t0 + milliseconds(600), 2 * MiB, 1, 0);
  EXPECT_DOUBLE_EQ(d.speed, c.speed);

  // Total adjustments, down to a sum below 1.
  EXPECT_EQ(s.sample(t0 + milliseconds(800), 2 * MiB, 1, -static_cast<int64_t>(MiB)).total, 20 * MiB);
  EXPECT_EQ(s.sample(t0 + milliseconds(1000), 2 * MiB, 1, -static_cast<int64_t>(21 * MiB)).total, 0u);
  auto e = s.sample(t0 + milliseconds(1200), 2 * MiB, 1, -static_cast<int64_t>(21 * MiB) - 5);
  EXPECT_EQ(e.total, 0u);
  EXPECT_EQ(e.eta, 0u);  // done beyond the total leaves nothing
}

TEST(ProgressSampler, NoEtaAtOrBelow1024BytesPerSecond) {
  test::FakeClock clock;
  auto t0 = clock.now();
  ProgressSampler slow("scan", 1'000'000, 1, t0);
  auto a = slow.sample(t0 + std::chrono::seconds(1), 1024, 0, 0);
  EXPECT_DOUBLE_EQ(a.speed, 1024.0);
  EXPECT_FALSE(a.eta);
  ProgressSampler fast("scan", 1'000'000, 1, t0);
  EXPECT_TRUE(fast.sample(t0 + std::chrono::seconds(1), 1025, 0, 0).eta);
  // A total too large for the estimate gives the largest value.
  ProgressSampler huge("scan", UINT64_MAX, 1, t0);
  auto h = huge.sample(t0 + std::chrono::nanoseconds(1), 2000, 0, 0);
  EXPECT_GT(h.speed, 1024.0);
  EXPECT_EQ(h.eta, static_cast<uint64_t>(std::trunc((UINT64_MAX - 2000.0) / h.speed)));
}

TEST(ProgressTicker, EmitsThenStopsWithTheFinalCounters) {
  // One worker: the ticker's first step runs only once this task waits, so
  // the counters and the stop flag are in place before its first tick.
  Runtime rt(1, 1);
  test::FakeClock clock;
  test::RecordingApp app;
  // A phase that is over before the first tick still sends one event.
  asio::co_spawn(
      rt.executor(),
      [&]() -> asio::awaitable<void> {
        ProgressTicker ticker(rt.executor(), app, clock, "download", 10 * MiB, 4);
        ticker.counters().bytes_done += MiB;
        ticker.counters().files_done += 4;
        ticker.counters().total_adjustment -= 5 * MiB;
        co_await ticker.finish();
        // Nothing arrives after finish().
        EXPECT_EQ(app.events().size(), 1u);
      },
      asio::use_future)
      .get();
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "progress");
  EXPECT_EQ(events[0].payload, R"({"phase":"download","done":1048576,"total":5242880,"filesDone":4,"filesTotal":4,)"
                               R"("speed":5242880.0,"eta":0})");
}

TEST(ProgressTicker, TicksEvery200MsUntilStopped) {
  Runtime rt(2, 1);
  test::FakeClock clock;
  test::RecordingApp app;
  auto start = clock.now();
  asio::co_spawn(
      rt.executor(),
      [&]() -> asio::awaitable<void> {
        ProgressTicker ticker(rt.executor(), app, clock, "scan", 100, 2);
        // Wait, on the fake clock, until the ticker has sent three events.
        while (app.events().size() < 3) co_await clock.async_sleep(std::chrono::nanoseconds(0));
        ticker.counters().bytes_done = 100;
        co_await ticker.finish();
      },
      asio::use_future)
      .get();
  auto events = app.events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.back().payload.rfind(R"({"phase":"scan","done":100,"total":100,)", 0), 0u) << events.back().payload;
  EXPECT_EQ(clock.now() - start, milliseconds(200) * events.size());
}

// A clock whose sleeps last an hour unless they are cut short.
class HourClock final : public Clock {
 public:
  time_point now() override { return inner_.now(); }
  std::chrono::system_clock::time_point wall() override { return inner_.wall(); }
  void sleep(duration) override {}
  asio::awaitable<void> async_sleep(duration) override {
    asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await t.async_wait(asio::use_awaitable);
  }

 private:
  test::FakeClock inner_;
};

TEST(ProgressTicker, FinishingWakesTheSleepingTicker) {
  // Whether the phase ends before the first sleep starts or during it, the
  // last event comes without waiting out the sleep.
  for (bool during : {false, true}) {
    Runtime rt(2, 1);
    HourClock clock;
    test::RecordingApp app;
    asio::co_spawn(
        rt.executor(),
        [&]() -> asio::awaitable<void> {
          ProgressTicker ticker(rt.executor(), app, clock, "scan", 100, 1);
          if (during) co_await test::FakeClock().async_sleep(milliseconds(0));
          ticker.counters().bytes_done = 100;
          ticker.counters().files_done = 1;
          co_await ticker.finish();
        },
        asio::use_future)
        .get();
    auto events = app.events();
    ASSERT_EQ(events.size(), 1u) << during;
    EXPECT_EQ(events[0].payload.rfind(R"({"phase":"scan","done":100,"total":100,"filesDone":1,)", 0), 0u)
        << events[0].payload;
  }
}

}  // namespace
}  // namespace zev::patcher
