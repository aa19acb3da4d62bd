// The player's choices about the launcher itself, kept in prefs.json in the
// launcher folder. Reading never fails; saving normalises every field.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "platform/files.hpp"

namespace zev::clients {

struct Prefs {
  // "en", "es", "pt-BR" or "pt-PT"; none: the page chooses.
  std::optional<std::string> locale;
  // "keep", "close" or "minimize": what the window does after a launch.
  std::string afterLaunch = "minimize";
  bool videoInit = false;
  // Ids of the selected game tweaks.
  std::vector<std::string> tweaks;
  bool crashAuto = true;
  bool fpsFundo = true;
  bool atalho = true;
  // "principal", "cascata" or "grade"; a hand-edited file may hold others.
  std::string layout = "grade";
  uint32_t monitor = 0;
  bool organizarAuto = true;
  bool fpsAutoMigrado = false;

  bool operator==(const Prefs&) const = default;
};

inline constexpr std::size_t kMaxTweaks = 64;
inline constexpr std::size_t kMaxTweakLength = 32;
inline constexpr uint32_t kMaxMonitor = 8;

Prefs default_prefs();

// Object form (missing keys take their defaults) or array form.
Prefs parse_prefs(json::Reader& r);

// Compact, as the page gets it.
std::string prefs_to_json(const Prefs& p);
// The pretty form of the file.
std::string prefs_file_text(const Prefs& p);

// The save rules: unknown names fall back, the monitor is capped and the
// tweaks are filtered, sorted, deduplicated and cut.
Prefs normalize_prefs(Prefs p);

std::filesystem::path prefs_path(const std::filesystem::path& root);

// Any fault (a missing, unreadable or invalid file) gives the defaults.
Prefs load_prefs(const std::filesystem::path& root, platform::Files& files);

// Writes the normalised record through a sibling, so a failed save leaves
// the old file rather than a torn one.
Status save_prefs(const std::filesystem::path& root, platform::Files& files, const Prefs& p);

}  // namespace zev::clients
