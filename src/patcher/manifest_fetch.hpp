// The first stages of a check: fetching manifest.zev with a bounded retry,
// its signature, its content rules, the rollback refusal, and taking over
// its game section.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/errors.hpp"
#include "patcher/cache.hpp"
#include "patcher/manifest.hpp"
#include "patcher/plan.hpp"
#include "patcher/status.hpp"

namespace zev::patcher {

// The manifest is held in memory up to this size; exactly this much is accepted.
inline constexpr uint64_t kManifestCap = 64ull << 20;
inline constexpr std::size_t kManifestInitialBuffer = 8u << 20;
inline constexpr uint32_t kManifestAttempts = 3;
// A "tempo" failure this long into its attempt is not tried again.
inline constexpr std::chrono::seconds kManifestSlowAttempt{295};
inline constexpr uint64_t kFalhaMsCap = 3'600'000;

// The wait before attempt `n` (2 and 3).
std::chrono::seconds manifest_retry_wait(uint32_t attempt);

// What the manifest download knew when it gave up with a "network" error.
struct GiveUp {
  std::optional<uint64_t> seq;
  uint64_t recebidos = 0;
  uint64_t ms = 0;
  uint32_t tentativas = 0;
};

// A check that ends early with a status record, and what a "network"
// give-up knew for the failure report.
struct CheckOutcome {
  CheckResult result;
  std::optional<GiveUp> falha;
};

// How the download ended when it gave up.
struct ManifestGiveUp {
  AppError error;
  uint64_t received = 0;
  uint32_t attempt = 1;
  uint64_t ms = 0;
  // How long the last attempt took.
  std::chrono::steady_clock::duration attempt_elapsed{};
};

// Whether the failed attempt `attempt` ends the download.
bool manifest_give_up(const AppError& e, uint32_t attempt, std::chrono::steady_clock::duration attempt_elapsed);

// The manifest bytes, or the last attempt's failure.
asio::awaitable<std::expected<std::string, ManifestGiveUp>> download_manifest(const UpdateCtx& ctx);

// Signature, reading and content rules over downloaded bytes.
Result<Manifest> verify_and_read_manifest(const Config& config, std::string_view bytes);
// As above, telling `read_up_to` how far into `bytes` the work has gone:
// all of them once the signature is checked, then as the entries are read.
Result<Manifest> verify_and_read_manifest(const Config& config, std::string_view bytes, const ReadUpTo& read_up_to);

// Download, verification, rollback test and game override: the verified
// manifest, an "offline" outcome to answer at once, or an error.
asio::awaitable<Result<std::variant<Manifest, CheckOutcome>>> manifest_stage(const UpdateCtx& ctx,
                                                                             const LocalState& local);

}  // namespace zev::patcher
