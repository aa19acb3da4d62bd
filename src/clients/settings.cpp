/*
 * Maps the game's user/system.ini to a GameSettings record and back. Reading runs the one-time fps
 * migration, then takes the whole text and brings each value into range; with no file it reads a
 * temporary copy of the template instead. Saving creates the file if needed and writes key by key,
 * applying the same ranges again. Volumes are stored twice, as a coarse 0 to 10 step and a fine 0
 * to 100 value, and both directions must round alike.
 */
#include "clients/settings.hpp"

#include <algorithm>

#include "clients/prefs.hpp"
#include "core/env.hpp"
#include "core/helpers.hpp"
#include "platform/files.hpp"
#include "platform/ini.hpp"
#include "platform/private_dir.hpp"

namespace zev::clients {

namespace {

namespace ini = platform::ini;

constexpr std::string_view kVideo = "video";
constexpr std::string_view kGameOption = "gameOption";
constexpr std::string_view kAudio = "audio";

// 0 stays "off"; anything else is held to the range.
int32_t zero_or_clamp(int32_t v, int32_t lo, int32_t hi) { return v <= 0 ? 0 : std::clamp(v, lo, hi); }

// Gives a volume from 0 to 100. With coarse 7 and fine 68, (68 + 5) / 10 is 7, so 68 is returned;
// if the coarse value then drops to 3, the two disagree and the result is 30.
int32_t read_volume(std::string_view text, std::string_view coarse_key, std::string_view fine_key,
                    int32_t coarse_default) {
  int32_t coarse = std::clamp(ini::get_int(text, kAudio, coarse_key, coarse_default), 0, 10);
  // The default of -1 marks a missing fine value and fails the range test below, which leaves the
  // coarse one to decide.
  int32_t fine = ini::get_int(text, kAudio, fine_key, -1);
  // The game may change the coarse value alone: the fine one counts only
  // while it still agrees.
  if (fine >= 0 && fine <= 100 && (fine + 5) / 10 == coarse) return fine;
  return coarse * 10;
}

// One pending key. The value is an owned string because many are built from temporary
// std::to_string results; section and key only view literals.
struct IniWrite {
  std::string_view section;
  std::string_view key;
  std::string value;
};

// Used for error text, so a path that cannot be made absolute is shown as given instead of raising
// a second error.
std::string full_path_text(const std::filesystem::path& p) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  return path_text(ec ? p : abs);
}

}  // namespace

// Checks presence, not ranges: an fps of 999 passes here and is clamped in set_game_settings.
GameSettings parse_game_settings(json::Reader& r) {
  GameSettings s;
  using json::Presence;
  using json::Reader;
  constexpr auto req = Presence::Required;
  json::read_record(r, "GameSettings",
                    {{"exists", Presence::Optional, [&](Reader& x) { s.exists = x.read_bool(); }},
                     {"fullScreen", req, [&](Reader& x) { s.fullScreen = x.read_bool(); }},
                     {"resolution", req, [&](Reader& x) { s.resolution = x.read_i32(); }},
                     {"fps", req, [&](Reader& x) { s.fps = x.read_i32(); }},
                     {"uiScale", req, [&](Reader& x) { s.uiScale = x.read_i32(); }},
                     {"texture", req, [&](Reader& x) { s.texture = x.read_i32(); }},
                     {"showFps", req, [&](Reader& x) { s.showFps = x.read_bool(); }},
                     {"music", req, [&](Reader& x) { s.music = x.read_i32(); }},
                     {"effects", req, [&](Reader& x) { s.effects = x.read_i32(); }},
                     {"uiHd", Presence::Optional, [&](Reader& x) { s.uiHd = x.read_i32(); }}});
  return s;
}

std::string game_settings_to_json(const GameSettings& s) {
  json::Writer w;
  w.begin_object()
      .field("exists", s.exists)
      .field("fullScreen", s.fullScreen)
      .field("resolution", s.resolution)
      .field("fps", s.fps)
      .field("uiScale", s.uiScale)
      .field("texture", s.texture)
      .field("showFps", s.showFps)
      .field("music", s.music)
      .field("effects", s.effects)
      .field("uiHd", s.uiHd)
      .end_object();
  return w.take();
}

std::filesystem::path system_ini_path(const std::filesystem::path& root) { return root / "user" / "system.ini"; }

GameSettings settings_from_ini(std::string_view text) {
  GameSettings s;
  s.fullScreen = ini::get_int(text, kVideo, "fullScreen", 0) != 0;
  s.resolution = std::clamp(ini::get_int(text, kVideo, "resolution", 2), 0, 5);
  // Zero and negative values mean off, while a small positive one is raised: 10 becomes 30, and
  // 500 becomes 240.
  s.fps = zero_or_clamp(ini::get_int(text, kGameOption, "fps", 0), 30, 240);
  s.uiScale = zero_or_clamp(ini::get_int(text, kGameOption, "uiscale", 0), 100, 250);
  s.texture = std::clamp(ini::get_int(text, kVideo, "texture", 0), 0, 2);
  s.showFps = ini::get_int(text, kGameOption, "framerate", 0) != 0;
  s.music = read_volume(text, "musicSound", "musicVolume", 5);
  s.effects = read_volume(text, "musicEffect", "effectVolume", 7);
  int32_t hd = ini::get_int(text, kGameOption, "uihd", -1);
  // The record's numbers differ from the file's: 1 stays 1, a file value of 0 becomes 2, and a
  // missing or other value becomes 0. set_game_settings applies the reverse and writes -1 for 0.
  s.uiHd = hd == 1 ? 1 : hd == 0 ? 2 : 0;
  return s;
}

