// Bounded name lookups and TCP connect timing, against loopback listeners
// that take, refuse and never answer connections.
#include "core/connect_timing.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <future>
#include <thread>

#include "core/lookup.hpp"
#include "core/runtime.hpp"
#include "platform/resolve.hpp"
#include "support/fake_clock.hpp"
#include "support/test_site.hpp"

namespace zev::net {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using steady = std::chrono::steady_clock;

// Runs a coroutine on the runtime and blocks the test's thread until it ends, so locals passed by
// reference outlive their use. get() rethrows whatever the coroutine threw, which fails the test.
template <class A>
auto run(Runtime& rt, A a) {
  return asio::co_spawn(rt.executor(), std::move(a), asio::use_future).get();
}

tcp::endpoint loopback(uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

// Refusal and time-out both come back as false; the elapsed time is what shows that the silent
// port was waited for.
TEST(ConnectTiming, OneBoundedConnectToListenersThatTakeRefuseAndNeverAnswer) {
  Runtime rt(2, 2);
  test::OpenPort open;
  test::ClosedPort closed;
  test::SilentPort silent;
  EXPECT_TRUE(run(rt, with_connect_timeout(loopback(open.port()), 2500ms, system_clock())));
  EXPECT_FALSE(run(rt, with_connect_timeout(loopback(closed.port()), 2500ms, system_clock())));

  auto t0 = steady::now();
  EXPECT_FALSE(run(rt, with_connect_timeout(loopback(silent.port()), 200ms, system_clock())));
  auto took = steady::now() - t0;
  // The lower limit is 10 ms under the bound to allow for timer rounding. The upper one is loose,
  // for slow machines, yet still rules out an endless wait.
  EXPECT_GE(took, 190ms);
  EXPECT_LT(took, 2s);
}

// Pauses fall between attempts and not after the last: three samples give 2 * 200 = 400 ms, six
// give 5 * 300 = 1500 ms. The time passes on the fake clock, so the test itself does not sleep for
// it.
TEST(ConnectTiming, SamplesPauseOnTheClockBetweenAttempts) {
  Runtime rt(2, 2);
  test::FakeClock clock;
  test::OpenPort open;
  test::ClosedPort closed;

  auto t0 = clock.now();
  auto three = run(rt, sample_connects(clock, loopback(open.port()), ConnectSampling{3, 200ms, 2500ms}));
  ASSERT_EQ(three.size(), 3u);
  for (const auto& s : three) EXPECT_EQ(s, std::optional<uint64_t>(0));  // the fake clock stood still
  EXPECT_EQ(clock.now() - t0, 400ms);

  t0 = clock.now();
  auto six = run(rt, sample_connects(clock, loopback(closed.port()), ConnectSampling{6, 300ms, 2500ms}));
  // A failed connect keeps its place in the list as an empty sample, and the pauses go on as
  // usual.
  ASSERT_EQ(six.size(), 6u);
  for (const auto& s : six) EXPECT_FALSE(s);
  EXPECT_EQ(clock.now() - t0, 1500ms);
  EXPECT_FALSE(best_sample(six));
}

TEST(ConnectTiming, MillisecondsAreTruncatedAndCapped) {
  // Fractions are cut and not rounded (2'500'999'999 ns is 2500), 11 s is held at the cap of
  // 10'000, and a negative duration gives 0 where an unsigned cast would wrap.
  struct Case {
    Clock::duration in;
    uint64_t ms;
  };
  const Case cases[] = {{0ns, 0},      {999'999ns, 0}, {1'999'999ns, 1}, {2'500'999'999ns, 2500},
                        {10s, 10'000}, {11s, 10'000},  {-5ms, 0}};
  for (const auto& c : cases) EXPECT_EQ(sample_ms(c.in), c.ms) << c.in.count();

  // Empty samples are skipped and the smallest of the rest wins. With nothing to choose from the
  // result is empty, not 0, which would read as a perfect connect.
  EXPECT_EQ(best_sample({std::nullopt, 12, 7, std::nullopt, 9}), std::optional<uint64_t>(7));
  EXPECT_EQ(best_sample({}), std::nullopt);
}

TEST(Lookup, SystemResolverAnswersNumericHostsWithThePort) {
  auto r = platform::resolve_tcp("127.0.0.1", 4321);
  ASSERT_TRUE(r) << r.error();
  ASSERT_FALSE(r->empty());
  // Endpoint equality covers the port too, so this shows that the number passed in reaches the
  // answer.
  EXPECT_EQ(r->front(), loopback(4321));
  // A label longer than 63 bytes is refused by the resolver itself, before
  // any query could leave the machine.
  EXPECT_FALSE(platform::resolve_tcp(std::string(64, 'a') + ".invalid", 80));
}

TEST(Lookup, PrefersTheFirstIpv4AddressElseTheFirst) {
  auto v6a = tcp::endpoint(asio::ip::make_address("::1"), 1);
  auto v6b = tcp::endpoint(asio::ip::make_address("fe80::1"), 1);
  auto v4a = tcp::endpoint(asio::ip::make_address("10.0.0.1"), 1);
  auto v4b = tcp::endpoint(asio::ip::make_address("10.0.0.2"), 1);
  EXPECT_EQ(preferred_address({v6a, v4a, v4b}), v4a);
  // fe80::1 sorts after ::1, so getting it back shows that position in the list decides and not
  // the address value.
  EXPECT_EQ(preferred_address({v6b, v6a}), v6b);
  EXPECT_EQ(preferred_address({}), std::nullopt);
}

TEST(Lookup, FailuresAndEmptyAnswersGiveNone) {
  Runtime rt(2, 2);
  // Three ways to end without an address: an error, a success with an empty list, and an
  // exception. The caller sees the same empty result for all of them.
  LookupFn fails = [](const std::string&, uint16_t) -> std::expected<Endpoints, std::string> {
    return std::unexpected("Name or service not known");
  };
  LookupFn empty = [](const std::string&, uint16_t) -> std::expected<Endpoints, std::string> { return Endpoints{}; };
  // The exception has to be caught on the way, or the get() in run would rethrow it here.
  LookupFn throws = [](const std::string&, uint16_t) -> std::expected<Endpoints, std::string> {
    throw std::runtime_error("resolver broke");
  };
  for (auto* fn : {&fails, &empty, &throws})
    EXPECT_FALSE(run(rt, with_resolve_timeout(rt.blocking(), "x", 1, 1s, *fn)));
  // With no lookup function given, the default one is used; it must hand back the numeric host
  // with the requested port.
  auto got = run(rt, with_resolve_timeout(rt.blocking(), "127.0.0.1", 9, 1s));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->front(), loopback(9));
}

TEST(Lookup, AHangingLookupIsAbandonedAtItsBoundAndHoldsUpNoOther) {
  Runtime rt(2, 3);
  // Holds the fake lookup until the test lets it go, so its length does not depend on timing.
  std::promise<void> release;
  // A shared_future can be copied into the lambda; a plain future would make the lambda move-only.
  std::shared_future<void> released = release.get_future().share();
  // Owned jointly with the lambda, because the lookup goes on running after the call that started
  // it has given up.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  LookupFn hangs = [released, finished](const std::string&, uint16_t port) -> std::expected<Endpoints, std::string> {
    released.wait();
    finished->store(true);
    return Endpoints{loopback(port)};
  };

