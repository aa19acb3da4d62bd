// The one state that every command, task and background thread shares.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/clock.hpp"
#include "core/config.hpp"
#include "core/runtime.hpp"

namespace zev {

namespace http {
class Client;
}
namespace patcher {
struct UpdatePlan;
}
namespace platform {
class Opener;
class Files;
}

using CancelToken = std::shared_ptr<std::atomic<bool>>;

struct UpdateShared {
  // Set while a check or an update runs; the only exclusion between them.
  std::atomic<bool> busy{false};
  // What the last check left for the update (null: nothing).
  AsyncMutex<std::shared_ptr<patcher::UpdatePlan>> plan;
  // The `game` section of the last verified manifest.
  std::mutex game_mutex;
  std::optional<GameCfg> game_override;

  // `cancel` sets the current token. A run that takes the busy flag starts a
  // fresh token, which clears any earlier cancel for it, and keeps its own:
  // jobs of a finished run can never be revived by the next run's clearing.
  CancelToken current_cancel() const;
  CancelToken fresh_cancel();
  void request_cancel();

 private:
  mutable std::mutex cancel_mutex_;
  CancelToken cancel_ = std::make_shared<std::atomic<bool>>(false);
};

// The platform services the core calls; start-up gives the real ones, tests
// their doubles.
struct Services {
  platform::Opener* opener = nullptr;
  platform::Files* files = nullptr;
};

struct AppState {
  Config config;
  std::filesystem::path root;
  std::shared_ptr<http::Client> client;
  std::shared_ptr<http::Client> list_client;
  UpdateShared update_shared;

  Runtime& runtime;
  Clock& clock;
  Services services;

  AppState(Config cfg, std::filesystem::path root_, Runtime& rt, Clock& clk, Services svc)
      : config(std::move(cfg)), root(std::move(root_)), runtime(rt), clock(clk), services(svc) {}
};

// The game section in force: the manifest's when one was seen, else the config's.
GameCfg effective_game_cfg(AppState& state);

}  // namespace zev
