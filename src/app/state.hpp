// The one state that every command, task and background thread shares.
#pragma once

#include "core/env.hpp"
#include "patcher/shared.hpp"
#include "reports/ping.hpp"

namespace zev {

// The scan's view of the game settings and preferences, read from the files
// of the installation each time it is asked.
class SettingsScanNeeds final : public patcher::ScanNeeds {
 public:
  explicit SettingsScanNeeds(const Env& env) : env_(env) {}
  bool hd_enabled() const override;
  std::vector<std::string> selected_tweaks() const override;

 private:
  const Env& env_;
};

// The background ping's view of the patcher: a check or an update runs
// while the busy flag is set.
class PatcherActivity final : public reports::UpdateActivity {
 public:
  explicit PatcherActivity(const patcher::UpdateShared& shared) : shared_(shared) {}
  bool running() const override { return shared_.busy.load(); }

 private:
  const patcher::UpdateShared& shared_;
};

struct AppState : Env {
  patcher::UpdateShared update_shared;
  SettingsScanNeeds scan_needs{*this};
  PatcherActivity update_activity{update_shared};

  using Env::Env;

  patcher::Host patcher() { return patcher::Host{*this, update_shared, scan_needs}; }
};

}  // namespace zev
