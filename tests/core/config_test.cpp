/*
 * Feeds literal JSON and made-up environments to the configuration code and compares the results
 * field by field. The built-in text is parsed first, then its exact layout is rebuilt from the
 * parsed fields. Further tests hand the reader malformed records and check the start of its error
 * text, and apply environment overrides to a ready-made Config. The environment reaches the code
 * through a lookup function, so the tests change no real variables and can run in any order. Small
 * path, time and hex helpers are checked last.
 */
#include "core/config.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/helpers.hpp"
#include "support/temp_dir.hpp"

namespace zev {
namespace {

// Wraps a map as an environment. The lambda owns its copy, so a temporary map may be passed. A
// name not in the map gives nullopt, while a variable set to "" comes back as an empty string, and
// the override tests use both.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Uses EXPECT because an ASSERT expands to a bare return, which does not compile in a function
// that returns a value.
Config builtin() {
  auto c = read_config(builtin_config_text());
  EXPECT_TRUE(c) << (c ? "" : c.error());
  // value() throws on a failed read, which fails the test instead of crashing it.
  return c.value();
}

TEST(BuiltinConfig, ReadsAndIsPrintedAsDocumented) {
  Config c = builtin();
  EXPECT_EQ(c.name, "ZEV Valdren Online");
  // rfind with position 0 can match at index 0 alone, so a result of 0 means "starts with".
  EXPECT_EQ(c.patchUrl.rfind("https://", 0), 0u);
  // "/live/" is six characters. On a shorter address the unsigned subtraction would wrap, and
  // substr would throw and fail the test.
  EXPECT_EQ(c.patchUrl.substr(c.patchUrl.size() - 6), "/live/");
  // 44 base64 characters ending in a single "=" stand for 44 / 4 * 3 - 1 = 32 bytes.
  EXPECT_EQ(c.publicKey.size(), 44u);
  EXPECT_EQ(c.publicKey.back(), '=');
  EXPECT_EQ(c.game.exe, "system/Game.exe");
  // Fatal, because args[0] is read next and again when the expected text is built.
  ASSERT_EQ(c.game.args.size(), 1u);
  EXPECT_EQ(c.game.args[0].size(), 10u);
  EXPECT_NE(c.siteUrl.back(), '/');
  EXPECT_NE(c.feedUrl.find(c.siteUrl.substr(8)), std::string::npos);
  EXPECT_EQ(c.feedUrl.substr(c.feedUrl.size() - 13), "/api/launcher");

  // Two-space indentation, one key per line, a final line feed.
  std::string text(builtin_config_text());
  // Built from the values just parsed, so the comparison pins key order, indentation and line ends
  // whatever the values are. It holds as long as no value needs escaping in JSON.
  std::string expected = "{\n  \"name\": \"" + c.name + "\",\n  \"patchUrl\": \"" + c.patchUrl +
                         "\",\n  \"feedUrl\": \"" + c.feedUrl + "\",\n  \"siteUrl\": \"" + c.siteUrl +
                         "\",\n  \"publicKey\": \"" + c.publicKey +
                         "\",\n  \"game\": {\n    \"exe\": \"system/Game.exe\",\n    \"args\": [\n      \"" +
                         c.game.args[0] + "\"\n    ]\n  }\n}\n";
  EXPECT_EQ(text, expected);
}

TEST(ConfigReader, RecordRules) {
  // A null error marks input that must be accepted. A record may be an array read by position,
  // where the inner ["e"] shows that args can be left out. When several fields are missing, the
  // message names the first: {"game":...} lacks five fields and reports `name`.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"(["n","p","f","s","k",["e"]])", nullptr},
      {R"(["n","p","f","s","k"])", "invalid length 5, expected struct Config with 6 elements"},
      {R"({"name":"n","patchUrl":"p","feedUrl":"f","siteUrl":"s","game":{"exe":"e"}})", "missing field `publicKey`"},
      {R"({"game":{"exe":"e"}})", "missing field `name`"},
      {R"({"name":"n","name":"n"})", "duplicate field `name`"},
      {R"(5)", "invalid type: integer `5`, expected struct Config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = read_config(c.json);
    if (!c.error) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      // Compares the start of the message, so text that follows the expected part does not matter.
      EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
    }
  }
}

TEST(ConfigReader, GameOverride) {
  // Two layers: the outer result tells whether parsing worked, the inner optional whether a value
  // was given. JSON null is a good parse with no value, whereas false is an error.
  auto none = json::parse<std::optional<GameCfg>>("null", parse_game_override);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto some = json::parse<std::optional<GameCfg>>(R"({"exe":"x/y.exe"})", parse_game_override);
  ASSERT_TRUE(some);
  ASSERT_TRUE(some->has_value());
  EXPECT_EQ((*some)->exe, "x/y.exe");
  EXPECT_TRUE((*some)->args.empty());
  EXPECT_FALSE(json::parse<std::optional<GameCfg>>("false", parse_game_override));
  // The result is the key's position, exe before args, or -1 for an unknown key. Matching is
  // case-sensitive.
  EXPECT_EQ(match_gamecfg_key("exe"), 0);
  EXPECT_EQ(match_gamecfg_key("args"), 1);
  EXPECT_EQ(match_gamecfg_key("Exe"), -1);
}

TEST(EnvOverrides, Table) {
  // The row that sets ZEV_SITE_URL to this expects the address to stay as it was, so blank covers
  // more than ASCII spaces.
  const std::string blank_unicode = "\xC2\xA0\xE3\x80\x80 \t";  // no-break and ideographic spaces
  struct Case {
    std::map<std::string, std::string> env;
    std::string patch, site, feed;
  } cases[] = {
      {{}, "https://p.example/live/", "https://s.example", "https://s.example/api/launcher"},
      {{{"ZEV_PATCH_URL", "http://127.0.0.1:1/t"}},
       "http://127.0.0.1:1/t/",
       "https://s.example",
       "https://s.example/api/launcher"},
      {{{"ZEV_PATCH_URL", "http://h/t/"}}, "http://h/t/", "https://s.example", "https://s.example/api/launcher"},
      {{{"ZEV_PATCH_URL", "http://h/t//"}}, "http://h/t//", "https://s.example", "https://s.example/api/launcher"},
      {{{"ZEV_SITE_URL", " http://x "}}, "https://p.example/live/", " http://x ", "https://s.example/api/launcher"},
      {{{"ZEV_SITE_URL", blank_unicode}, {"ZEV_FEED_URL", ""}},
       "https://p.example/live/",
       "https://s.example",
       "https://s.example/api/launcher"},
      {{{"ZEV_FEED_URL", "\xFF\xFE"}},
       "https://p.example/live/",
       "https://s.example",
       "https://s.example/api/launcher"},
      {{{"ZEV_FEED_URL", "http://f/x/"}}, "https://p.example/live/", "https://s.example", "http://f/x/"},
  };
  for (const auto& c : cases) {
    // The overrides edit the Config in place, so each row starts from a new one. Mind the order:
    // Config takes the feed before the site, while Case lists the site before the feed.
    Config cfg{"n", "https://p.example/live/", "https://s.example/api/launcher", "https://s.example", "k", {}};
    apply_env_overrides(cfg, env_of(c.env));
    EXPECT_EQ(cfg.patchUrl, c.patch);
    EXPECT_EQ(cfg.siteUrl, c.site);
    EXPECT_EQ(cfg.feedUrl, c.feed);
  }
  // The closing "/" is added even with no override set, so an empty patch address turns into "/".
  Config empty{"n", "", "", "", "k", {}};
  apply_env_overrides(empty, env_of({}));
  EXPECT_EQ(empty.patchUrl, "/");
}

// The root is the directory that holds the program unless ZEV_GAME_DIR is set to something not
// blank. A relative override is kept relative.
TEST(EnvOverrides, InstallRoot) {
  std::filesystem::path prog = "/opt/zev/launcher";
  EXPECT_EQ(install_root(prog, env_of({})), "/opt/zev");
  EXPECT_EQ(install_root(prog, env_of({{"ZEV_GAME_DIR", "rel/dir"}})), "rel/dir");
  EXPECT_EQ(install_root(prog, env_of({{"ZEV_GAME_DIR", "  "}})), "/opt/zev");
  // With no program path, or one without a directory part, the root falls back to "." instead of
  // an empty path.
  EXPECT_EQ(install_root(std::nullopt, env_of({})), ".");
  EXPECT_EQ(install_root(std::filesystem::path("launcher"), env_of({})), ".");
}

TEST(Helpers, HexTimeAndFolder) {
  // 0 must still give two digits, and 255 lies beyond the range of a signed char.
  const unsigned char bytes[] = {0, 255, 16};
  EXPECT_EQ(encode_hex(kHexLower, bytes), "00ff10");
  EXPECT_EQ(encode_hex(kHexUpper, bytes), "00FF10");
  EXPECT_EQ(encode_hex(kHexLower, std::string_view()), "");
  using namespace std::chrono;
  // Times before the epoch give 0, since the unsigned result would otherwise wrap to a huge
  // number. Fractions are cut: 1999 ms is 1 second.
  EXPECT_EQ(unix_seconds(system_clock::time_point{} - seconds(5)), 0u);
  EXPECT_EQ(unix_seconds(system_clock::time_point{} + milliseconds(1999)), 1u);
  EXPECT_EQ(launcher_dir("."), std::filesystem::path("./user/launcher"));
  EXPECT_EQ(launcher_dir("/g/"), std::filesystem::path("/g/user/launcher"));
}

}  // namespace
}  // namespace zev
