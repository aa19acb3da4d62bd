/*
 * Checks how the player's settings in user/system.ini are read, clamped, rewritten and created
 * from a template, and how a one-time change of the fps cap runs. Most tests build a throwaway
 * TestState, send get_game_settings or set_game_settings through it, then compare the reply and
 * the bytes left on disk. The driver tests run the same commands in a separate process, with the
 * game folder passed in the environment. Failures are injected by file name, so a test can stop
 * one chosen write. Reading and writing are tested as inverse mappings, which means a change to
 * one side needs a matching change to the other.
 */
#include "clients/settings.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>

#include "clients/prefs.hpp"
#include "platform/ini.hpp"
#include "support/subprocess.hpp"
#include "support/test_state.hpp"

namespace zev {
namespace {

namespace fs = std::filesystem;
namespace ini = platform::ini;
using clients::GameSettings;
using test::TestState;

// Held as a std::string so that tests can compare it with file contents and build an expected file
// by inserting into a copy.
const std::string kTemplate(clients::kSystemIniTemplate);

// Points the template copy at a private folder of the test's own.
class ScratchEnv {
 public:
  // The folder must exist before the variable points at it. The mode is set by a separate chmod
  // because create_directories is subject to the umask, and a runtime directory is expected to be
  // 0700.
  explicit ScratchEnv(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    ::chmod(dir_.c_str(), 0700);
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) old_ = v;
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  // An unset variable and an empty one are different states, so the destructor either puts the old
  // value back or removes the variable. The setting is process-wide: without this, later tests
  // would inherit a folder that is already deleted.
  ~ScratchEnv() {
    if (old_)
      ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }
  fs::path copy() const { return dir_ / clients::kTemplateCopyName; }

