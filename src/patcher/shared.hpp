// What checks, updates and `cancel` share for the life of the process.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/env.hpp"
#include "core/runtime.hpp"

namespace zev::patcher {

struct UpdatePlan;

using CancelToken = std::shared_ptr<std::atomic<bool>>;

struct UpdateShared {
  // Set while a check or an update runs; the only exclusion between them.
  std::atomic<bool> busy{false};
  // What the last check left for the update (null: nothing).
  AsyncMutex<std::shared_ptr<UpdatePlan>> plan;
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

// The game section in force: the manifest's when one was seen, else the config's.
GameCfg effective_game_cfg(const Config& config, UpdateShared& shared);

// What the scan needs to know of the game's settings and the player's
// preferences; the application fills it in.
class ScanNeeds {
 public:
  virtual ~ScanNeeds() = default;
  // Whether the game's high-definition interface is on (the "hd" pack).
  virtual bool hd_enabled() const = 0;
  // The tweak ids the player selected.
  virtual std::vector<std::string> selected_tweaks() const = 0;
};

// Whether a game client of this installation runs; the application answers
// from the processes of the system. An update never replaces the files of
// a running client.
class ClientActivity {
 public:
  virtual ~ClientActivity() = default;
  // The program of a running client, none when no client runs.
  virtual std::optional<std::filesystem::path> running_client() const = 0;
};

// Everything a check or an update runs against.
struct Host {
  Env& env;
  UpdateShared& shared;
  const ScanNeeds& needs;
  const ClientActivity& clients;
};

}  // namespace zev::patcher
