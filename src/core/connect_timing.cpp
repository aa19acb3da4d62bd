/*
 * Measures how long TCP connects take. sample_host_connects resolves a name once and hands one
 * address to sample_connects, which runs with_connect_timeout in sequence and turns the durations
 * into capped milliseconds. A failed connect stays in the list as an empty entry, while a failed
 * lookup gives no list at all.
 */
#include "core/connect_timing.hpp"

#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>

namespace zev::net {

namespace {

// One attempt. The socket, its timer and both handlers live on one strand,
// so the time-out's cancel never races the connect's completion.
struct ConnectAttempt {
  explicit ConnectAttempt(const asio::any_io_executor& ex)
      : strand(asio::make_strand(ex)), socket(strand), timer(strand) {}

  // Declared first because the socket and the timer are constructed from it.
  asio::strand<asio::any_io_executor> strand;
  asio::ip::tcp::socket socket;
  asio::steady_timer timer;
  bool done = false;  // the connect has completed
  bool connected = false;
  Clock::duration elapsed{};
};

}  // namespace

asio::awaitable<std::optional<Clock::duration>> with_connect_timeout(asio::ip::tcp::endpoint address,
                                                                     std::chrono::milliseconds bound, Clock& clock) {
  // Shared, because the timer's handler may still be queued after the coroutine has resumed and
  // returned.
  auto attempt = std::make_shared<ConnectAttempt>(co_await asio::this_coro::executor);
  // Only raw pointers cross into the initiation (see core/runtime.hpp).
  auto* ap = &attempt;
  auto* ep = &address;
  auto* cp = &clock;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [ap, ep, cp, bound](auto handler) {
        std::shared_ptr<ConnectAttempt> st = *ap;
        // The completion handler can only be moved; behind a shared pointer the lambdas below can
        // copy it.
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        asio::dispatch(st->strand, [st, h, target = *ep, clock = cp, bound] {
          // The bound runs on asio's timer, not on `clock`, so a substituted clock changes the
          // measured time but not the time-out.
          st->timer.expires_after(bound);
          st->timer.async_wait([st](std::error_code ec) {
            // An error means the timer was cancelled. `done` covers a timer that had expired, with
            // its handler already queued, when the connect finished.
            if (ec || st->done) return;
            std::error_code ignored;
            // Cancelling makes the connect complete with an error, so the connect handler alone
            // resumes the coroutine, and does so once.
            st->socket.cancel(ignored);
          });
          const auto start = clock->now();
          st->socket.async_connect(target, [st, h, clock, start](std::error_code ec) {
            st->done = true;
            st->elapsed = clock->now() - start;
            st->connected = !ec;
            std::error_code ignored;
            st->timer.cancel();
            st->socket.close(ignored);
            // Posted after the results are stored, so the coroutine reads finished values and does
            // not resume inside this handler.
            asio::post(std::move(*h));
          });
        });
      },
      asio::use_awaitable);
  if (!attempt->connected) co_return std::nullopt;
  co_return attempt->elapsed;
}

uint64_t sample_ms(Clock::duration elapsed) {
  // Checked before the unsigned cast: -3 ms would wrap to a huge number and be reported as the
  // maximum. Otherwise 1999.7 ms gives 1999 and 12 s gives 10000.
  if (elapsed.count() < 0) return 0;
  auto ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  return std::min(ms, max_sample_ms);
}

asio::awaitable<Samples> sample_connects(Clock& clock, asio::ip::tcp::endpoint address, ConnectSampling how) {
  Samples out;
  for (unsigned i = 0; i < how.samples; ++i) {
    // Pauses fall between samples only. With the default sampling the waits add up to at most
    // about 3 * 2500 + 2 * 200 = 7900 ms.
    if (i > 0) co_await clock.async_sleep(how.pause);
    auto t = co_await with_connect_timeout(address, how.bound, clock);
    out.push_back(t ? std::optional<uint64_t>(sample_ms(*t)) : std::nullopt);
  }
  co_return out;
}

asio::awaitable<std::optional<Samples>> sample_host_connects(asio::thread_pool& pool, Clock& clock, std::string host,
                                                             uint16_t port, ConnectSampling how,
                                                             std::chrono::milliseconds lookup_timeout,
                                                             LookupFn lookup) {
  auto found = co_await with_resolve_timeout(pool, std::move(host), port, lookup_timeout, std::move(lookup));
  if (!found) co_return std::nullopt;
  auto address = preferred_address(*found);
  if (!address) co_return std::nullopt;
  co_return co_await sample_connects(clock, *address, how);
}

std::optional<uint64_t> best_sample(const Samples& samples) {
  std::optional<uint64_t> best;
  for (const auto& s : samples)
    if (s && (!best || *s < *best)) best = s;
  return best;
}

}  // namespace zev::net