 private:
  fs::path dir_;
  // Empty when the variable was not set at construction.
  std::optional<std::string> old_;
};

// Only builds the path. A test that writes the file itself has to create the "user" folder first.
fs::path ini_path(const TestState& t) { return t.dir.path() / "user" / "system.ini"; }

// Builds the arguments of set_game_settings. The defaults equal what the template reads as, so a
// test changes one setting and leaves the others neutral. Mind the parameter order, which is not
// the order of the JSON fields: settings_json(0, 0, 50, 70, 0, 9) sets resolution to 9, because
// music, effects and ui_hd come before it. The "exists" field is not sent.
std::string settings_json(int fps, int ui_scale = 0, int music = 50, int effects = 70, int ui_hd = 0,
                          int resolution = 2, int texture = 0, bool full_screen = false, bool show_fps = true) {
  json::Writer w;
  w.begin_object()
      .field("fullScreen", full_screen)
      .field("resolution", resolution)
      .field("fps", fps)
      .field("uiScale", ui_scale)
      .field("texture", texture)
      .field("showFps", show_fps)
      .field("music", music)
      .field("effects", effects)
      .field("uiHd", ui_hd)
      .end_object();
  return R"({"v":)" + w.str() + "}";
}

// The placeholder turns an absent key into an ordinary string mismatch in the test output, where
// value() on an empty optional would throw.
std::string ini_value(const fs::path& p, std::string_view section, std::string_view key) {
  return ini::get_string(test::read_file(p), section, key).value_or("(missing)");
}

TEST(SystemIni, Template) {
  // Size, line count and line ends pin the template byte for byte in practice; an edit to the
  // template has to update these numbers and the offsets used in
  // MissingFileIsCreatedFromTheTemplateFirst.
  EXPECT_EQ(kTemplate.size(), 379u);
  std::size_t lines = 0;
  // Looks at each LF and wants a CR right before it, so a single line saved with a bare LF is
  // reported with its offset.
  for (std::size_t i = 0; i < kTemplate.size(); ++i)
    if (kTemplate[i] == '\n') {
      ++lines;
      EXPECT_EQ(kTemplate[i - 1], '\r') << i;
    }
  EXPECT_EQ(lines, 31u);
  EXPECT_TRUE(kTemplate.ends_with("[Language]\r\nlang=pt\r\n"));
  // The template turns showFps on, while empty text reads as off (see the end of the next test).
  // Other tests use that difference to tell which of the two was read.
  EXPECT_EQ(clients::game_settings_to_json(clients::settings_from_ini(kTemplate)),
            R"({"exists":false,"fullScreen":false,"resolution":2,"fps":0,"uiScale":0,"texture":0,"showFps":true,)"
            R"("music":50,"effects":70,"uiHd":0})");
}

// Volume is stored twice, as a coarse 0..10 step and a fine 0..100 value. The fine one counts only
// if it rounds to the coarse one: with musicSound=7, 65 gives (65+5)/10 = 7 and is kept, while 64
// gives 6, so the answer is 7*10 = 70. For fps and uiscale 0 has its own meaning and stays 0, and
// other positive values are held to 30..240 and 100..250. uihd maps 1 to 1 and 0 to 2; -1, 2 or a
// missing key give 0.
TEST(SystemIni, ReadingMapsAndClamps) {
  struct Case {
    const char* ini;
    // A pointer to member lets each row name the field it checks. It fits int fields only, so the
    // two bool settings are checked after the loop.
    int GameSettings::*field;
    int want;
  };
  const Case cases[] = {
      {"[audio]\r\nmusicSound=7\r\nmusicVolume=68\r\n", &GameSettings::music, 68},  // (68+5)/10 agrees
      {"[audio]\r\nmusicSound=7\r\nmusicVolume=80\r\n", &GameSettings::music, 70},  // the coarse one wins
      {"[audio]\r\nmusicSound=7\r\nmusicVolume=65\r\n", &GameSettings::music, 65},
      {"[audio]\r\nmusicSound=7\r\nmusicVolume=64\r\n", &GameSettings::music, 70},
      {"[audio]\r\nmusicSound=10\r\nmusicVolume=100\r\n", &GameSettings::music, 100},
      {"[audio]\r\nmusicSound=10\r\nmusicVolume=101\r\n", &GameSettings::music, 100},
      {"[audio]\r\nmusicSound=0\r\nmusicVolume=4\r\n", &GameSettings::music, 4},
      {"[audio]\r\nmusicSound=0\r\nmusicVolume=-1\r\n", &GameSettings::music, 0},
      {"[audio]\r\nmusicSound=15\r\n", &GameSettings::music, 100},  // coarse held to 0..10
      {"[audio]\r\nmusicSound=-3\r\n", &GameSettings::music, 0},
      {"[audio]\r\nmusicVolume=50\r\n", &GameSettings::music, 50},     // coarse default 5 agrees
      {"[audio]\r\neffectVolume=66\r\n", &GameSettings::effects, 66},  // coarse default 7 agrees
      {"[audio]\r\nmusicEffect=2\r\neffectVolume=66\r\n", &GameSettings::effects, 20},
      {"[AUDIO]\r\nMUSICEFFECT=3\r\n", &GameSettings::effects, 30},
      {"[video]\r\nresolution=9\r\n", &GameSettings::resolution, 5},
      {"[video]\r\nresolution=-1\r\n", &GameSettings::resolution, 0},
      {"[video]\r\nresolution=4\r\n", &GameSettings::resolution, 4},
      {"[video]\r\ntexture=3\r\n", &GameSettings::texture, 2},
      {"[video]\r\ntexture=-2\r\n", &GameSettings::texture, 0},
      {"[gameOption]\r\nfps=15\r\n", &GameSettings::fps, 30},
      {"[gameOption]\r\nfps=300\r\n", &GameSettings::fps, 240},
      {"[gameOption]\r\nfps=-5\r\n", &GameSettings::fps, 0},
      {"[gameOption]\r\nfps=1\r\n", &GameSettings::fps, 30},
      {"[gameOption]\r\nfps=144\r\n", &GameSettings::fps, 144},
      {"[gameOption]\r\nfps=60fps\r\n", &GameSettings::fps, 60},
      {"[gameOption]\r\nuiscale=1\r\n", &GameSettings::uiScale, 100},
      {"[gameOption]\r\nuiscale=260\r\n", &GameSettings::uiScale, 250},
      {"[gameOption]\r\nuiscale=0\r\n", &GameSettings::uiScale, 0},
      {"[gameOption]\r\nuihd=1\r\n", &GameSettings::uiHd, 1},
      {"[gameOption]\r\nuihd=0\r\n", &GameSettings::uiHd, 2},
      {"[gameOption]\r\nuihd=-1\r\n", &GameSettings::uiHd, 0},
      {"[gameOption]\r\nuihd=2\r\n", &GameSettings::uiHd, 0},
      {"[gameOption]\r\n", &GameSettings::uiHd, 0},
      {"", &GameSettings::resolution, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    EXPECT_EQ(clients::settings_from_ini(c.ini).*c.field, c.want);
  }
  // A 2 also reads as on, so the flag is not a comparison with exactly 1.
  EXPECT_TRUE(clients::settings_from_ini("[video]\r\nfullScreen=2\r\n").fullScreen);
  EXPECT_FALSE(clients::settings_from_ini("[video]\r\nfullScreen=0\r\n").fullScreen);
  EXPECT_FALSE(clients::settings_from_ini("").showFps);
}

// Reading without a system.ini goes through a copy of the template in the runtime folder. The
// reply then carries the template's values with "exists" false, and the player's own file must not
// appear as a side effect of reading.
TEST(GameSettingsCommands, WithoutSystemIni) {
  TestState t;
  ScratchEnv env(t.dir.path() / "run");
  auto r = t.call("get_game_settings", "{}");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->kind, Reply::Kind::Ok);
  EXPECT_EQ(r->body, R"({"exists":false,"fullScreen":false,"resolution":2,"fps":0,"uiScale":0,"texture":0,)"
                     R"("showFps":true,"music":50,"effects":70,"uiHd":0})");
  // The copy is compared whole, since the values in the reply come from it.
  EXPECT_EQ(test::read_file(env.copy()), kTemplate);
  EXPECT_FALSE(fs::exists(ini_path(t)));
  // The migration ran and left its marker.
  EXPECT_TRUE(clients::load_prefs(t.dir.path(), t.files).fpsAutoMigrado);

  // A copy that cannot be written reads as all defaults.
  fs::remove(env.copy());
  // The earlier copy is gone and the new one is refused by name, so neither can supply values. The
  // only visible difference from the reply above is showFps, now false: that is the sign of plain
  // defaults instead of the template.
  t.files.fail_name(test::FileOp::WriteAtomic, std::string(clients::kTemplateCopyName), EACCES);
  r = t.call("get_game_settings", "{}");
  EXPECT_EQ(r->body, R"({"exists":false,"fullScreen":false,"resolution":2,"fps":0,"uiScale":0,"texture":0,)"
                     R"("showFps":false,"music":50,"effects":70,"uiHd":0})");
}

TEST(GameSettingsCommands, TemplateCopyNeverFollowsAPlantedLink) {
  TestState t;
  ScratchEnv env(t.dir.path() / "run");
  // Stands outside the runtime folder and holds known text, so a write that went through the link
  // would show up as changed contents.
  auto victim = t.dir.path() / "victim";
  test::write_file(victim, "keep me");
  fs::create_symlink(victim, env.copy());
  ASSERT_EQ(t.call("get_game_settings", "{}").value().kind, Reply::Kind::Ok);
  EXPECT_EQ(test::read_file(victim), "keep me");
  // is_symlink looks at the name itself and not at its target; false means the link was replaced
  // by a regular file, which the next check then reads.
  EXPECT_FALSE(fs::is_symlink(env.copy()));
  EXPECT_EQ(test::read_file(env.copy()), kTemplate);
}

// Saves the same settings back, then changes all of them, and compares the whole file each time.
// The input mixes what a rewrite could easily disturb: a comment, unknown keys, spaces around "=",
// section and key names in another case, one LF line end, and a blank line before the next
// section.
TEST(GameSettingsCommands, RoundTripKeepsUnknownLines) {
  TestState t;
  const std::string before =
      "; the game's own notes\r\n"
      "[gameOption]\r\n"
      "cameraMode=2\r\n"
      "fps = 60\r\n"
      "someday=  keep  \r\n"
      "uiscale=120\r\n"
      "framerate=0\r\n"
      "\r\n"
      "[Video]\n"  // a line the game wrote with LF only
      "FullScreen=1\r\n"
      "resolution=3\r\n"
      "texture=1\r\n"
      "unknownKey=x\r\n"
      "[audio]\r\n"
      "musicSound=7\r\n"
      "musicVolume=68\r\n"
      "musicEffect=2\r\n"
      "[Language]\r\n"
      "lang=es\r\n";
  fs::create_directories(ini_path(t).parent_path());
  test::write_file(ini_path(t), before);

  auto got = t.call("get_game_settings", "{}");
  ASSERT_TRUE(got);
  // Music is 68 because (68+5)/10 = 7 agrees with musicSound. There is no effectVolume, so effects
  // falls back to musicEffect, 2*10 = 20. The missing uihd reads as 0.
  EXPECT_EQ(got->body, R"({"exists":true,"fullScreen":true,"resolution":3,"fps":60,"uiScale":120,"texture":1,)"
                       R"("showFps":false,"music":68,"effects":20,"uiHd":0})");
  // What the page sends back unchanged leaves the same values.
  auto set = t.call("set_game_settings", R"({"v":)" + got->body + "}");
  ASSERT_TRUE(set);
  ASSERT_EQ(set->kind, Reply::Kind::Ok) << set->body;
  EXPECT_EQ(set->body, "null");
  // Only the two keys the file lacked are new. Each goes after the last key of its section, so
  // uihd lands before the blank line and not after it. The value -1 is how uiHd 0 is stored, and
  // effectVolume=20 keeps the fine value in step with musicEffect=2.
  const std::string after =
      "; the game's own notes\r\n"
      "[gameOption]\r\n"
      "cameraMode=2\r\n"
      "fps = 60\r\n"
      "someday=  keep  \r\n"
      "uiscale=120\r\n"
      "framerate=0\r\n"
      "uihd=-1\r\n"
      "\r\n"
      "[Video]\n"
      "FullScreen=1\r\n"
      "resolution=3\r\n"
      "texture=1\r\n"
      "unknownKey=x\r\n"
      "[audio]\r\n"
      "musicSound=7\r\n"
      "musicVolume=68\r\n"
      "musicEffect=2\r\n"
      "effectVolume=20\r\n"
      "[Language]\r\n"
      "lang=es\r\n";
  EXPECT_EQ(test::read_file(ini_path(t)), after);
  // The added keys must not change what is read: -1 still gives uiHd 0, and 20 rounds to the
  // coarse 2.
  EXPECT_EQ(t.call("get_game_settings", "{}").value().body, got->body);

  // Changing every value touches only those lines.
  set = t.call("set_game_settings", settings_json(144, 250, 33, 100, 1, 5, 2, false, true));
  ASSERT_EQ(set->kind, Reply::Kind::Ok) << set->body;
  // Keys are replaced in place, with their spelling, spacing and line ends kept: "fps = 60"
  // becomes "fps = 144". Music 33 is stored as (33+5)/10 = 3 beside 33, and effects 100 as 105/10
  // = 10 beside 100.
  EXPECT_EQ(test::read_file(ini_path(t)),
            "; the game's own notes\r\n"
            "[gameOption]\r\n"
            "cameraMode=2\r\n"
            "fps = 144\r\n"
            "someday=  keep  \r\n"
            "uiscale=250\r\n"
            "framerate=1\r\n"
            "uihd=1\r\n"
            "\r\n"
            "[Video]\n"
            "FullScreen=0\r\n"
            "resolution=5\r\n"
            "texture=2\r\n"
            "unknownKey=x\r\n"
            "[audio]\r\n"
            "musicSound=3\r\n"
            "musicVolume=33\r\n"
            "musicEffect=10\r\n"
            "effectVolume=100\r\n"
            "[Language]\r\n"
            "lang=es\r\n");
}

// The "user" folder does not exist here either, so the command has to make both the folder and the
// file.
TEST(GameSettingsCommands, MissingFileIsCreatedFromTheTemplateFirst) {
  TestState t;
  auto r = t.call("set_game_settings", settings_json(0));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->kind, Reply::Kind::Ok) << r->body;
  // The template's values were already these: only the new keys join it,
  // each after the last key of its section.
  std::string want = kTemplate;
  // The offsets are the lengths of the searched lines, CR and LF included: "uiscale=0" is 9+2 = 11
  // and "musicEffect=7" is 13+2 = 15. A changed default in the template would make find return
  // npos. The second search runs on the already extended string, so its position is right.
  want.insert(want.find("uiscale=0\r\n") + 11, "uihd=-1\r\n");
  want.insert(want.find("musicEffect=7\r\n") + 15, "musicVolume=50\r\neffectVolume=70\r\n");
  EXPECT_EQ(test::read_file(ini_path(t)), want);

