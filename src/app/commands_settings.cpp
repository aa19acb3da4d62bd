#include "app/commands_settings.hpp"

#include "app/command_table.hpp"

namespace zev::commands {

clients::GameSettings get_game_settings(AppState& s) { return clients::get_game_settings(s); }

Status set_game_settings(AppState& s, const clients::GameSettings& v) {
  return clients::set_game_settings(s, s.update_shared.busy.load(), v);
}

clients::Prefs get_prefs(AppState& s) { return clients::load_prefs(s.root, s.files()); }

Status set_prefs(AppState& s, const clients::Prefs& v) { return clients::save_prefs(s.root, s.files(), v); }

}  // namespace zev::commands

namespace zev {

namespace {
using namespace commands;

const CommandEntry kEntries[] = {
    {"get_game_settings",
     [](AppState& s, Call&, const Args&) { return reply(get_game_settings(s), clients::game_settings_to_json); }},
    {"set_game_settings",
     [](AppState& s, Call&, const Args& a) -> Outcome {
       ZEV_ARG(v, a.record("v", clients::parse_game_settings));
       return reply(set_game_settings(s, v));
     }},
    {"get_prefs", [](AppState& s, Call&, const Args&) { return reply(get_prefs(s), clients::prefs_to_json); }},
    {"set_prefs",
     [](AppState& s, Call&, const Args& a) -> Outcome {
       ZEV_ARG(v, a.record("v", clients::parse_prefs));
       return reply(set_prefs(s, v));
     }},
};
}  // namespace

std::span<const CommandEntry> settings_commands() { return kEntries; }

}  // namespace zev
