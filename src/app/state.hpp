// The one state that every command, task and background thread shares.
#pragma once

#include "core/env.hpp"
#include "patcher/shared.hpp"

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

struct AppState : Env {
  patcher::UpdateShared update_shared;
  SettingsScanNeeds scan_needs{*this};

  using Env::Env;

  patcher::Host patcher() { return patcher::Host{*this, update_shared, scan_needs}; }
};

}  // namespace zev
