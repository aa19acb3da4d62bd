// The settings commands: the game's settings and the launcher's preferences.
#pragma once

#include "app/state.hpp"
#include "clients/prefs.hpp"
#include "clients/settings.hpp"

namespace zev::commands {

clients::GameSettings get_game_settings(AppState& s);
// Refused with "busy" while a check or an update runs.
Status set_game_settings(AppState& s, const clients::GameSettings& v);
clients::Prefs get_prefs(AppState& s);
Status set_prefs(AppState& s, const clients::Prefs& v);

}  // namespace zev::commands
