#include "core/lookup.hpp"

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <mutex>

#include "platform/resolve.hpp"

namespace zev::net {

namespace {

// Shared by the caller, the lookup job and the timer; whichever of the last
// two comes first settles it and resumes the caller.
struct LookupRace {
  explicit LookupRace(const asio::any_io_executor& ex) : timer(asio::make_strand(ex)) {}

  std::mutex m;
  bool settled = false;
  std::optional<Endpoints> result;
  std::function<void()> resume;
  asio::steady_timer timer;

  // The caller's resumption when this side came first, else nothing.
  std::function<void()> settle(std::optional<Endpoints> value) {
    std::lock_guard l(m);
    if (settled) return {};
    settled = true;
    result = std::move(value);
    return std::move(resume);
  }
};

}  // namespace

asio::awaitable<std::optional<Endpoints>> with_resolve_timeout(asio::thread_pool& pool, std::string host, uint16_t port,
                                                               std::chrono::milliseconds bound, LookupFn lookup) {
  if (!lookup) lookup = platform::resolve_tcp;
  auto race = std::make_shared<LookupRace>(co_await asio::this_coro::executor);
  // Only raw pointers cross into the initiation (g++ 12 destroys non-trivial
  // captures of a co_await expression twice).
  auto* rp = &race;
  auto* pp = &pool;
  auto* hp = &host;
  auto* lp = &lookup;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [rp, pp, hp, lp, port, bound](auto handler) {
        std::shared_ptr<LookupRace> st = *rp;
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        st->resume = [h] { asio::post(std::move(*h)); };
        // The timer is armed before the job can finish and cancel it.
        st->timer.expires_after(bound);
        st->timer.async_wait([st](std::error_code ec) {
          if (ec) return;
          if (auto resume = st->settle(std::nullopt)) resume();
        });
        // The job owns copies of what it needs: the caller may be gone when it ends.
        asio::post(*pp, [st, host = *hp, port, fn = *lp] {
          std::optional<Endpoints> found;
          try {
            if (auto r = fn(host, port)) found = std::move(*r);
          } catch (...) {
            found.reset();
          }
          if (auto resume = st->settle(std::move(found))) {
            asio::post(st->timer.get_executor(), [st] { st->timer.cancel(); });
            resume();
          }
        });
      },
      asio::use_awaitable);
  std::optional<Endpoints> out;
  {
    std::lock_guard l(race->m);
    out = std::move(race->result);
  }
  if (out && out->empty()) out.reset();
  co_return out;
}

std::optional<asio::ip::tcp::endpoint> preferred_address(const Endpoints& addresses) {
  for (const auto& a : addresses)
    if (a.address().is_v4()) return a;
  if (addresses.empty()) return std::nullopt;
  return addresses.front();
}

}  // namespace zev::net
