// The one retry loop of the patcher's downloads: how many attempts, how long
// to wait before each next one, and which failures are worth another try.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>

#include "base/clock.hpp"

namespace zev::patcher {

struct RetryLimits {
  uint32_t attempts = 1;
  // The wait before attempt `n` (n >= 2).
  std::chrono::milliseconds (*wait_before)(uint32_t n) = nullptr;
};

// Objects and blocks: four attempts, 1.5 s, 3 s and 4.5 s apart.
inline constexpr uint32_t kObjectAttempts = 4;
inline constexpr std::chrono::milliseconds kObjectRetryStep{1500};
inline constexpr RetryLimits kObjectRetries{kObjectAttempts,
                                            [](uint32_t n) { return kObjectRetryStep * static_cast<int>(n - 1); }};

// Runs `attempt(n)` for n = 1, 2, ... and answers the first outcome that
// `again(outcome, n)` does not want tried again, or the last allowed one.
// `attempt` answers an awaitable; the waits go through `clock`.
template <class Attempt, class Again>
auto with_retries(Clock& clock, RetryLimits limits, Attempt attempt, Again again) -> decltype(attempt(1u)) {
  for (uint32_t n = 1;; ++n) {
    auto outcome = co_await attempt(n);
    if (n >= limits.attempts || !again(outcome, n)) co_return outcome;
    co_await clock.async_sleep(limits.wait_before(n + 1));
  }
}

}  // namespace zev::patcher
