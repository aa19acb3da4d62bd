// Timing TCP connections to a game server: one bounded connect, a series of
// samples with pauses between them, and the same for a host name with its
// bounded lookup. The background ping and the lag report both measure this
// way; what each keeps of the samples (the best, the worst, the failures)
// is theirs.
//
//   auto samples = co_await net::sample_host_connects(env.runtime.blocking(), env.clock, host, port,
//                                                     {.samples = 6, .pause = 300ms});
//   // none: the host did not resolve; else one entry per sample, none for a failed connect
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "core/lookup.hpp"

namespace zev::net {

// The bound of one connect, and the largest time a sample reports.
inline constexpr std::chrono::milliseconds connect_bound{2500};
inline constexpr uint64_t max_sample_ms = 10'000;

// One TCP connection to `address`, given up after `bound`: the time from the
// start of the attempt to the connection on `clock`, or none when it failed
// or ran past the bound. A connection made is closed at once.
asio::awaitable<std::optional<Clock::duration>> with_connect_timeout(asio::ip::tcp::endpoint address,
                                                                     std::chrono::milliseconds bound, Clock& clock);

// Whole milliseconds (truncated), at most max_sample_ms.
uint64_t sample_ms(Clock::duration elapsed);

struct ConnectSampling {
  unsigned samples = 3;
  // Slept on the clock before each sample after the first.
  std::chrono::milliseconds pause{200};
  std::chrono::milliseconds bound = connect_bound;
};

// `how.samples` connects one after another: each one's milliseconds
// (sample_ms), none for a failed one.
using Samples = std::vector<std::optional<uint64_t>>;
asio::awaitable<Samples> sample_connects(Clock& clock, asio::ip::tcp::endpoint address, ConnectSampling how);

// Looks `host` up within `lookup_bound` (on `pool`), then samples its first
// IPv4 address, else its first address. None when the lookup failed, timed
// out or found nothing.
asio::awaitable<std::optional<Samples>> sample_host_connects(asio::thread_pool& pool, Clock& clock, std::string host,
                                                             uint16_t port, ConnectSampling how,
                                                             std::chrono::milliseconds lookup_timeout = lookup_bound,
                                                             LookupFn lookup = {});

// The smallest sample that connected; none when none did.
std::optional<uint64_t> best_sample(const Samples& samples);

}  // namespace zev::net
