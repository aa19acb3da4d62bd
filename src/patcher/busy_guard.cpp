#include "patcher/busy_guard.hpp"

namespace zev::patcher {

BusyGuard::~BusyGuard() {
  if (shared_) shared_->busy.store(false);
}

Result<BusyGuard> acquire_busy_guard(UpdateShared& shared) {
  if (shared.busy.exchange(true)) return fail(err::busy, std::string(err::busy_update_running));
  return BusyGuard(shared, shared.fresh_cancel());
}

}  // namespace zev::patcher