  // ensure_system_ini leaves an existing file alone.
  test::write_file(ini_path(t), "x");
  // The content "x" is no valid setting at all, which shows that an existing file is neither
  // checked nor repaired here.
  EXPECT_EQ(clients::ensure_system_ini(t.dir.path(), t.files).value(), ini_path(t));
  EXPECT_EQ(test::read_file(ini_path(t)), "x");
}

// Numbers out of range are accepted and clamped, not refused; the refusals in DecodingTheRecord
// concern the shape and type of the record. Each row saves one record and looks at one key of the
// resulting file.
TEST(GameSettingsCommands, WritesClampedValues) {
  struct Case {
    const char* name;
    std::string v;
    const char* section;
    const char* key;
    const char* want;
  };
  // The uiHd rows are the reverse of the reading table: 1 is stored as 1, 2 as 0, and 0, an
  // unknown 3 or an absent field as -1. Coarse volume rounds half up, so 4 gives 9/10 = 0 and 5
  // gives 10/10 = 1. In the last row, adding 5 to INT32_MAX would overflow a 32-bit int; the
  // expected 10 is what the clamped value gives, (100+5)/10.
  const Case cases[] = {
      {"fps 15", settings_json(15), "gameOption", "fps", "30"},
      {"fps 300", settings_json(300), "gameOption", "fps", "240"},
      {"fps -5", settings_json(-5), "gameOption", "fps", "0"},
      {"fps 144", settings_json(144), "gameOption", "fps", "144"},
      {"uiScale 1", settings_json(0, 1), "gameOption", "uiscale", "100"},
      {"uiScale 260", settings_json(0, 260), "gameOption", "uiscale", "250"},
      {"uiScale -1", settings_json(0, -1), "gameOption", "uiscale", "0"},
      {"resolution 9", settings_json(0, 0, 50, 70, 0, 9), "video", "resolution", "5"},
      {"resolution -1", settings_json(0, 0, 50, 70, 0, -1), "video", "resolution", "0"},
      {"texture 7", settings_json(0, 0, 50, 70, 0, 2, 7), "video", "texture", "2"},
      {"texture -7", settings_json(0, 0, 50, 70, 0, 2, -7), "video", "texture", "0"},
      {"fullScreen", settings_json(0, 0, 50, 70, 0, 2, 0, true), "video", "fullScreen", "1"},
      {"showFps off", settings_json(0, 0, 50, 70, 0, 2, 0, false, false), "gameOption", "framerate", "0"},
      {"uiHd 0", settings_json(0, 0, 50, 70, 0), "gameOption", "uihd", "-1"},
      {"uiHd 1", settings_json(0, 0, 50, 70, 1), "gameOption", "uihd", "1"},
      {"uiHd 2", settings_json(0, 0, 50, 70, 2), "gameOption", "uihd", "0"},
      {"uiHd 3", settings_json(0, 0, 50, 70, 3), "gameOption", "uihd", "-1"},
      {"uiHd absent",
       R"({"v":{"fullScreen":false,"resolution":2,"fps":0,"uiScale":0,"texture":0,"showFps":true,)"
       R"("music":50,"effects":70}})",
       "gameOption", "uihd", "-1"},
      // The volume: coarse (v + 5) / 10 beside the fine value, both clamped.
      {"music 4", settings_json(0, 0, 4), "audio", "musicSound", "0"},
      {"music 5", settings_json(0, 0, 5), "audio", "musicSound", "1"},
      {"music 14", settings_json(0, 0, 14), "audio", "musicSound", "1"},
      {"music 95", settings_json(0, 0, 95), "audio", "musicSound", "10"},
      {"music 95 fine", settings_json(0, 0, 95), "audio", "musicVolume", "95"},
      {"music 150", settings_json(0, 0, 150), "audio", "musicSound", "10"},
      {"music 150 fine", settings_json(0, 0, 150), "audio", "musicVolume", "100"},
      {"music -3", settings_json(0, 0, -3), "audio", "musicSound", "0"},
      {"music -3 fine", settings_json(0, 0, -3), "audio", "musicVolume", "0"},
      {"effects 68", settings_json(0, 0, 50, 68), "audio", "musicEffect", "7"},
      {"effects 68 fine", settings_json(0, 0, 50, 68), "audio", "effectVolume", "68"},
      {"effects 2147483647", settings_json(0, 0, 50, INT32_MAX), "audio", "musicEffect", "10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state per row, so each file starts from the template and no row depends on the one
    // before.
    TestState t;
    auto r = t.call("set_game_settings", c.v);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->kind, Reply::Kind::Ok) << r->body;
    EXPECT_EQ(ini_value(ini_path(t), c.section, c.key), c.want);
  }
}

TEST(GameSettingsCommands, UiHdAfterWriting) {
  // Pairs the saved choice with what ui_hd_enabled must answer. Choices 0 and 1 are stored as -1
  // and 1 and both count as enabled; only choice 2, stored as 0, turns it off.
  for (auto [ui_hd, enabled] : {std::pair{0, true}, std::pair{1, true}, std::pair{2, false}}) {
    SCOPED_TRACE(ui_hd);
    TestState t;
    EXPECT_TRUE(clients::ui_hd_enabled(t.dir.path(), t.files));  // no file yet
    ASSERT_EQ(t.call("set_game_settings", settings_json(0, 0, 50, 70, ui_hd)).value().kind, Reply::Kind::Ok);
    EXPECT_EQ(clients::ui_hd_enabled(t.dir.path(), t.files), enabled);
  }
  TestState t;
  // A hand-made file is needed for this case, because a save through the command adds the uihd
  // key.
  fs::create_directories(ini_path(t).parent_path());
  test::write_file(ini_path(t), "[gameOption]\r\nfps=0\r\n");
  EXPECT_TRUE(clients::ui_hd_enabled(t.dir.path(), t.files));  // no key
}

TEST(GameSettingsCommands, DecodingTheRecord) {
  // Holds the required fields, leaving out "exists" and "uiHd", which may be absent. Each object
  // row can then add one thing and be refused for that thing alone.
  const std::string all = R"("fullScreen":false,"resolution":2,"fps":60,"uiScale":0,"texture":0,"showFps":true,)"
                          R"("music":50,"effects":70)";
  struct Case {
    std::string args;
    const char* refusal;  // nullptr: accepted
  };
  // In the array form position decides the field: exists, fullScreen, resolution, fps, uiScale,
  // texture, showFps, music, effects, uiHd. Nine elements are enough because the last is optional;
  // eight are too few. The value 2147483648 is one above the i32 range and is refused, while
  // INT32_MAX fits the type and is clamped when written.
  const Case cases[] = {
      {R"({"v":{)" + all + "}}", nullptr},
      {R"({"v":{"exists":true,)" + all + R"(,"uiHd":1}})", nullptr},
      {R"({"v":[false,false,2,60,0,0,true,50,70]})", nullptr},  // the array form, uiHd left out
      {R"({"v":[false,false,2,60,0,0,true,50,70,1]})", nullptr},
      {R"({"v":{"fullScreen":false,"resolution":2,"uiScale":0,"texture":0,"showFps":true,"music":50,"effects":70}})",
       "missing field `fps`"},
      {R"({"v":{"exists":1,)" + all + "}}", "invalid type: integer `1`, expected a boolean"},
      {R"({"v":{)" + all + R"(,"uiHd":2147483648}})", "expected i32"},
      {R"({"v":{)" + all + R"(,"fps":1}})", "duplicate field `fps`"},
      {R"({"v":{)" + all + R"(,"uiHd":1.5}})", "expected i32"},
      {R"({"v":[false,false,2,60,0,0,true,50]})", "invalid length 8"},
      {R"({"x":{}})", "missing required key v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    TestState t;
    auto r = t.call("set_game_settings", c.args);
    ASSERT_TRUE(r);
    if (!c.refusal) {
      EXPECT_EQ(r->kind, Reply::Kind::Ok) << r->body;
      // An Ok reply alone would not show that the fields landed in the right places, so the saved
      // fps is checked too.
      EXPECT_EQ(ini_value(ini_path(t), "gameOption", "fps"), "60");
      continue;
    }
    EXPECT_EQ(r->kind, Reply::Kind::Refused);
    // Matches a part of the message only, leaving the text around it free to change.
    EXPECT_NE(r->body.find(c.refusal), std::string::npos) << r->body;
    EXPECT_FALSE(fs::exists(ini_path(t)));  // nothing ran
  }
}

TEST(GameSettingsCommands, BusyWritesNothing) {
  TestState t;
  // Stands in for a running update. The command has to answer before it creates system.ini, not
  // merely before it changes a value.
  t.state->update_shared.busy = true;
  auto r = t.call("set_game_settings", settings_json(60));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->kind, Reply::Kind::Err);
  EXPECT_EQ(r->body, R"({"code":"busy","detail":"espere a atualização terminar"})");
  EXPECT_FALSE(fs::exists(ini_path(t)));
  t.state->update_shared.busy = false;
  // The same call succeeds once the flag is cleared, so the refused attempt left nothing behind
  // that blocks the next one.
  EXPECT_EQ(t.call("set_game_settings", settings_json(60)).value().kind, Reply::Kind::Ok);
}

// A save writes system.ini once per key, in a fixed order, and stops at the first failure without
// undoing earlier keys. The rows pin places in that order: fullScreen is write 1, texture 3, fps
// 4, musicSound 7, musicVolume 8, effectVolume 10 and uihd 11. Reordering the writes means
// updating these numbers.
TEST(GameSettingsCommands, FailedWriteAnswersDisk) {
  struct Case {
    int failing_write;  // 1-based, among the writes of system.ini after it exists
    const char* names;
    const char* before_section;  // the key written just before it stays written
    const char* before_key;
  };
  const Case cases[] = {
      {1, "video.fullScreen", nullptr, nullptr},
      {4, "gameOption.fps", "video", "texture"},
      {8, "audio.musicVolume", "audio", "musicSound"},
      {11, "gameOption.uihd", "audio", "effectVolume"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names);
    TestState t;
    fs::create_directories(ini_path(t).parent_path());
    // The file exists beforehand, so creating it from the template does not use up one of the
    // counted writes. It has no keys, so each setting has to be added.
    test::write_file(ini_path(t), "[video]\r\n");
    // Shared, because the lambda's call operator is const and cannot change a counter captured by
    // value; through the pointer it can, and copies of the lambda use the same count.
    auto count = std::make_shared<int>(0);
    // The name is tested first, so && leaves the counter alone for writes to other files. Exactly
    // the n-th write of system.ini fails, and those after it would succeed if they were tried.
    t.files.fail(
        test::FileOp::WriteAtomic,
        [count, n = c.failing_write](const fs::path& p) { return p.filename() == "system.ini" && ++*count == n; },
        EACCES);
    auto r = t.call("set_game_settings", settings_json(60, 120, 30, 40, 1, 4, 1, true, false));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->kind, Reply::Kind::Err);
    EXPECT_EQ(r->body, std::string(R"({"code":"disk","detail":"não consegui gravar )") + c.names + " em " +
                           ini_path(t).string() + "\"}");
    // Null in the first row, where no write comes before the failing one.
    if (c.before_key) {
      EXPECT_NE(ini_value(ini_path(t), c.before_section, c.before_key), "(missing)");
    }
    // The failed key and every later one were not written.
    EXPECT_EQ(ini::get_string(test::read_file(ini_path(t)), "gameOption", "uihd"), std::nullopt);
  }
}

