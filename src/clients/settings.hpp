// The game client's own options file, user/system.ini, as the settings
// dialog shows and changes a part of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "platform/files.hpp"

namespace zev {
struct Env;
}

namespace zev::clients {

// What the game writes on its first start; stands in for a missing file.
inline constexpr std::string_view kSystemIniTemplate =
    "[gameOption]\r\n"
    "cameraMode=1\r\nrunMode=1\r\nhelpMode=1\r\napparel=1\r\neffect=1\r\nstate=1\r\nenemynames=1\r\n"
    "showbars=1\r\nshowpercentages=1\r\nshowinfo=1\r\nframerate=1\r\nfps=0\r\nshowmounts=1\r\nuiscale=0\r\n"
    "[video]\r\n"
    "texture=0\r\nanimation=1\r\ncameraRotate=1\r\ngroundMark=1\r\ndepth32=0\r\nquality=0\r\nfullScreen=0\r\n"
    "resolution=2\r\n"
    "[audio]\r\n"
    "musicSound=5\r\nmusicEffect=7\r\n"
    "[startOption]\r\n"
    "first=1\r\n"
    "[Language]\r\n"
    "lang=pt\r\n";

// The copy read when there is no system.ini, in a folder of this user's own.
inline constexpr std::string_view kTemplateCopyName = "zev-launcher-default-system.ini";

struct GameSettings {
  // Whether system.ini was there when read; ignored when written.
  bool exists = false;
  bool fullScreen = false;
  int32_t resolution = 0;  // 0..5
  int32_t fps = 0;         // 0 (no limit) or 30..240
  int32_t uiScale = 0;     // 0 (automatic) or 100..250
  int32_t texture = 0;     // 0..2
  bool showFps = false;
  int32_t music = 0;    // volume 0..100
  int32_t effects = 0;  // volume 0..100
  int32_t uiHd = 0;     // 1 on, 2 off, 0 not set

  bool operator==(const GameSettings&) const = default;
};

// `exists` and `uiHd` may be missing; every other field is required.
GameSettings parse_game_settings(json::Reader& r);
std::string game_settings_to_json(const GameSettings& s);

std::filesystem::path system_ini_path(const std::filesystem::path& root);

// The record as the ini text gives it (`exists` left false).
GameSettings settings_from_ini(std::string_view ini_text);

// One key of an ini file; any failure (a folder in the file's place, no
// right to write, a full disk) is "disk", naming the section, the key and
// the file.
Status ini_write(platform::Files& files, const std::filesystem::path& path, std::string_view section,
                 std::string_view key, std::string_view value);

// The path of system.ini, created from the template when missing.
Result<std::filesystem::path> ensure_system_ini(const std::filesystem::path& root, platform::Files& files);

// Once per installation: a frame-rate cap of 144 becomes no cap. Faults are
// ignored, so it runs again next time.
void migrate_fps(const std::filesystem::path& root, platform::Files& files);

// Whether the high-definition interface files belong in the installation:
// yes unless system.ini turns them off.
bool ui_hd_enabled(const std::filesystem::path& root, platform::Files& files);

// The commands. Reading never fails.
GameSettings get_game_settings(Env& state);
Status set_game_settings(Env& state, bool update_running, const GameSettings& v);

}  // namespace zev::clients
