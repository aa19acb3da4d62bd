// The one exclusion between checks and updates.
#pragma once

#include "base/errors.hpp"
#include "patcher/shared.hpp"

namespace zev::patcher {

// Holds the busy flag; releasing it (also when a task is dropped) clears it.
class BusyGuard {
 public:
  BusyGuard(UpdateShared& shared, CancelToken cancel) : shared_(&shared), cancel_(std::move(cancel)) {}
  BusyGuard(BusyGuard&& o) noexcept : shared_(std::exchange(o.shared_, nullptr)), cancel_(std::move(o.cancel_)) {}
  BusyGuard& operator=(BusyGuard&&) = delete;
  ~BusyGuard();

  // This run's own cancel token.
  const CancelToken& cancel() const { return cancel_; }
  bool cancelled() const { return cancel_->load(); }

 private:
  UpdateShared* shared_;
  CancelToken cancel_;
};

// "busy" when a check or update runs; otherwise takes the flag and starts a
// fresh cancel token for this run.
Result<BusyGuard> acquire_busy_guard(UpdateShared& shared);

}  // namespace zev::patcher
