// The diagnostics' and reports' commands: the news feed and the probe.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "app/state.hpp"
#include "reports/feed.hpp"

namespace zev::commands {

asio::awaitable<Result<reports::FeedResult>> feed(AppState& s, std::string lang);
asio::awaitable<Result<std::optional<uint64_t>>> probe(AppState& s, std::string host, uint16_t port);

}  // namespace zev::commands
