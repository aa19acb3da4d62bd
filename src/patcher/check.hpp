// The `check` command: compares the installation with the patch server and
// answers a status record, or an error. A manifest download that gives up
// on the network leaves a failure report; an error-free check resends a
// report still waiting on disk.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "core/app_handle.hpp"
#include "core/errors.hpp"
#include "core/state.hpp"
#include "patcher/manifest_fetch.hpp"

namespace zev::patcher {

// A pending record older than this is dropped instead of sent again.
inline constexpr uint64_t kPendingMaxAge = 30ull * 24 * 3600;

// Holds the busy flag from start to end; empties the plan slot, then runs
// the manifest stages and the scan.
asio::awaitable<Result<CheckOutcome>> run_check(std::shared_ptr<AppHandle> app, AppState& state, bool full);

// Makes the failure record of a "network" give-up (repeat test, identity)
// and sends it in the background.
void record_failure(AppState& state, const CheckOutcome& out);

// Resends falha-pendente.json in the background, or drops it when it is
// unreadable or too old.
void resend_pending(AppState& state);

// The command: run_check, then the record or the resend; the answer's JSON.
asio::awaitable<Result<std::string>> check_command(AppState& state, std::shared_ptr<AppHandle> app, bool full);

}  // namespace zev::patcher
