// The one exclusion between checks and updates.
#pragma once

#include "base/errors.hpp"
#include "patcher/shared.hpp"
#include "platform/folder_lock.hpp"

namespace zev::patcher {

// Holds the busy flag; releasing it (also when a task is dropped) clears it.
class BusyGuard {
 public:
  BusyGuard(UpdateShared& shared, CancelToken cancel) : shared_(&shared), cancel_(std::move(cancel)) {}
  BusyGuard(BusyGuard&& o) noexcept
      : shared_(std::exchange(o.shared_, nullptr)), cancel_(std::move(o.cancel_)), lock_(std::move(o.lock_)) {}
  BusyGuard& operator=(BusyGuard&&) = delete;
  ~BusyGuard();

  // This run's own cancel token.
  const CancelToken& cancel() const { return cancel_; }
  bool cancelled() const { return cancel_->load(); }
  // Keeps the installation's folder lock for as long as the flag.
  void hold(platform::FolderLock lock) { lock_ = std::move(lock); }

 private:
  UpdateShared* shared_;
  CancelToken cancel_;
  platform::FolderLock lock_;
};

// "busy" when a check or update runs; otherwise takes the flag and starts a
// fresh cancel token for this run.
Result<BusyGuard> acquire_busy_guard(UpdateShared& shared);

// The same, and the advisory lock on the installation's launcher folder, so
// that another process checking or updating the same installation answers
// "busy" too. A folder that cannot be made or opened (a read-only disk)
// leaves only the flag.
Result<BusyGuard> acquire_busy_guard(const Host& host);

}  // namespace zev::patcher
