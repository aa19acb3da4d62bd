// What a check tells the failure reports: a manifest download that gave up
// on the network leaves a report; an error-free check resends one still
// waiting on disk.
#pragma once

#include <cstdint>

#include "core/env.hpp"
#include "patcher/manifest_fetch.hpp"

namespace zev {

// A pending record older than this is dropped instead of sent again.
inline constexpr uint64_t kPendingMaxAge = 30ull * 24 * 3600;

// Makes the failure record of a "network" give-up (repeat test, identity)
// and sends it in the background.
void record_failure(Env& env, const patcher::CheckOutcome& out);

// Resends falha-pendente.json in the background, or drops it when it is
// unreadable or too old.
void resend_pending(Env& env);

}  // namespace zev
