/*
 * Turns the launcher's JSON configuration into a Config and lets environment variables change
 * parts of it. read_config parses the text, apply_env_overrides then replaces the three addresses,
 * and install_root picks the game folder on its own. One key table serves both reading and writing
 * a GameCfg, and overrides are looked up through the EnvLookup passed in, so a caller can supply
 * its own.
 */
#include "core/config.hpp"

#include <cstdlib>

#include "base/text.hpp"

namespace zev {

namespace {

// The positions match the numbers match_gamecfg_key returns, so a change of order here has to be
// made there too.
constexpr std::array kGameCfgKeys{json::member<&GameCfg::exe>("exe"),
                                  json::member<&GameCfg::args>("args", json::Presence::Optional)};

}  // namespace

GameCfg parse_gamecfg(json::Reader& r) {
  GameCfg g;
  json::read_members(r, "GameCfg", kGameCfgKeys, g);
  return g;
}

std::optional<GameCfg> parse_game_override(json::Reader& r) {
  if (r.peek() == json::Kind::Null) {
    // The null has to be consumed, or the reader would still stand on it when the caller reads on.
    r.read_null();
    return std::nullopt;
  }
  return parse_gamecfg(r);
}

int match_gamecfg_key(std::string_view key) {
  if (key == "exe") return 0;
  if (key == "args") return 1;
  return -1;
}

Config parse_config(json::Reader& r) {
  Config c;
  using json::Presence;
  using json::Reader;
  json::read_record(r, "Config",
                    {{"name", Presence::Required, [&](Reader& x) { c.name = x.read_string(); }},
                     {"patchUrl", Presence::Required, [&](Reader& x) { c.patchUrl = x.read_string(); }},
                     {"feedUrl", Presence::Required, [&](Reader& x) { c.feedUrl = x.read_string(); }},
                     {"siteUrl", Presence::Required, [&](Reader& x) { c.siteUrl = x.read_string(); }},
                     {"publicKey", Presence::Required, [&](Reader& x) { c.publicKey = x.read_string(); }},
                     {"game", Presence::Required, [&](Reader& x) { c.game = parse_gamecfg(x); }}});
  return c;
}

std::expected<Config, std::string> read_config(std::string_view text) {
  return json::parse<Config>(text, parse_config);
}

void write_gamecfg(json::Writer& w, const GameCfg& g) { json::write_members(w, kGameCfgKeys, g); }

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  // Copied, since a later change of the environment may invalidate getenv's pointer.
  return std::string(v);
}

std::optional<std::string> read_env_override(const char* name, const EnvLookup& env) {
  auto v = env(name);
  if (!v || !text::is_valid_utf8(*v) || text::is_blank(*v)) return std::nullopt;
  return v;
}

void apply_env_overrides(Config& cfg, const EnvLookup& env) {
  if (auto v = read_env_override("ZEV_PATCH_URL", env)) cfg.patchUrl = *v;
  if (auto v = read_env_override("ZEV_FEED_URL", env)) cfg.feedUrl = *v;
  if (auto v = read_env_override("ZEV_SITE_URL", env)) cfg.siteUrl = *v;
  // Runs after the overrides so that a replaced address gets its slash too: "files/v2" becomes
  // "files/v2/", and an empty one becomes "/".
  if (cfg.patchUrl.empty() || cfg.patchUrl.back() != '/') cfg.patchUrl.push_back('/');
}

std::filesystem::path install_root(const std::optional<std::filesystem::path>& program, const EnvLookup& env) {
  if (auto v = read_env_override("ZEV_GAME_DIR", env)) return std::filesystem::path(*v);
  // A bare program name such as "zev" has no parent path and falls through to ".".
  if (program && program->has_parent_path()) return program->parent_path();
  return ".";
}

}  // namespace zev