  auto t0 = steady::now();
  // The lookup cannot finish before release is set, so this call can end through its 150 ms bound
  // alone.
  EXPECT_FALSE(run(rt, with_resolve_timeout(rt.blocking(), "slow", 1, 150ms, hangs)));
  auto took = steady::now() - t0;
  EXPECT_GE(took, 140ms);
  EXPECT_LT(took, 2s);

  // The stuck lookup still holds its thread; the next one is not behind it.
  t0 = steady::now();
  // Uses the same runtime on purpose. Its own bound is 2 s, but it has to answer within 1 s while
  // the first lookup is still blocked.
  auto next = run(rt, with_resolve_timeout(rt.blocking(), "127.0.0.1", 2, 2s));
  EXPECT_TRUE(next);
  EXPECT_LT(steady::now() - t0, 1s);

  // Let the abandoned one end: it drops its answer and touches nothing of
  // the caller's (the sanitizers of the debug build watch this).
  release.set_value();
  // Waits at most 200 * 5 ms = 1 s, and less when the flag is set sooner.
  for (int i = 0; i < 200 && !finished->load(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(finished->load());
  // The flag is set before the lambda returns, so this leaves time for the late answer to be
  // handed over and dropped while the runtime still exists.
  std::this_thread::sleep_for(20ms);
}

TEST(ConnectTiming, HostSamplesUseTheLookupAndItsFirstIpv4Address) {
  Runtime rt(2, 2);
  test::FakeClock clock;
  test::OpenPort open;
  const uint16_t port = open.port();
  // Puts an IPv6 address with another port first. The samples can reach the open port only if the
  // IPv4 entry is picked.
  LookupFn mixed = [port](const std::string&, uint16_t) -> std::expected<Endpoints, std::string> {
    return Endpoints{tcp::endpoint(asio::ip::make_address("::1"), 1), loopback(port)};
  };
  auto got = run(rt, sample_host_connects(rt.blocking(), clock, "game.example", port, {}, 1s, mixed));
  ASSERT_TRUE(got);
  // The empty braces stand for the default ConnectSampling, which makes three attempts.
  EXPECT_EQ(got->size(), 3u);
  EXPECT_TRUE(best_sample(*got));

  LookupFn none = [](const std::string&, uint16_t) -> std::expected<Endpoints, std::string> {
    return std::unexpected("no");
  };
  // A failed lookup gives no list at all, unlike failed connects, which give a list of empty
  // samples.
  EXPECT_FALSE(run(rt, sample_host_connects(rt.blocking(), clock, "game.example", port, {}, 1s, none)));
}

}  // namespace
}  // namespace zev::net
