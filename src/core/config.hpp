// The configuration built into the program and its environment overrides.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace zev {

struct GameCfg {
  std::string exe;
  std::vector<std::string> args;
  bool operator==(const GameCfg&) const = default;
};

struct Config {
  std::string name;
  std::string patchUrl;
  std::string feedUrl;
  std::string siteUrl;
  std::string publicKey;
  GameCfg game;
};

// The document compiled into the program (config/launcher.json unless the
// build chose another).
std::string_view builtin_config_text();

GameCfg parse_gamecfg(json::Reader& r);
// null gives none; anything else reads as parse_gamecfg.
std::optional<GameCfg> parse_game_override(json::Reader& r);
// 0 for "exe", 1 for "args", -1 for any other key.
int match_gamecfg_key(std::string_view key);
Config parse_config(json::Reader& r);
std::expected<Config, std::string> read_config(std::string_view text);

void write_gamecfg(json::Writer& w, const GameCfg& g);

// Looks a variable up; absent, not UTF-8, empty or blank gives none.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> process_env(const char* name);
std::optional<std::string> read_env_override(const char* name, const EnvLookup& env = process_env);

// The address overrides and the trailing slash of patchUrl.
void apply_env_overrides(Config& cfg, const EnvLookup& env = process_env);

// ZEV_GAME_DIR, else the folder of the program, else ".".
std::filesystem::path install_root(const std::optional<std::filesystem::path>& program,
                                   const EnvLookup& env = process_env);

}  // namespace zev
