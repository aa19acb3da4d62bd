// The news feed: the game's feed document in the page's language, the last
// good copy of it per language on disk, the lag reports' target and the
// start of the background ping taken from a fresh document.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/json_value.hpp"
#include "core/env.hpp"
#include "reports/ping.hpp"

namespace zev::reports {

// The answer: the document in its compact form (as it is also saved), and
// whether it is the saved copy.
struct FeedResult {
  std::string data;
  bool stale = false;
};
std::string feed_result_to_json(const FeedResult& r);

// The largest feed document read; one byte more ends the transfer.
inline constexpr uint64_t max_feed_bytes = 4 * 1024 * 1024;

// "pt-BR", "pt-PT", "en" or "es" as given; anything else "pt-BR".
std::string feed_language(std::string_view lang);
// <launcher folder>/feed-<code>.json
std::filesystem::path feed_copy_path(const std::filesystem::path& root, std::string_view code);

// The server that lag reports measure, from the last fresh document.
struct LagTarget {
  std::string host;
  uint16_t port = 0;
  bool operator==(const LagTarget&) const = default;
};
class LagTargetSlot {
 public:
  std::optional<LagTarget> get();
  void set(std::optional<LagTarget> t);

 private:
  std::mutex m_;
  std::optional<LagTarget> target_;
};
// The slot of the process.
LagTargetSlot& vps_target();

// The document's "ping"."targets" in order; empty when any item cannot be
// read as a target (valid or not).
std::vector<Alvo> read_alvos(const json::Document& doc);
// "ping"."intervalHours" clamped to 6..168 hours, 24 when absent or not a
// non-negative integer; in seconds.
uint64_t ping_interval_seconds(const json::Document& doc);
// The valid targets, at most the first 12.
std::vector<Alvo> ping_targets(const std::vector<Alvo>& alvos);

// Whether the measurement and the hourly guard allow a run at `now` (the
// ping_running flag is tested after these).
bool ping_schedule_due(uint64_t now, uint64_t ultimo, uint64_t interval_seconds, uint64_t last_run);

// The `feed` command. A fresh document replaces the saved copy, may set the
// lag target and may start a ping run (not awaited); when the site cannot
// be reached or answers badly, the saved copy is answered as stale, and
// without a usable one the failure itself.
asio::awaitable<Result<FeedResult>> feed(Env& env, const UpdateActivity& activity, std::string lang);

}  // namespace zev::reports
