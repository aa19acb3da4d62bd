// Name lookups with a bound. The lookup itself blocks in the system's
// resolver, so it runs on the runtime's blocking pool, and the caller waits
// for it at most its bound. (Asio's own resolver runs every lookup of a
// context on one private thread: one that hangs would hold up all later
// ones, so it is not used here.)
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zev::net {

using Endpoints = std::vector<asio::ip::tcp::endpoint>;
// The blocking lookup; platform::resolve_tcp unless a test gives its own.
using LookupFn = std::function<std::expected<Endpoints, std::string>(const std::string& host, uint16_t port)>;

// The bound of the lookups made to measure a server.
inline constexpr std::chrono::milliseconds lookup_bound{4000};

// The addresses of (host, port) in the resolver's order, looked up on `pool`
// and waited for at most `bound`. A failure, the time-out or an empty answer
// gives none. A lookup that outlives the bound is abandoned: it ends on its
// own thread, and its answer is dropped without touching anything of the
// caller's.
asio::awaitable<std::optional<Endpoints>> with_resolve_timeout(asio::thread_pool& pool, std::string host, uint16_t port,
                                                               std::chrono::milliseconds bound, LookupFn lookup = {});

// The first IPv4 address, else the first; none for an empty list.
std::optional<asio::ip::tcp::endpoint> preferred_address(const Endpoints& addresses);

}  // namespace zev::net