// Failing to create the file is answered differently from failing to write a key: the caller gets
// the plain I/O error, with no key or path named as in FailedWriteAnswersDisk.
TEST(GameSettingsCommands, SystemIniThatCannotBeMade) {
  struct Case {
    test::FileOp op;
    const char* name;
    int err;
    // Used only as the trace label; the expected error is computed from err through to_io_error.
    const char* code;
  };
  for (const Case& c :
       {Case{test::FileOp::CreateDirs, "user", ENOSPC, "space"}, Case{test::FileOp::CreateDirs, "user", EROFS, "disk"},
        Case{test::FileOp::WriteAtomic, "system.ini", EBUSY, "in-use"},
        Case{test::FileOp::WriteAtomic, "system.ini", EIO, "io"}}) {
    SCOPED_TRACE(c.code);
    TestState t;
    // No count is given, and the failure has to last: both the direct call and the command below
    // must meet it.
    t.files.fail_name(c.op, c.name, c.err);
    auto r = clients::ensure_system_ini(t.dir.path(), t.files);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), to_io_error(c.err));
    auto answer = t.call("set_game_settings", settings_json(60));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, app_error_to_json(to_io_error(c.err)));
    EXPECT_FALSE(fs::exists(ini_path(t)));
  }
}

// The migration turns a cap of 144 into 0 once, and a marker in the prefs keeps it from running
// again. The marker is set even if nothing had to change or no system.ini exists. The comparison
// is by number and not by text, which is why "0144" counts as well.
TEST(FpsMigration, RunsOnce) {
  struct Case {
    const char* name;
    const char* fps;        // nullptr: no system.ini
    bool already;           // fpsAutoMigrado before
    const char* fps_after;  // nullptr: still no system.ini
  };
  const Case cases[] = {
      {"144 becomes no cap", "144", false, "0"},
      {"other caps stay", "60", false, "60"},
      {"a value that reads as 144 counts", "0144", false, "0"},
      {"145 stays", "145", false, "145"},
      {"once migrated, 144 stays", "144", true, "144"},
      {"a missing file stays missing", nullptr, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestState t;
    if (c.fps) {
      fs::create_directories(ini_path(t).parent_path());
      // The foo line follows the changed key, so the comparison below also shows that the rest of
      // the section is kept.
      test::write_file(ini_path(t), std::string("[gameOption]\r\nfps=") + c.fps + "\r\nfoo=1\r\n");
    }
    clients::Prefs p;
    p.fpsAutoMigrado = c.already;
    p.crashAuto = false;  // other fields survive the migration's save
    // Saved before the migration runs, since that is where it learns whether it has already been
    // done.
    ASSERT_TRUE(clients::save_prefs(t.dir.path(), t.files, p));
    clients::migrate_fps(t.dir.path(), t.files);
    if (c.fps_after)
      EXPECT_EQ(test::read_file(ini_path(t)), std::string("[gameOption]\r\nfps=") + c.fps_after + "\r\nfoo=1\r\n");
    else
      EXPECT_FALSE(fs::exists(ini_path(t)));
    auto after = clients::load_prefs(t.dir.path(), t.files);
    EXPECT_TRUE(after.fpsAutoMigrado);
    EXPECT_FALSE(after.crashAuto);
  }
}

TEST(FpsMigration, ThroughTheCommandsAndAgainAfterAFailedSave) {
  TestState t;
  ScratchEnv env(t.dir.path() / "run");
  fs::create_directories(ini_path(t).parent_path());
  test::write_file(ini_path(t), "[gameOption]\r\nfps=144\r\n");

  // The marker cannot be saved: the cap is changed, and the migration runs again.
  t.files.fail_name(test::FileOp::WriteAtomic, "prefs.json", ENOSPC, 1);
  // The last argument of fail_name, 1, limits the failure to one write, so the next run can save
  // its marker. The reply still shows 0: a failed marker neither undoes the new cap nor turns the
  // command into an error.
  EXPECT_NE(t.call("get_game_settings", "{}").value().body.find(R"("fps":0)"), std::string::npos);
  EXPECT_FALSE(clients::load_prefs(t.dir.path(), t.files).fpsAutoMigrado);
  // Puts 144 back, because otherwise a second run would have nothing to change and could not be
  // seen.
  test::write_file(ini_path(t), "[gameOption]\r\nfps=144\r\n");
  EXPECT_NE(t.call("get_game_settings", "{}").value().body.find(R"("fps":0)"), std::string::npos);
  EXPECT_TRUE(clients::load_prefs(t.dir.path(), t.files).fpsAutoMigrado);

  // From now on 144 is the player's own choice.
  ASSERT_EQ(t.call("set_game_settings", settings_json(144)).value().kind, Reply::Kind::Ok);
  // The marker is now stored, so the saved 144 is reported as it is and not turned into 0.
  EXPECT_NE(t.call("get_game_settings", "{}").value().body.find(R"("fps":144)"), std::string::npos);

  // set_prefs without the marker stores false, so it runs again.
  ASSERT_EQ(t.call("set_prefs", R"({"v":{}})").value().kind, Reply::Kind::Ok);
  EXPECT_NE(t.call("get_game_settings", "{}").value().body.find(R"("fps":0)"), std::string::npos);
}

TEST(GameSettingsDriver, GetAndSet) {
  test::TempDir d;
  auto run = d.path() / "run";
  fs::create_directories(run);
  ::chmod(run.c_str(), 0700);
  // The driver takes pairs of command and JSON arguments and prints one line for each. The second
  // read shows that the save reached the disk, and the last pair is a record with no fields.
  auto r = test::run_driver({"get_game_settings", "{}", "set_game_settings", settings_json(75, 150, 40, 60, 2),
                             "get_game_settings", "{}", "set_game_settings", R"({"v":{}})"},
                            {"ZEV_GAME_DIR=" + d.path().string(), "XDG_RUNTIME_DIR=" + run.string()});
  // The exit status stays 0 even though the last command is refused; a refusal is reported in its
  // output line.
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = r.out_lines();
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], R"({"ok":{"exists":false,"fullScreen":false,"resolution":2,"fps":0,"uiScale":0,"texture":0,)"
                      R"("showFps":true,"music":50,"effects":70,"uiHd":0}})");
  EXPECT_EQ(lines[1], R"({"ok":null})");
  EXPECT_EQ(lines[2], R"({"ok":{"exists":true,"fullScreen":false,"resolution":2,"fps":75,"uiScale":150,"texture":0,)"
                      R"("showFps":true,"music":40,"effects":60,"uiHd":2}})");
  EXPECT_NE(lines[3].find(R"({"refused":)"), std::string::npos);
  EXPECT_NE(lines[3].find("missing field `fullScreen`"), std::string::npos);
  // Left by the first read, made before any system.ini existed.
  EXPECT_EQ(test::read_file(run / clients::kTemplateCopyName), kTemplate);
  EXPECT_EQ(ini_value(d.path() / "user" / "system.ini", "gameOption", "uihd"), "0");
}

