// The real window under a private X server with a window manager: the
// program as shipped (opened hidden, shown by its page, 1200 x 720 without
// decorations, raised by a second start, closed from the page), and the
// same program over the tests' own page, whose script drives the channel
// from inside the window.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/helpers.hpp"
#include "shell/context.hpp"
#include "shell/embedded.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_site.hpp"
#include "support/x_display.hpp"

namespace zev::pages {
const shell::PageFiles& zev_page_test();
}

namespace zev::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kTitle(kWindowTitle);

std::vector<std::string> launcher_env(const test::XDisplay& x, const fs::path& root, const test::TestSite& site) {
  auto env = x.session_env();
  env.push_back("ZEV_GAME_DIR=" + root.string());
  env.push_back("ZEV_PATCH_URL=" + site.url("/patch/"));
  env.push_back("ZEV_FEED_URL=" + site.url("/feed/"));
  env.push_back("ZEV_SITE_URL=" + site.url("/site/"));
  env.push_back("ZEV_NO_SELF_UPDATE=1");
  env.push_back("ZEV_DEVTOOLS_PORT");
  env.push_back("LANGUAGE=pt_BR:en");
  return env;
}

// The next "ZEVTEST" console line of `kind` that the page printed.
std::optional<json> page_line(test::ChildProcess& p, std::string_view kind, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = p.out_line(left);
    if (!line) return std::nullopt;
    auto at = line->find("ZEVTEST ");
    if (at == std::string::npos) continue;
    auto j = json::parse(line->substr(at + 8), nullptr, false);
    if (!j.is_discarded() && j.value("kind", "") == kind) return j;
  }
}

