// The `update` command: carries out the plan the last check left, records
// what it installed, and answers a fresh status record.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>

#include "base/errors.hpp"
#include "core/app_handle.hpp"
#include "patcher/shared.hpp"
#include "patcher/status.hpp"

namespace zev::patcher {

// Room kept free beyond the bytes the update writes.
inline constexpr uint64_t kFreeSpaceMargin = 268'435'456;

asio::awaitable<Result<CheckResult>> run_update(std::shared_ptr<AppHandle> app, Host host);

}  // namespace zev::patcher
