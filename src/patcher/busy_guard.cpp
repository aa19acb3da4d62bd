/*
 * Claims the right to check or update in two layers, an atomic flag within the process and then a
 * folder lock against other processes, both carried by the returned guard.
 */
#include "patcher/busy_guard.hpp"

#include <cerrno>

#include "core/helpers.hpp"
#include "platform/files.hpp"

namespace zev::patcher {

BusyGuard::~BusyGuard() {
  // Null after a move, so only the last holder clears the flag.
  if (shared_) shared_->busy.store(false);
}

Result<BusyGuard> acquire_busy_guard(UpdateShared& shared) {
  if (shared.busy.exchange(true)) return fail(err::busy, std::string(err::busy_update_running));
  return BusyGuard(shared, shared.fresh_cancel());
}

Result<BusyGuard> acquire_busy_guard(const Host& host) {
  auto guard = acquire_busy_guard(host.shared);
  if (!guard) return guard;
  auto dir = launcher_dir(host.env.root);
  // Private, as every writer of the launcher folder makes it.
  (void)host.env.files().create_private_dir(dir);
  auto lock = platform::try_lock_folder(dir);
  if (lock) {
    guard->hold(std::move(*lock));
  } else if (lock.error() == EWOULDBLOCK) {
    // Leaving here destroys the local guard, which clears the flag just taken.
    return fail(err::busy, std::string(err::busy_update_running));
  }
  return guard;
}

}  // namespace zev::patcher