Status ini_write(platform::Files& files, const std::filesystem::path& path, std::string_view section,
                 std::string_view key, std::string_view value) {
  if (ini::write_string(files, path, section, key, value)) return {};
  return fail(err::disk,
              "não consegui gravar " + std::string(section) + "." + std::string(key) + " em " + full_path_text(path));
}

// Returns the path of an existing file untouched; the template is written only when there is none,
// so the player's values are never reset here.
Result<std::filesystem::path> ensure_system_ini(const std::filesystem::path& root, platform::Files& files) {
  auto path = system_ini_path(root);
  if (files.exists(path)) return path;
  if (auto s = files.create_dirs(path.parent_path()); !s) return std::unexpected(s.error());
  if (auto s = files.write_atomic(path, kSystemIniTemplate); !s) {
    // The client launch may have made it meanwhile.
    if (files.exists(path)) return path;
    return std::unexpected(s.error());
  }
  return path;
}

// Turns a stored fps of 144 into 0 a single time. The flag in the preferences records that this
// ran, so a player who picks 144 afterwards keeps it.
void migrate_fps(const std::filesystem::path& root, platform::Files& files) {
  Prefs prefs = load_prefs(root, files);
  if (prefs.fpsAutoMigrado) return;
  auto path = system_ini_path(root);
  if (files.exists(path) && ini::read_int(files, path, kGameOption, "fps", 0) == 144)
    (void)ini::write_string(files, path, kGameOption, "fps", "0");
  prefs.fpsAutoMigrado = true;
  (void)save_prefs(root, files, prefs);
}

bool ui_hd_enabled(const std::filesystem::path& root, platform::Files& files) {
  auto path = system_ini_path(root);
  if (!files.exists(path)) return true;
  // Only a value of 0 turns it off; a missing key reads as -1 and counts as on, like a missing
  // file.
  return ini::read_int(files, path, kGameOption, "uihd", -1) != 0;
}

GameSettings get_game_settings(Env& state) {
  platform::Files& files = state.files();
  // Has to run before the text is read, or the record would still show the old fps.
  migrate_fps(state.root, files);
  auto path = system_ini_path(state.root);
  bool exists = files.exists(path);
  std::string text;
  if (exists) {
    text = ini::read_text(files, path).value_or("");
  } else if (auto dir = platform::private_temp_dir()) {
    // Read back what was written, so a failed copy reads as all defaults.
    auto copy = *dir / kTemplateCopyName;
    if (files.write_atomic(copy, kSystemIniTemplate)) text = files.read(copy).value_or("");
  }
  GameSettings s = settings_from_ini(text);
  // Set last because settings_from_ini builds a fresh record from text alone and cannot know
  // whether that text came from the real file or the template.
  s.exists = exists;
  return s;
}

// Refuses during an update before anything is created or written. The exists member of the record
// is ignored.
Status set_game_settings(Env& state, bool update_running, const GameSettings& v) {
  if (update_running) return fail(err::busy, std::string(err::busy_wait_update));
  platform::Files& files = state.files();
  auto path = ensure_system_ini(state.root, files);
  if (!path) return std::unexpected(path.error());

  // Clamped once up front because each volume feeds two keys: 68 is written as 7 and 68, which
  // read_volume accepts as agreeing, and 100 gives (100 + 5) / 10 = 10, the top step.
  const int32_t music = std::clamp(v.music, 0, 100);
  const int32_t effects = std::clamp(v.effects, 0, 100);
  const IniWrite writes[] = {
      {kVideo, "fullScreen", v.fullScreen ? "1" : "0"},
      {kVideo, "resolution", std::to_string(std::clamp(v.resolution, 0, 5))},
      {kVideo, "texture", std::to_string(std::clamp(v.texture, 0, 2))},
      {kGameOption, "fps", std::to_string(zero_or_clamp(v.fps, 30, 240))},
      {kGameOption, "uiscale", std::to_string(zero_or_clamp(v.uiScale, 100, 250))},
      {kGameOption, "framerate", v.showFps ? "1" : "0"},
      {kAudio, "musicSound", std::to_string((music + 5) / 10)},
      {kAudio, "musicVolume", std::to_string(music)},
      {kAudio, "musicEffect", std::to_string((effects + 5) / 10)},
      {kAudio, "effectVolume", std::to_string(effects)},
      {kGameOption, "uihd",
       v.uiHd == 1   ? "1"
       : v.uiHd == 2 ? "0"
                     : "-1"},
  };
  // Stops at the first key that fails and returns its error; keys written before it keep their new
  // values.
  for (const IniWrite& w : writes)
    if (auto s = ini_write(files, *path, w.section, w.key, w.value); !s) return s;
  return {};
}

}  // namespace zev::clients