TEST(Window, ThePageDrivesTheChannelFromInsideTheWindow) {
  test::XDisplay x;
  test::TestSite site;
  test::TempDir root;
  test::ChildProcess p({ZEV_LAUNCHER_PROBE_PATH}, launcher_env(x, root.path(), site));

  auto r = page_line(p, "result", 90s);
  ASSERT_TRUE(r) << "the page printed no result";
  // The page has run all of that, and still nothing is mapped.
  auto before = x.windows(kTitle);
  EXPECT_EQ(before.size(), 1u);
  for (const auto& w : before) EXPECT_FALSE(w.viewable);

  ASSERT_FALSE(r->contains("exception")) << (*r)["exception"];
  EXPECT_EQ((*r)["bridge"]["label"], "main");
  EXPECT_EQ((*r)["bridge"]["keys"], json::parse(R"(["invoke","label","listen","unlisten","window"])"));

  auto& info = (*r)["info"]["value"];
  EXPECT_EQ(info["version"], std::string(kVersion));
  EXPECT_EQ(info["siteUrl"], site.url("/site/"));
  // Refusals of the channel are plain texts, failures of a command records.
  EXPECT_EQ((*r)["unknown"]["error"], "command no_such_command not found");
  EXPECT_EQ((*r)["otherCase"]["error"], "command Info not found");
  ASSERT_TRUE((*r)["badArgs"]["error"].is_string()) << (*r)["badArgs"];
  EXPECT_NE((*r)["badArgs"]["error"].get<std::string>().find("missing required key url"), std::string::npos);

  // An event from a task thread reaches the listener, before that task's answer.
  EXPECT_EQ((*r)["progress"]["phase"], "manifest") << (*r)["progress"];
  EXPECT_TRUE((*r)["eventBeforeAnswer"]) << (*r)["order"];
  EXPECT_TRUE((*r)["check"].contains("value") || (*r)["check"]["error"].is_object()) << (*r)["check"];
  EXPECT_EQ((*r)["order"].back(), "answer");

  EXPECT_EQ((*r)["burst"]["answered"], 1000);
  EXPECT_TRUE((*r)["burst"]["inOrder"]);

  // Nothing leaves the page for the web.
  EXPECT_EQ((*r)["fetchOut"].get<std::string>().rfind("blocked", 0), 0u) << (*r)["fetchOut"];
  EXPECT_EQ(site.count("/site/fetched"), 0u);
  EXPECT_EQ(site.count("/site/navigated"), 0u);
  EXPECT_EQ(site.count("/site/popup"), 0u);
  EXPECT_TRUE((*r)["popup"]);
  EXPECT_EQ((*r)["location"], std::string(kStartUri));
  EXPECT_EQ((*r)["afterNavigation"]["value"]["version"], std::string(kVersion));

  // The policy as served, with the hash of the bundle as served.
  const PageFiles& page = pages::zev_page_test();
  EXPECT_EQ((*r)["policy"], content_security_policy(page.script_hash));
  EXPECT_EQ((*r)["bundleHash"], std::string(page.script_hash));
  EXPECT_EQ((*r)["pageType"], "text/html; charset=utf-8");
  EXPECT_EQ((*r)["bundleType"], "text/javascript; charset=utf-8");
  EXPECT_EQ((*r)["types"]["/assets/probe.css"], "text/css; charset=utf-8");
  EXPECT_EQ((*r)["types"]["/assets/img/dot.png"], "image/png");
  EXPECT_EQ((*r)["types"]["/assets/fonts/sample.woff2"], "font/woff2");
  EXPECT_EQ((*r)["types"]["/icons/icon.svg"], "image/svg+xml");
  EXPECT_EQ((*r)["missing"], 404);
  EXPECT_FALSE((*r)["inlineRan"]);

  // A frame of another origin is never loaded; one of our own sees the
  // handler but neither the bridge nor its secret, and is refused.
  EXPECT_EQ(site.count("/site/frame"), 0u);
  auto& frame = (*r)["frame"];
  ASSERT_FALSE(frame.contains("timeout")) << frame;
  EXPECT_EQ(frame["origin"], std::string(kOrigin));
  EXPECT_EQ(frame["bridgeHere"], "undefined") << frame;
  if (frame["handlerVisible"]) {
    for (const char* k : {"direct", "directguess"}) {
      std::string said = frame[k].get<std::string>();
      EXPECT_NE(said.find("not allowed"), std::string::npos) << said;
      EXPECT_EQ(said.find("version"), std::string::npos) << said;
    }
  }

  EXPECT_EQ((*r)["badOp"]["error"], "window operation setTitle not allowed");
  EXPECT_TRUE((*r)["badSize"]["error"].is_string());
  EXPECT_EQ((*r)["toggle"]["value"], "ignored");
  EXPECT_EQ((*r)["language"], "pt-BR");
  EXPECT_TRUE((*r)["stored"].is_null());

  // The page fits the window, centres and shows it, then closes it.
  ASSERT_TRUE(page_line(p, "shown", 20s));
  auto shown = x.wait_viewable(kTitle, 10s);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->width, 1000);
  EXPECT_EQ(shown->height, 600);
  EXPECT_TRUE(shown->fixed_size);
  EXPECT_EQ(shown->x, 300);
  EXPECT_EQ(shown->y, 200);
  EXPECT_EQ(p.wait(30s), 0);

  // The page's storage outlives the run.
  test::ChildProcess again({ZEV_LAUNCHER_PROBE_PATH}, launcher_env(x, root.path(), site));
  auto r2 = page_line(again, "result", 90s);
  ASSERT_TRUE(r2);
  EXPECT_EQ((*r2)["stored"], "1");
  EXPECT_EQ(again.wait(30s), 0);
}

TEST(Window, AStorageFolderThatCannotBeMadeOnlyLosesWhatThePageStores) {
  test::XDisplay x;
  test::TestSite site;
  test::TempDir root;
  // A file where the launcher's folders belong.
  test::write_file(root.path() / "user", "");
  test::ChildProcess p({ZEV_LAUNCHER_PATH}, launcher_env(x, root.path(), site));
  bool told = false;
  while (auto line = p.err_line(30s)) {
    if (line->find("the page's storage is not kept") != std::string::npos) told = true;
    if (line->find("the window is open") != std::string::npos) break;
  }
  EXPECT_TRUE(told);
  EXPECT_TRUE(x.wait_viewable(kTitle, 60s));
}

TEST(Window, WithoutADisplayTheStartStopsWithAMessage) {
  test::TempDir root, run;
  chmod(run.path().c_str(), 0700);
  test::ChildProcess p({ZEV_LAUNCHER_PATH}, {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=" + run.path().string(),
                                             "ZEV_GAME_DIR=" + root.path().string()});
  EXPECT_EQ(p.wait(30s), 1);
  auto line = p.err_line();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->rfind("erro ao abrir a janela principal: ", 0), 0u) << *line;
}

// The engine's page process started by `parent`.
std::optional<pid_t> page_process(pid_t parent) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Other tests' processes come and go meanwhile: one that ended is skipped.
    std::ifstream in(e.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string comm = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && comm.rfind("WebKitWebProces", 0) == 0) return std::stoi(name);
  }
  return std::nullopt;
}

