// The lag report: the player's comment, the account that was playing, the
// connection to the game server, the machine and its busiest processes over
// a short sample, and the tails of the client's performance logs, sent in
// one POST; one accepted report every 120 s at most.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "core/env.hpp"
#include "core/lookup.hpp"
#include "reports/feed.hpp"

namespace zev::reports {

inline constexpr uint64_t kLagInterval = 120;
inline constexpr std::size_t kCommentMaxChars = 500;
inline constexpr std::size_t kSistemaMaxBytes = 2000;
inline constexpr std::size_t kProcessosMaxBytes = 4000;

// Unix seconds of the last report the service accepted; 0 at start.
std::atomic<uint64_t>& last_lag_report();

struct LagReport {
  std::string id;
  std::optional<std::string> conta;
  std::string versao;
  bool jogoAberto = false;
  std::optional<uint64_t> pingMin;
  std::optional<uint64_t> pingMax;
  std::optional<uint64_t> pingFalhas;
  std::optional<std::string> comentario;
  std::optional<std::string> sistema;
  std::optional<std::string> processos;
  std::optional<std::string> logAtual;
  std::optional<std::string> logAnterior;
};
std::string lag_report_to_json(const LagReport& r);

struct LagResult {
  std::optional<int64_t> relato;
  bool temLog = false;
  bool jogoAberto = false;
};
std::string lag_result_to_json(const LagResult& r);

// LF and every character from U+0020 up but U+007F..U+009F, at most 500 of
// them, trimmed; nothing when that leaves nothing.
std::optional<std::string> clean_comment(std::string_view comment);

// "lag-wait" with the seconds left while the last accepted report is less
// than 120 s old.
Status lag_rate_limit(uint64_t now);

struct LagRequest {
  // The account already chosen by the caller (a valid login given, else the
  // principal account's).
  std::optional<std::string> conta;
  std::string comentario;
  // The game server to measure (the last fresh feed's); none: not measured.
  std::optional<LagTarget> target;
  // Tests replace the system's resolver.
  net::LookupFn lookup;
};

asio::awaitable<Result<LagResult>> send_lag_report(Env& env, LagRequest req);

}  // namespace zev::reports