enum class FileForm { Utf16Le, Utf16Be, Latin1 };

// The file's bytes in that form: UTF-16 with its byte order mark, or one
// byte a character (every character below U+0100).
std::string in_form(std::u16string_view text, FileForm form) {
  std::string out;
  if (form == FileForm::Utf16Le) out = "\xFF\xFE";
  if (form == FileForm::Utf16Be) out = "\xFE\xFF";
  for (char16_t u : text) {
    // Each code unit is split into two bytes and the form decides their order. A character above
    // U+FFFF is two units already and needs no special case: U+1F3AE is D83C DFAE, written little
    // endian as 3C D8 AE DF. The braced lists append both bytes even if one is zero, as the high
    // byte of plain ASCII is.
    const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    if (form == FileForm::Utf16Le) out += {lo, hi};
    if (form == FileForm::Utf16Be) out += {hi, lo};
    if (form == FileForm::Latin1) out += lo;
  }
  return out;
}

// One layout for both the input and the expected output, so two calls that differ only in values
// prove that nothing else moved. Values are text and go into the file unchanged.
std::u16string settings_file(std::u16string_view comment, const char16_t* fps, const char16_t* uiscale,
                             const char16_t* framerate, const char16_t* uihd, const char16_t* full,
                             const char16_t* resolution, const char16_t* texture, const char16_t* music_sound,
                             const char16_t* music_volume, const char16_t* music_effect,
                             const char16_t* effect_volume) {
  std::u16string t;
  // Every element is spelled as a u16string_view because a braced list in a range-for needs a
  // single element type. The apelido line does not end in "=", so it stands as a line of its own;
  // it puts non-ASCII letters inside a section that gets rewritten.
  for (std::u16string_view line : {std::u16string_view(comment),         std::u16string_view(u"[gameOption]"),
                                   std::u16string_view(u"fps="),         std::u16string_view(fps),
                                   std::u16string_view(u"uiscale="),     std::u16string_view(uiscale),
                                   std::u16string_view(u"framerate="),   std::u16string_view(framerate),
                                   std::u16string_view(u"uihd="),        std::u16string_view(uihd),
                                   std::u16string_view(u"apelido=Ação"), std::u16string_view(u"[video]"),
                                   std::u16string_view(u"fullScreen="),  std::u16string_view(full),
                                   std::u16string_view(u"resolution="),  std::u16string_view(resolution),
                                   std::u16string_view(u"texture="),     std::u16string_view(texture),
                                   std::u16string_view(u"[audio]"),      std::u16string_view(u"musicSound="),
                                   std::u16string_view(music_sound),     std::u16string_view(u"musicVolume="),
                                   std::u16string_view(music_volume),    std::u16string_view(u"musicEffect="),
                                   std::u16string_view(music_effect),    std::u16string_view(u"effectVolume="),
                                   std::u16string_view(effect_volume)}) {
    t += line;
    // "key=" and its value make one line.
    if (!line.ends_with(u'=')) t += u"\r\n";
  }
  return t;
}