TEST(Window, APageWhoseProcessDiesIsLoadedAgain) {
  test::XDisplay x;
  test::TestSite site;
  test::TempDir root;
  test::ChildProcess p({ZEV_LAUNCHER_PROBE_PATH}, launcher_env(x, root.path(), site));
  ASSERT_TRUE(page_line(p, "result", 90s));
  auto page = page_process(p.pid());
  ASSERT_TRUE(page);
  ::kill(*page, SIGKILL);
  // The page runs again from the start, shows the window and closes it.
  auto again = page_line(p, "result", 90s);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["info"]["value"]["version"], std::string(kVersion));
  ASSERT_TRUE(page_line(p, "shown", 20s));
  EXPECT_TRUE(x.wait_viewable(kTitle, 10s));
  EXPECT_EQ(p.wait(30s), 0);
}

bool near(const uint8_t* px, int r, int g, int b) {
  return std::abs(px[0] - r) <= 2 && std::abs(px[1] - g) <= 2 && std::abs(px[2] - b) <= 2;
}

TEST(Window, TheProgramShowsOneUndecoratedWindowThatASecondStartRaises) {
  test::XDisplay x;
  test::TestSite site;
  test::TempDir root;
  auto env = launcher_env(x, root.path(), site);
  test::ChildProcess first({ZEV_LAUNCHER_PATH}, env);

  auto w = x.wait_viewable(kTitle, 60s);
  ASSERT_TRUE(w) << "no window was shown";
  // The manager may still be placing it.
  for (int i = 0; i < 100 && (w->x != 200 || w->y != 140); ++i) {
    std::this_thread::sleep_for(50ms);
    w = x.wait_viewable(kTitle, 1s);
    ASSERT_TRUE(w);
  }
  EXPECT_EQ(x.windows(kTitle).size(), 1u);
  EXPECT_EQ(w->width, 1200);
  EXPECT_EQ(w->height, 720);
  EXPECT_TRUE(w->undecorated);
  EXPECT_TRUE(w->fixed_size);
  EXPECT_FALSE(w->maximizable);
  // No border or title bar of the manager's around it, centred on the screen.
  EXPECT_EQ(w->frame_width, 1200);
  EXPECT_EQ(w->frame_height, 720);
  EXPECT_EQ(w->x, 200);
  EXPECT_EQ(w->y, 140);

  // The page has drawn once its title bar is no longer the bare background;
  // kept as a picture. Whichever page the program carries, its title bar
  // spans the top and ends in the close button.
  std::vector<uint8_t> shot;
  auto at = [&](int px, int py) { return shot.data() + (static_cast<std::size_t>(py) * w->width + px) * 3; };
  auto bar_drawn = [&] {
    if (shot.size() != 1200u * 720 * 3) return false;
    for (int px = 0; px < 1200; px += 10)
      if (!near(at(px, 20), 7, 26, 48)) return true;
    return false;
  };
  auto deadline = std::chrono::steady_clock::now() + 40s;
  do {
    std::this_thread::sleep_for(100ms);
    shot = x.capture(*w);
  } while (!bar_drawn() && std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(shot.size(), 1200u * 720 * 3);
  test::XDisplay::write_png(test::test_output_dir() / "window.png", shot, w->width, w->height);
  EXPECT_TRUE(bar_drawn()) << "the page drew nothing";

  // The title bar moves the window; a double click on it neither maximises
  // nor resizes it.
  auto lands_at = [&](int wx, int wy) {
    return [&x, wx, wy] {
      auto now = x.wait_viewable(kTitle, 100ms);
      return now && now->x == wx && now->y == wy;
    };
  };
  x.drag(w->x + 30, w->y + 29, w->x + 180, w->y + 109, lands_at(350, 220));
  std::optional<test::XWindowInfo> moved;
  for (int i = 0; i < 100; ++i) {
    moved = x.wait_viewable(kTitle, 1s);
    if (moved && moved->x == 350 && moved->y == 220) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->x, 350);
  EXPECT_EQ(moved->y, 220);
  x.click(moved->x + 30, moved->y + 29, true);
  // A later drag, away from where the double click was, shows the window
  // has handled that click: input is taken in order.
  x.drag(moved->x + 90, moved->y + 29, moved->x + 100, moved->y + 39, lands_at(360, 230));
  std::optional<test::XWindowInfo> still;
  for (int i = 0; i < 100; ++i) {
    still = x.wait_viewable(kTitle, 1s);
    if (still && still->x == 360 && still->y == 230) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(still);
  EXPECT_EQ(still->width, 1200);
  EXPECT_EQ(still->height, 720);
  EXPECT_EQ(still->x, 360);
  EXPECT_EQ(still->y, 230);

  // Minimised, then started again: the second start ends with 0 and the
  // window comes back to the front.
  x.iconify(w->id);
  ASSERT_TRUE(x.wait_not_viewable(kTitle, 10s));
  test::ChildProcess second({ZEV_LAUNCHER_PATH}, env);
  EXPECT_EQ(second.wait(30s), 0);
  auto back = x.wait_viewable(kTitle, 10s);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->id, w->id);
  for (int i = 0; i < 100 && x.active_window() != w->id; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(x.active_window(), w->id);

  // The page's close button ends the launcher with 0.
  x.click(back->x + 1174, back->y + 29);
  EXPECT_EQ(first.wait(30s), 0);

  // The engine kept its files in the launcher's own folder, closed to others,
  // and nothing in the desktop's folders.
  fs::path data = launcher_dir(root.path()) / "webview";
  struct stat st {};
  ASSERT_EQ(stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string home = env[1].substr(5);
  for (const char* sub : {"data/webkitgtk", "cache/webkitgtk", "data/zev-launcher", "cache/zev-launcher"})
    EXPECT_FALSE(fs::exists(fs::path(home) / sub)) << sub;
}

// A news feed whose texts are one unbroken word each.
// Whether a 1200 x 720 capture shows the events card with a document: its
// "Agenda" action (drawn only with one) and the gold start time of a first
// row. The card's empty states ("…", no event today) have neither.
bool events_card_drawn(const std::vector<uint8_t>& shot) {
  if (shot.size() != 1200u * 720 * 3) return false;
  auto count = [&](int x0, int y0, int x1, int y1, auto&& pick) {
    int n = 0;
    for (int py = y0; py < y1; ++py)
      for (int px = x0; px < x1; ++px) {
        const uint8_t* q = shot.data() + (static_cast<std::size_t>(py) * 1200 + px) * 3;
        n += pick(q[0], q[1], q[2]) ? 1 : 0;
      }
    return n;
  };
  int agenda = count(1100, 460, 1170, 515, [](int r, int g, int b) { return std::min({r, g, b}) > 180; });
  int gold = count(770, 495, 830, 565, [](int r, int, int b) { return r > 100 && r > b + 40; });
  return agenda > 30 && gold > 50;
}

std::string long_feed() {
  std::string word = "Abordagem_ao_Galeao_Real_de_Porto_Valdren_com_a_Frota_dos_Corsarios_Rubros";
  json item = {{"slug", "a"},
               {"title", word + word},
               {"date", "2026-12-30"},
               {"category", "c"},
               {"categoryLabel", word},
               {"categoryColor", "#19b5d8"},
               {"pinned", true},
               {"summary", word + word},
               {"body", json::array({word})},
               {"url", "https://site.example/a"}};
  json second = item;
  second["slug"] = "b";
  second["pinned"] = false;
  json doc = {
      {"format", 1},
      {"country", "ES"},
      {"news", json::array({item, second})},
      {"categories", json::array({{{"key", "c"}, {"label", word}, {"color", "#19b5d8"}, {"tab", true}}})},
      {"events",
       json::array(
           {{{"start", "00:00"}, {"end", "23:59"}, {"name", word + word}, {"description", word}, {"days", nullptr}}})},
      {"server", {{"timeZone", "UTC"}, {"timeZoneLabel", word}}},
      {"status", {{"online", true}, {"playersOnline", 1234}}},
      {"links",
       {{"site", "https://site.example/"},
        {"ranking", "https://site.example/r"},
        {"shop", "https://site.example/s"},
        {"discord", "https://discord.example/x"}}}};
  return doc.dump();
}

// A manifest the server garbled fails the check with a long heading, in
// Spanish, under a long game folder and beside a feed of unbroken words: the
// page stays inside its window, so its close button, at the window's top
// right, still ends it.
TEST(Window, ALongErrorKeepsThePageInsideTheWindow) {
  test::XDisplay x;
  test::TestSite site;
  test::TempDir root;
  site.on("/patch/manifest.zev", test::Reply::ok("ZEV1\nxx\n"));
  site.on("/feed/", test::Reply::ok(long_feed(), {{"Content-Type", "application/json"}}));
  fs::path game = root.path();
  for (int i = 0; i < 6; ++i) game /= "Jogos e Aventuras de Marinheiro";
  auto env = launcher_env(x, game, site);
  for (auto& e : env)
    if (e.starts_with("LANGUAGE=")) e = "LANGUAGE=es";
  test::ChildProcess p({ZEV_LAUNCHER_PATH}, env);

  auto w = x.wait_viewable(kTitle, 60s);
  ASSERT_TRUE(w) << "no window was shown";
  ASSERT_TRUE(site.wait_for_answers(1, 60s));
  // The bar's red alert icon shows once the error is drawn.
  std::vector<uint8_t> shot;
  auto pixel = [&](int px, int py) { return shot.data() + (static_cast<std::size_t>(py) * 1200 + px) * 3; };
  // the featured news banner is dark on the parchment panel
  auto news = [&] { return shot.size() == 1200u * 720 * 3 && pixel(200, 200)[0] < 120; };
  auto red = [&] {
    if (!news()) return false;
    for (int py = 625; py < 655; ++py)
      for (int px = 20; px < 50; ++px) {
        const uint8_t* c = pixel(px, py);
        if (c[0] > 200 && c[1] < 110 && c[2] < 110) return true;
      }
    return false;
  };
  auto deadline = std::chrono::steady_clock::now() + 40s;
  // The frame in which the feed arrives may still hold the card's old paint.
  do {
    std::this_thread::sleep_for(100ms);
    shot = x.capture(*w);
  } while (!(red() && events_card_drawn(shot)) && std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(shot.size(), 1200u * 720 * 3);
  test::XDisplay::write_png(test::test_output_dir() / "window-long-error.png", shot, w->width, w->height);
  ASSERT_TRUE(news()) << "the news were not drawn";
  ASSERT_TRUE(red()) << "the bar shows no error";
  EXPECT_TRUE(events_card_drawn(shot)) << "the events card does not show the feed";
  auto now = x.wait_viewable(kTitle, 1s);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->width, 1200);
  EXPECT_EQ(now->height, 720);

  x.click(now->x + 1174, now->y + 29);
  EXPECT_EQ(p.wait(30s), 0);
}

// A feed shaped like the site's: events on every day and on some weekdays,
// in the server's zone `zone`.
std::string events_feed(const std::string& zone) {
  json item = {{"slug", "temporada"},
               {"title", "Temporada das Marés começou"},
               {"date", "2026-12-30"},
               {"category", "evento"},
               {"categoryLabel", "Evento"},
               {"categoryColor", "#e8b13a"},
               {"pinned", true},
               {"summary", "Novos mares."},
               {"body", json::array({"Zarpe."})},
               {"url", "https://site.example/noticias/temporada"}};
  json doc = {
      {"format", 1},
      {"locale", "pt-BR"},
      {"generatedAt", "2026-12-31T12:00:00.000Z"},
      {"country", "BR"},
      {"news", json::array({item})},
      {"categories", json::array({{{"key", "evento"}, {"label", "Evento"}, {"color", "#e8b13a"}, {"tab", true}}})},
      {"events",
       json::array({{{"start", "00:00"},
                     {"end", "23:59"},
                     {"name", "Abordagem ao Galeão"},
                     {"description", "Defenda o galeão real."},
                     {"days", nullptr}},
                    {{"start", "20:40"}, {"end", "21:10"}, {"name", "Guerra dos Portos"}, {"days", {0, 3, 5}}},
                    {{"start", "22:00"}, {"end", "23:00"}, {"name", "Maré de Ouro"}, {"days", {6}}}})},
      {"server", {{"name", "Valdren"}, {"timeZone", zone}, {"timeZoneLabel", "SRV"}}},
      {"status",
       {{"online", true}, {"playersOnline", 1843}, {"peakToday", 2311}, {"checkedAt", "2026-12-31T12:00:00Z"}}},
      {"links", {{"site", "https://site.example/"}, {"discord", "https://discord.example/x"}}},
      {"ping", {{"targets", json::array()}, {"intervalHours", 6}}}};
  return doc.dump();
}

// The events card draws the held document, in the server's zone and in
// another zone on the player's side: its "Agenda" action (only with a
// document) and the gold start of its first row. A card that failed to draw
// would stay on its empty "…" state.
TEST(Window, TheEventsCardShowsTheFeedWhateverTheZones) {
  struct Case {
    std::string server, player;
  };
  for (const Case& c : {Case{"UTC", "UTC"}, Case{"UTC", "America/Sao_Paulo"}, Case{"Asia/Tokyo", "Etc/UTC"}}) {
    SCOPED_TRACE("server " + c.server + ", player " + c.player);
    test::XDisplay x;
    test::TestSite site;
    test::TempDir root;
    site.on("/patch/manifest.zev", test::Reply::ok("ZEV1\nxx\n"));
    site.on("/feed/", test::Reply::ok(events_feed(c.server), {{"Content-Type", "application/json"}}));
    auto env = launcher_env(x, root.path(), site);
    env.push_back("TZ=" + c.player);
    test::ChildProcess p({ZEV_LAUNCHER_PATH}, env);

    auto w = x.wait_viewable(kTitle, 60s);
    ASSERT_TRUE(w) << "no window was shown";
    std::vector<uint8_t> shot;
    auto drawn = [&] { return events_card_drawn(shot); };
    // A capture can catch the frame in which the feed arrives, before the
    // engine has repainted the card's blurred layer: wait for the card.
    auto deadline = std::chrono::steady_clock::now() + 40s;
    do {
      std::this_thread::sleep_for(100ms);
      shot = x.capture(*w);
    } while (!drawn() && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(shot.size(), 1200u * 720 * 3);
    std::string name = "window-events-" + c.server + "-" + c.player + ".png";
    std::replace(name.begin(), name.end(), '/', '_');
    test::XDisplay::write_png(test::test_output_dir() / name, shot, w->width, w->height);
    ASSERT_TRUE(drawn()) << "the events card does not show the feed";
    // and it keeps showing it through the clock's next ticks
    auto hold = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < hold) {
      std::this_thread::sleep_for(250ms);
      shot = x.capture(*w);
      ASSERT_TRUE(drawn()) << "the events card lost the feed";
    }

    // the page centres its window once shown: close it where it is now
    auto now = x.wait_viewable(kTitle, 1s);
    ASSERT_TRUE(now);
    x.click(now->x + 1174, now->y + 29);
    EXPECT_EQ(p.wait(30s), 0);
  }
}

// A loopback port that nothing uses right now.
uint16_t free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// What a plain GET of "/" on a loopback port answers; nothing when refused.
std::optional<std::string> get_root(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return std::nullopt;
  }
  std::string req = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!write(fd, req.data(), req.size());
  std::string got;
  char buf[4096];
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return got;
}

TEST(Window, TheInspectorListensOnTheLoopbackOnlyAndOnlyWhenAskedFor) {
  test::XDisplay x;
  test::TestSite site;
  test::TempDir root;
  uint16_t port = free_port(), inherited = free_port();
  auto base = launcher_env(x, root.path(), site);
  // Settings inherited from the desktop for the engine's own servers are
  // never followed.
  base.push_back("WEBKIT_INSPECTOR_SERVER=0.0.0.0:" + std::to_string(inherited));
  base.push_back("WEBKIT_INSPECTOR_HTTP_SERVER=0.0.0.0:" + std::to_string(inherited));
  auto asked = base;
  asked.push_back("ZEV_DEVTOOLS_PORT=+0" + std::to_string(port));  // a plus and leading zeros are allowed
  test::ChildProcess p({ZEV_LAUNCHER_PATH}, asked);
  ASSERT_TRUE(x.wait_viewable(kTitle, 60s));
  auto answer = get_root(port);
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->find("inspector"), std::string::npos) << answer->substr(0, 200);
  EXPECT_FALSE(get_root(inherited));
  // The inspector has no login: its opening is announced.
  const std::string warning = "warning: the inspector is open on 127.0.0.1:" + std::to_string(port);
  auto warned = [&](test::ChildProcess& c) {
    while (auto line = c.err_line(5s))
      if (line->find(warning) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(warned(p));
  p.kill(SIGTERM);
  p.wait(20s);
  ASSERT_TRUE(x.wait_not_viewable(kTitle, 10s));

  // Without the setting nothing listens, and nothing is announced.
  test::ChildProcess q({ZEV_LAUNCHER_PATH}, base);
  ASSERT_TRUE(x.wait_viewable(kTitle, 60s));
  EXPECT_FALSE(get_root(port));
  EXPECT_FALSE(get_root(inherited));
  q.kill(SIGTERM);
  q.wait(20s);
  EXPECT_FALSE(warned(q));
}

}  // namespace
}  // namespace zev::shell
