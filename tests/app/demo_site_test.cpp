// The demo that scripts/run starts on a machine with the example
// configuration: the demo site's signed game, feed and report endpoints,
// driven through the command driver built over the demo configuration, so
// the key the build made and the one the site signs with stay one pair.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/helpers.hpp"
#include "patcher/cache.hpp"
#include "platform/files.hpp"
#include "support/child_process.hpp"
#include "support/client_fixture.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace zev {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One run of the demo site, serving the version after the one in `game`.
struct DemoSite {
  test::ChildProcess site;
  json urls;

  explicit DemoSite(const fs::path& game) : site({ZEV_DEMO_SITE_PATH, "--game-dir", game.string()}) {
    auto line = site.out_line();
    if (!line) throw std::runtime_error("the demo site printed no addresses");
    urls = json::parse(*line);
  }
  ~DemoSite() {
    site.kill(SIGTERM);
    site.wait();
  }
};

struct Demo {
  test::TempDir game;
  test::TempDir home;

  std::vector<std::string> env(const DemoSite& s) const {
    return {"ZEV_PATCH_URL=" + s.urls["patch"].get<std::string>(),
            "ZEV_FEED_URL=" + s.urls["feed"].get<std::string>(),
            "ZEV_SITE_URL=" + s.urls["site"].get<std::string>(),
            "ZEV_GAME_DIR=" + game.path().string(),
            "ZEV_RUNNER=" + test::fake_client_program().string(),
            "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
            "DBUS_SESSION_BUS_ADDRESS",
            "DISPLAY"};
  }
  std::vector<json> run(const DemoSite& s, const std::vector<std::string>& args, test::RunResult* whole = nullptr) {
    std::vector<std::string> argv{ZEV_LAUNCHER_CMD_DEMO_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = test::run_program(argv, env(s));
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<json> out;
    for (const auto& line : r.out_lines()) out.push_back(json::parse(line));
    if (whole) *whole = r;
    return out;
  }
};

TEST(DemoSite, InstallsTheSampleGameShowsNewsAndTheNextRunOffersAnUpdate) {
  Demo d;
  {
    DemoSite s(d.game.path());
    EXPECT_EQ(s.urls["version"], "1.0.1");
    for (const char* key : {"patch", "feed", "site"})
      EXPECT_TRUE(s.urls[key].get<std::string>().starts_with("http://127.0.0.1:")) << s.urls;
    // The ping a fresh feed starts waits a while before it measures; the
    // driver need not stay for it.
    auto a = d.run(s, {"--linger", "1", "check", R"({"full":false})", "update", "{}", "feed", R"({"lang":"en"})"});
    ASSERT_EQ(a.size(), 3u);
    ASSERT_TRUE(a[0].contains("ok")) << a[0];
    EXPECT_EQ(a[0]["ok"]["state"], "install");
    ASSERT_TRUE(a[1].contains("ok")) << a[1];
    EXPECT_EQ(a[1]["ok"]["state"], "ready");
    EXPECT_EQ(a[1]["ok"]["localVersion"], "1.0.1");
    ASSERT_TRUE(a[2].contains("ok")) << a[2];
    EXPECT_EQ(a[2]["ok"]["stale"], false);
    EXPECT_FALSE(a[2]["ok"]["data"]["news"].empty());
    EXPECT_TRUE(fs::exists(d.game.path() / "system" / "Game.exe"));
  }
  // The next start serves the next version: an update, not a new install.
  DemoSite s(d.game.path());
  EXPECT_EQ(s.urls["version"], "1.0.2");
  auto a = d.run(s, {"check", R"({"full":false})", "update", "{}", "check", R"({"full":false})"});
  ASSERT_EQ(a.size(), 3u);
  ASSERT_TRUE(a[0].contains("ok")) << a[0];
  EXPECT_EQ(a[0]["ok"]["localVersion"], "1.0.1");
  EXPECT_GT(a[0]["ok"]["downloadBytes"].get<uint64_t>(), 0u) << a[0];
  EXPECT_LT(a[0]["ok"]["downloadBytes"].get<uint64_t>(), 1'000'000u) << a[0];
  ASSERT_TRUE(a[1].contains("ok")) << a[1];
  EXPECT_EQ(a[1]["ok"]["localVersion"], "1.0.2");
  EXPECT_EQ(a[2]["ok"]["state"], "ready") << a[2];
  EXPECT_TRUE(fs::exists(d.game.path() / "data" / "extra2.pak"));
}

TEST(DemoSite, ASavedAccountPlaysTheSampleClientIntoTheWorld) {
  Demo d;
  DemoSite s(d.game.path());
  json account{{"v",
                {{"apelido", "Demo"},
                 {"conta", "demo"},
                 {"senha", "demo-senha"},
                 {"perfil", "normal"},
                 {"reabrir", false},
                 {"principal", true}}}};
  test::RunResult whole;
  auto a =
      d.run(s, {"check", R"({"full":false})", "update", "{}", "conta_salvar", account.dump(), "contas_listar", "{}"});
  ASSERT_EQ(a.size(), 4u);
  ASSERT_TRUE(a[3].contains("ok")) << a[3];
  ASSERT_EQ(a[3]["ok"].size(), 1u) << a[3];
  std::string id = a[3]["ok"][0]["id"].get<std::string>();

  a = d.run(s,
            {"jogos_abrir", json{{"ids", {id}}, {"lang", "en"}, {"auto", false}}.dump(), "--wait-event",
             R"("estado":"jogo")", "jogos_painel", "{}"},
            &whole);
  // The client hangs in the world until it is closed: end it here.
  auto record = d.game.path() / ("fake-record-" + id + "-1.json");
  ASSERT_TRUE(fs::exists(record)) << whole.err;
  ::kill(static_cast<pid_t>(json::parse(test::read_file(record))["pid"].get<int>()), SIGKILL);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0]["ok"], 1) << a[0];
  EXPECT_NE(whole.err.find(R"("estado":"jogo")"), std::string::npos) << whole.err;
  EXPECT_NE(whole.err.find("Captain Demo"), std::string::npos) << whole.err;
}

}  // namespace
}  // namespace zev
