// The game's web service in small, on 127.0.0.1, for a demo run of the
// launcher built over the demo configuration (scripts/run): a signed sample
// game under /live/, the news feed at /api/launcher and the report
// endpoints under it. Signed with the demo key made in the build tree, the
// key that configuration trusts.
//
//   demo-site [--game-dir DIR] [--version N]
//
// It serves version N of the sample game; with --game-dir and no --version,
// the one after the version installed in DIR (1 when none is), so every run
// against the same folder offers an update. Prints one line
// {"patch":URL,"feed":URL,"site":URL,"version":TEXT} once it serves, then
// serves until SIGINT or SIGTERM.
//
// The sample client is a Windows program (it begins with "MZ"), so the demo
// runs it through a stand-in runner (ZEV_RUNNER), the fake game client,
// which follows the plan the game carries in fake-plan.txt.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include <pthread.h>

#include "core/helpers.hpp"
#include "patcher/cache.hpp"
#include "support/patch_site.hpp"
#include "support/signing.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Logs in, reaches the world, writes a performance log (for a lag report),
// shows a window and stays until it is closed (or ten minutes pass).
constexpr const char* kClientPlan =
    "status entrou\n"
    "sleep 1500\n"
    "status jogo|||Captain Demo|42|Port Valdren\n"
    "perf 2048\n"
    "window\n"
    "cap 600000\n"
    "hang\n";

zev::test::PatchTree sample_game(const zev::test::KeyPair& key, unsigned n) {
  zev::test::PatchTree tree(key);
  tree.version = "1.0." + std::to_string(n);
  tree.seq = n;
  tree.add("system/Game.exe", "MZ" + zev::test::sample_bytes(200'000, 1));
  tree.add("fake-plan.txt", kClientPlan);
  for (unsigned i = 0; i < 6; ++i) {
    // Version n changes the first n - 1 data files.
    unsigned seed = 10 + i + (i + 1 < n ? 100 * n : 0);
    tree.add("data/part" + std::to_string(i) + ".pak", zev::test::sample_bytes(300'000, seed));
  }
  tree.add("data/extra" + std::to_string(n) + ".pak", zev::test::sample_bytes(120'000, 500 + n));
  return tree;
}

// The version after the one installed in `root`.
unsigned next_version(const fs::path& root) {
  fs::path state = zev::launcher_dir(root) / zev::patcher::kStateFile;
  std::error_code ec;
  if (!fs::is_regular_file(state, ec)) return 1;
  auto st = zev::patcher::parse_local_state(zev::test::read_file(state));
  if (!st.installed || st.seq == 0) return st.seq > 0 ? static_cast<unsigned>(st.seq) : 1;
  return static_cast<unsigned>(st.seq + 1);
}

std::string feed_document(const std::string& site, uint16_t port, const std::string& version) {
  std::string p = std::to_string(port);
  return R"({"format":1,"generatedAt":"2026-12-31T12:00:00Z",)"
         R"("categories":[{"key":"update","label":"Update","color":"#19b5d8","tab":true},)"
         R"({"key":"event","label":"Event","color":"#e8b13a","tab":true}],)"
         R"("news":[{"slug":"demo-version","title":"Version )" +
         version +
         R"( is out","date":"2026-12-31","category":"update","pinned":true,"author":"Demo site",)"
         R"("summary":"This news, the game and its updates come from the demo site on 127.0.0.1.",)"
         R"("body":["# A demo of the launcher","Each start of the demo serves the next version of the sample game,",)"
         R"("so the next start offers an update.","- Install or update the game","- Save an account and play"],)"
         R"("url":")" +
         site +
         R"(/news/demo-version"},)"
         R"({"slug":"treasure-hunt","title":"Treasure hunt this weekend","date":"2026-12-29","category":"event",)"
         R"("pinned":false,"summary":"Torn maps fall from monsters all over the archipelago.",)"
         R"("body":["Bring the four pieces of the map to the port."],"url":")" +
         site +
         R"(/news/treasure-hunt"}],)"
         R"("events":[{"start":"20:00","end":"20:30","name":"Galleon boarding","description":"Defend the galleon.",)"
         R"("days":null}],)"
         R"("server":{"name":"Demo","timeZone":"UTC","timeZoneLabel":"UTC"},)"
         R"("status":{"online":true,"playersOnline":1,"playersLast24h":1,"peakToday":1},)"
         R"("links":{"site":")" +
         site +
         R"("},)"
         R"("rates":[{"label":"EXP","value":"1x"}],)"
         R"("ping":{"targets":[{"id":"vps","host":"127.0.0.1","port":)" +
         p + R"(}],"intervalHours":6}})";
}

void serve_reports(zev::test::TestSite& site) {
  using zev::test::Reply;
  zev::test::HeaderList json{{"Content-Type", "application/json"}};
  site.on("/api/launcher/ping", Reply::ok("{}", json));
  site.on("/api/launcher/lag", Reply::ok(R"({"relato":1})", json));
  site.on("/api/launcher/crash", Reply::ok(R"({"relato":1,"repetido":false})", json));
  site.on("/api/launcher/falha", Reply::ok("{}", json));
}

int usage() {
  std::fprintf(stderr, "usage: demo-site [--game-dir DIR] [--version N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> game_dir;
  unsigned version = 0;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return usage();
    if (std::strcmp(argv[i], "--game-dir") == 0) {
      game_dir = argv[i + 1];
    } else if (std::strcmp(argv[i], "--version") == 0) {
      version = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
      if (version == 0) return usage();
    } else {
      return usage();
    }
  }

  // Stop on a signal only when it is waited for, not in the middle of a send.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    if (version == 0) version = game_dir ? next_version(*game_dir) : 1;
    auto key = zev::test::KeyPair::load(ZEV_DEMO_KEY_PATH);
    auto tree = sample_game(key, version);
    zev::test::TempDir dir;
    tree.write(dir.path());
    zev::test::TestSite site;
    // Objects come in pieces with short pauses, so the progress can be watched.
    zev::test::serve_dir(site, dir.path(), "/live/", [](const std::string& path, zev::test::Reply& r) {
      if (path.find("/objects/") == std::string::npos) return;
      r.piece = 32 * 1024;
      r.pause = std::chrono::milliseconds(15);
    });
    site.on("/api/launcher", zev::test::Reply::ok(feed_document(site.base(), site.port(), tree.version),
                                                  {{"Content-Type", "application/json"}}));
    serve_reports(site);
    std::printf("{\"patch\":\"%s\",\"feed\":\"%s\",\"site\":\"%s\",\"version\":\"%s\"}\n", site.url("/live/").c_str(),
                site.url("/api/launcher").c_str(), site.base().c_str(), tree.version.c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop, &sig);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo-site: %s\n", e.what());
    return 1;
  }
  return 0;
}
