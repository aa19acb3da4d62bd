// The `progress` event. Long phases only add to atomic counters; a ticker
// task samples them every 200 ms, smooths the speed and emits the event.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "core/app_handle.hpp"

namespace zev::patcher {

struct ProgressInfo {
  std::string phase;
  uint64_t done = 0;
  uint64_t total = 0;
  uint64_t filesDone = 0;
  uint64_t filesTotal = 0;
  double speed = 0.0;
  std::optional<uint64_t> eta;
};

namespace phase {
inline constexpr std::string_view manifest = "manifest";
inline constexpr std::string_view self_update = "self-update";
inline constexpr std::string_view scan = "scan";
inline constexpr std::string_view download = "download";
inline constexpr std::string_view finish = "finish";
}  // namespace phase

inline constexpr std::string_view kProgressEvent = "progress";
inline constexpr auto kTickInterval = std::chrono::milliseconds(200);

std::string progress_to_json(const ProgressInfo& p);
void emit_progress(AppHandle& app, const ProgressInfo& p);

struct ProgressCounters {
  std::atomic<uint64_t> bytes_done{0};
  std::atomic<uint64_t> files_done{0};
  // Signed correction of the byte total found while working.
  std::atomic<int64_t> total_adjustment{0};
  std::atomic<bool> stop{false};
};

// The arithmetic of one tick: rate, smoothed speed, total and eta.
class ProgressSampler {
 public:
  ProgressSampler(std::string phase, uint64_t base_total, uint64_t files_total, Clock::time_point start);
  ProgressInfo sample(Clock::time_point now, uint64_t bytes_done, uint64_t files_done, int64_t adjustment);

 private:
  std::string phase_;
  uint64_t base_total_;
  uint64_t files_total_;
  uint64_t last_bytes_ = 0;
  Clock::time_point last_time_;
  double speed_ = 0.0;
};

// Cuts a ticker's sleep short when its phase is over. The ticker runs on
// `strand`; wake() may be called from any thread, before or during a sleep.
struct ProgressWake : std::enable_shared_from_this<ProgressWake> {
  explicit ProgressWake(asio::any_io_executor ex);
  void wake();

  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
};

// Emits until `counters->stop` is seen after an event, so there is always
// at least one event and the last one carries the final counters. With a
// `wake`, a sleep ends early once it is woken (the ticker must then run on
// its strand).
asio::awaitable<void> run_progress_ticker(AppHandle& app, Clock& clock, std::string phase, uint64_t base_total,
                                          uint64_t files_total, std::shared_ptr<ProgressCounters> counters,
                                          std::shared_ptr<ProgressWake> wake = nullptr);

// A running ticker. The owner adds to counters() and, on success and on
// error alike, awaits finish() before its phase returns, so no event of the
// phase comes after it. `app` and `clock` must outlive the ticker task.
class ProgressTicker {
 public:
  ProgressTicker(asio::any_io_executor ex, AppHandle& app, Clock& clock, std::string phase, uint64_t base_total,
                 uint64_t files_total);
  ~ProgressTicker();
  ProgressTicker(const ProgressTicker&) = delete;
  ProgressTicker& operator=(const ProgressTicker&) = delete;

  ProgressCounters& counters() { return *counters_; }
  const std::shared_ptr<ProgressCounters>& shared_counters() const { return counters_; }
  // Sets the stop flag, wakes the ticker and waits for its last event.
  asio::awaitable<void> finish();

 private:
  struct Done;
  std::shared_ptr<ProgressCounters> counters_;
  std::shared_ptr<ProgressWake> wake_;
  std::shared_ptr<Done> done_;
};

}  // namespace zev::patcher
