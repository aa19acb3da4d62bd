#include "app/state.hpp"

#include "clients/prefs.hpp"
#include "clients/settings.hpp"

namespace zev {

bool SettingsScanNeeds::hd_enabled() const { return clients::ui_hd_enabled(env_.root, env_.files()); }

std::vector<std::string> SettingsScanNeeds::selected_tweaks() const {
  return clients::load_prefs(env_.root, env_.files()).tweaks;
}

}  // namespace zev
