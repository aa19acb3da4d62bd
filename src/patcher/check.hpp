// A check: compares the installation with the patch server and answers a
// status record, or an error.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "base/errors.hpp"
#include "core/app_handle.hpp"
#include "patcher/manifest_fetch.hpp"
#include "patcher/shared.hpp"

namespace zev::patcher {

// Holds the busy flag from start to end; empties the plan slot, then runs
// the manifest stages and the scan.
asio::awaitable<Result<CheckOutcome>> run_check(std::shared_ptr<AppHandle> app, Host host, bool full);

}  // namespace zev::patcher
