// Name lookup of a host for a TCP connection, through the system's
// resolver. It blocks for as long as the resolver takes: callers that need
// a bound run it on a pool of their own (core/lookup.hpp).
#pragma once

#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace zev::platform {

// The addresses of (host, port), in the resolver's order; the resolver's
// own text when it finds none.
std::expected<std::vector<asio::ip::tcp::endpoint>, std::string> resolve_tcp(const std::string& host, uint16_t port);

}  // namespace zev::platform
