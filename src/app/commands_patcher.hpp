// The patcher's commands: `check` and `update`.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "app/state.hpp"
#include "core/app_handle.hpp"
#include "patcher/status.hpp"

namespace zev::commands {

// A check, then the failure report of a network give-up or the resend of a
// pending one.
asio::awaitable<Result<patcher::CheckResult>> check(AppState& s, std::shared_ptr<AppHandle> app, bool full);
asio::awaitable<Result<patcher::CheckResult>> update(AppState& s, std::shared_ptr<AppHandle> app);

}  // namespace zev::commands
