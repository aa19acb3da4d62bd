// The diagnostics' and reports' commands: the news feed, the probe, the
// lag report and the crash reports.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "app/state.hpp"
#include "reports/crash_send.hpp"
#include "reports/feed.hpp"
#include "reports/lag.hpp"

namespace zev::commands {

asio::awaitable<Result<reports::FeedResult>> feed(AppState& s, std::string lang);
asio::awaitable<Result<std::optional<uint64_t>>> probe(AppState& s, std::string host, uint16_t port);
// The account is the given login when it is one, else the principal
// account's.
asio::awaitable<Result<reports::LagResult>> relatar_lag(AppState& s, std::optional<std::string> conta,
                                                        std::string comentario);
// Collects what the client left behind, then sends every collected crash
// (or discards them when the player turned crash reports off).
asio::awaitable<std::vector<reports::CrashSent>> enviar_crash(AppState& s);

}  // namespace zev::commands