TEST(GameSettingsDriver, AFileInUtf16OrEightBitTextIsReadAndWrittenInItsOwnForm) {
  struct Case {
    const char* name;
    FileForm form;
    // The UTF-16 comments contain a dash above U+00FF and a character that takes a surrogate pair.
    // The 8-bit one must stay below U+0100, since in_form keeps only the low byte there.
    std::u16string comment;
  };
  const std::vector<Case> cases = {
      {"UTF-16 little endian", FileForm::Utf16Le, u"; configuração do jogo \u2014 \U0001F3AE"},
      {"UTF-16 big endian", FileForm::Utf16Be, u"; configuração do jogo \u2014 \U0001F3AE"},
      {"8-bit text", FileForm::Latin1, u"; configuração do jogo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir d;
    const auto path = d.path() / "user" / "system.ini";
    fs::create_directories(path.parent_path());
    test::write_file(
        path,
        in_form(settings_file(c.comment, u"60", u"0", u"0", u"1", u"1", u"4", u"2", u"3", u"30", u"7", u"70"), c.form));
    auto r = test::run_driver({"get_game_settings", "{}", "set_game_settings",
                               settings_json(120, 0, 55, 20, 2, 1, 0, false, true), "get_game_settings", "{}"},
                              {"ZEV_GAME_DIR=" + d.path().string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto lines = r.out_lines();
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0], R"({"ok":{"exists":true,"fullScreen":true,"resolution":4,"fps":60,"uiScale":0,"texture":2,)"
                        R"("showFps":false,"music":30,"effects":70,"uiHd":1}})");
    EXPECT_EQ(lines[1], R"({"ok":null})");
    EXPECT_EQ(lines[2], R"({"ok":{"exists":true,"fullScreen":false,"resolution":1,"fps":120,"uiScale":0,"texture":0,)"
                        R"("showFps":true,"music":55,"effects":20,"uiHd":2}})");
    // Every value replaced in place, everything else as it was, in the
    // file's own encoding and byte order mark.
    EXPECT_EQ(test::read_file(path),
              in_form(settings_file(c.comment, u"120", u"0", u"1", u"0", u"0", u"1", u"0", u"6", u"55", u"2", u"20"),
                      c.form));
  }
}

// A file whose text cannot be decoded reads as defaults, and a save stops at its first key.
// Rewriting it from those defaults would lose what the player had.
TEST(GameSettingsDriver, UndecodableUtf16IsNeitherReadNorRewritten) {
  test::TempDir d;
  const auto path = d.path() / "user" / "system.ini";
  fs::create_directories(path.parent_path());
  // fps=90 in UTF-16, then a lone low surrogate.
  const std::string bytes = in_form(u"[gameOption]\r\nfps=90\r\n", FileForm::Utf16Le) + std::string("\x00\xDC", 2);
  test::write_file(path, bytes);
  auto r = test::run_driver({"get_game_settings", "{}", "set_game_settings", settings_json(60)},
                            {"ZEV_GAME_DIR=" + d.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = r.out_lines();
  ASSERT_EQ(lines.size(), 2u) << r.out;
  // The defaults give 0; a 90 here would mean that the readable first part of the file had been
  // used.
  EXPECT_NE(lines[0].find(R"("fps":0)"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1],
            R"({"err":{"code":"disk","detail":"não consegui gravar video.fullScreen em )" + path.string() + "\"}}");
  EXPECT_EQ(test::read_file(path), bytes);
}

// File modes do not hold back root, and tests may run as root, so the driver is started as another
// user for the read-only mode to matter.
TEST(GameSettingsDriver, ReadOnlySystemIniFailsAtTheFirstWrite) {
  test::TempDir d;
  const auto path = d.path() / "user" / "system.ini";
  fs::create_directories(path.parent_path());
  // Both folders are opened, since the other user has to get through each of them to reach the
  // file.
  for (const fs::path& dir : {d.path(), path.parent_path()}) test::open_to_other_users(dir);
  test::write_file(path, kTemplate);
  ::chmod(path.c_str(), 0444);
  auto r =
      test::run_driver_as_other_user({"set_game_settings", settings_json(60)}, {"ZEV_GAME_DIR=" + d.path().string()});
  if (!r) GTEST_SKIP() << "no way to run as another user";
  ASSERT_EQ(r->status, 0) << r->err;
  // fullScreen is the first key written, as in the first row of FailedWriteAnswersDisk, so the
  // reply names it and no other key was changed before it.
  EXPECT_EQ(r->out_lines().at(0),
            R"({"err":{"code":"disk","detail":"não consegui gravar video.fullScreen em )" + path.string() + "\"}}");
  EXPECT_EQ(test::read_file(path), kTemplate);
}

}  // namespace
}  // namespace zev
