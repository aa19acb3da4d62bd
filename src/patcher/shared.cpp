#include "patcher/shared.hpp"

namespace zev::patcher {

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

void UpdateShared::request_cancel() { current_cancel()->store(true); }

GameCfg effective_game_cfg(const Config& config, UpdateShared& shared) {
  std::lock_guard l(shared.game_mutex);
  if (shared.game_override) return *shared.game_override;
  return config.game;
}

}  // namespace zev::patcher
