/*
 * Hands out the current cancel token and the game section in force, each copied under its own
 * mutex.
 */
#include "core/state.hpp"

namespace zev {

CancelToken UpdateShared::current_cancel() const {
  std::lock_guard l(cancel_mutex_);
  return cancel_;
}

CancelToken UpdateShared::fresh_cancel() {
  auto t = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard l(cancel_mutex_);
  cancel_ = t;
  return t;
}

// Sets the token current at this moment; one already replaced stays as it was.
void UpdateShared::request_cancel() { current_cancel()->store(true); }

GameCfg effective_game_cfg(AppState& state) {
  std::lock_guard l(state.update_shared.game_mutex);
  if (state.update_shared.game_override) return *state.update_shared.game_override;
  return state.config.game;
}

}  // namespace zev
