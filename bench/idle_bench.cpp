// The page at rest: the processor time of the launcher and all its engine
// processes over a stretch of N seconds (20 unless told) in each state a
// player leaves it in — the main screen, each dialog open, the window shown
// but not focused, minimised — beside a blank WebKitGTK window measured in
// the same run. Offline (every address is a closed port on 127.0.0.1),
// under a private X server with openbox and software rendering. Also times
// a typed character and a dialog's content from the pixels on the screen.
//
//   idle_bench [--seconds N] [--main-only] [--launcher PATH]
//
// --main-only measures the blank window and the main screen alone (to weigh
// one effect of the page against another). --launcher runs another build of
// the launcher (a copy kept beside this one), to compare two back to back.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const char* kTitle = "ZEV Valdren Online";

// ---- processor time of a process and its descendants ----

struct ProcStat {
  pid_t ppid = 0;
  std::string comm;
  unsigned long long ticks = 0;  // user + system
};

std::map<pid_t, ProcStat> read_procs() {
  std::map<pid_t, ProcStat> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(f, line)) continue;
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    ProcStat s;
    s.comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    std::vector<std::string> f3;
    while (rest >> field) f3.push_back(field);
    // After the name: state(0) ppid(1) ... utime(11) stime(12).
    if (f3.size() < 13) continue;
    s.ppid = static_cast<pid_t>(std::stol(f3[1]));
    s.ticks = std::stoull(f3[11]) + std::stoull(f3[12]);
    out[static_cast<pid_t>(pid)] = s;
  }
  closedir(d);
  return out;
}

// The tree under `root` (itself included): ticks by process id.
std::map<pid_t, ProcStat> tree_of(pid_t root) {
  auto all = read_procs();
  std::map<pid_t, ProcStat> out;
  for (auto& [pid, s] : all) {
    pid_t p = pid;
    for (int depth = 0; depth < 64 && p > 1; ++depth) {
      if (p == root) {
        out[pid] = s;
        break;
      }
      auto it = all.find(p);
      if (it == all.end()) break;
      p = it->second.ppid;
    }
  }
  return out;
}

struct Usage {
  double total = 0;  // % of one core
  double own = 0;    // of that, the launcher's own process (GTK, the view)
  double web = 0;    // and the engine's web processes
};

// Processor use of the tree over `seconds`, as % of one core.
Usage measure_cpu(pid_t root, int seconds) {
  auto before = tree_of(root);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  auto after = tree_of(root);
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  Usage u;
  for (auto& [pid, s] : after) {
    auto it = before.find(pid);
    unsigned long long was = it == before.end() ? 0 : it->second.ticks;
    double pct = 100.0 * static_cast<double>(s.ticks - std::min(was, s.ticks)) / hz / wall;
    u.total += pct;
    if (pid == root) u.own += pct;
    // The kernel keeps 15 characters of the name: "WebKitWebProces".
    if (s.comm.rfind("WebKitWebProc", 0) == 0) u.web += pct;
  }
  return u;
}

std::string loadavg() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// ---- the screen, through a connection of our own ----

struct Rect {
  int x, y, w, h;
};

class Pixels {
 public:
  explicit Pixels(const std::string& name) : dpy_(XOpenDisplay(name.c_str())) {
    if (!dpy_) throw std::runtime_error("no X connection to " + name);
  }
  ~Pixels() {
    if (other_) XDestroyWindow(dpy_, other_);
    XCloseDisplay(dpy_);
  }
  Pixels(const Pixels&) = delete;
  Pixels& operator=(const Pixels&) = delete;

  // The window's pixels in `r` (window coordinates), 0xRRGGBB each.
  std::vector<uint32_t> grab(unsigned long window, Rect r) {
    std::vector<uint32_t> px;
    XImage* img =
        XGetImage(dpy_, window, r.x, r.y, static_cast<unsigned>(r.w), static_cast<unsigned>(r.h), AllPlanes, ZPixmap);
    if (!img) return px;
    px.reserve(static_cast<std::size_t>(r.w) * r.h);
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x) px.push_back(static_cast<uint32_t>(XGetPixel(img, x, y) & 0xffffff));
    XDestroyImage(img);
    return px;
  }

  void key(KeySym sym) {
    KeyCode code = XKeysymToKeycode(dpy_, sym);
    XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
    XFlush(dpy_);
  }

  // Maps a small window of our own in the corner, away from the launcher,
  // and gives it the focus.
  void focus_other() {
    if (!other_) {
      other_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 120, 80, 0, 0, 0x404040);
      XStoreName(dpy_, other_, "idle bench focus");
      XMapRaised(dpy_, other_);
      XSync(dpy_, False);
    }
    activate(other_);
  }

  void activate(unsigned long w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager: the manager obeys
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(dpy_, False);
  }

  void drop_other() {
    if (!other_) return;
    XDestroyWindow(dpy_, other_);
    other_ = 0;
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
  Window other_ = 0;
};

// Mean difference per channel (0-255) of two grabs of the same rectangle.
double difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size() || a.empty()) return 255;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (int shift : {0, 8, 16})
      sum += std::abs(static_cast<int>((a[i] >> shift) & 0xff) - static_cast<int>((b[i] >> shift) & 0xff));
  return sum / (3.0 * static_cast<double>(a.size()));
}

// Time from a key press to the first change of the field's pixels.
std::optional<double> typed_latency(Pixels& s, unsigned long window, Rect field, KeySym sym) {
  auto before = s.grab(window, field);
  auto t0 = Clock::now();
  s.key(sym);
  while (Clock::now() - t0 < 3s) {
    if (difference(s.grab(window, field), before) > 0.05)
      return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  return std::nullopt;
}

// The start-up check has answered (offline): the big button is enabled, its
// gold no longer greyed. Until then the page may not even have drawn.
bool wait_ready(Pixels& s, unsigned long window, std::chrono::seconds bound) {
  const Rect button{940, 636, 210, 8};  // a band of the big button above its label
  auto deadline = Clock::now() + bound;
  while (Clock::now() < deadline) {
    auto px = s.grab(window, button);
    double warm = 0;
    for (auto p : px) warm += static_cast<double>((p >> 16) & 0xff) - static_cast<double>(p & 0xff);
    if (!px.empty() && warm / static_cast<double>(px.size()) > 90) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

struct Shown {
  double drawn = -1;    // most of the way to how it ends
  double settled = -1;  // no longer changes
  bool opened = false;
};

// After a click that opens a dialog: when its middle is drawn. The frames of
// 2.5 s are kept and judged against the last one.
Shown dialog_time(zev::test::XDisplay& x, Pixels& s, const zev::test::XWindowInfo& w, int cx, int cy, Rect body) {
  auto before = s.grab(w.id, body);
  std::vector<std::pair<double, std::vector<uint32_t>>> frames;
  auto t0 = Clock::now();
  x.click(w.x + cx, w.y + cy);
  // click() waits 100 ms for the pointer to arrive before it presses.
  auto pressed = t0 + 100ms;
  while (Clock::now() - t0 < 2600ms)
    frames.emplace_back(std::chrono::duration<double, std::milli>(Clock::now() - pressed).count(), s.grab(w.id, body));
  Shown out;
  const auto& last = frames.back().second;
  double full = difference(before, last);
  out.opened = full > 4;
  if (!out.opened) return out;
  for (auto& [t, f] : frames)
    if (difference(f, last) < full * 0.25) {
      out.drawn = t;
      break;
    }
  for (auto it = frames.rbegin(); it != frames.rend(); ++it)
    if (difference(it->second, last) > 0.5) {
      out.settled = it->first;
      break;
    }
  if (out.settled < 0) out.settled = out.drawn;
  return out;
}

// ---- the programs ----

struct Launcher {
  std::unique_ptr<zev::test::ChildProcess> process;
  zev::test::XWindowInfo window;
};

std::vector<std::string> launcher_env(zev::test::XDisplay& x, const std::filesystem::path& root) {
  auto env = x.session_env();
  env.push_back("ZEV_GAME_DIR=" + root.string());
  // Port 9 (discard) is closed on the loopback address: every request fails at once.
  env.push_back("ZEV_PATCH_URL=http://127.0.0.1:9/");
  env.push_back("ZEV_FEED_URL=http://127.0.0.1:9/");
  env.push_back("ZEV_SITE_URL=http://127.0.0.1:9/");
  env.push_back("ZEV_NO_SELF_UPDATE=1");
  env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
  env.push_back("LANG=pt_BR.UTF-8");
  env.push_back("LANGUAGE=pt_BR");
  return env;
}

std::optional<Launcher> start(zev::test::XDisplay& x, const std::vector<std::string>& argv,
                              const std::vector<std::string>& env, const std::string& title) {
  Launcher l;
  l.process = std::make_unique<zev::test::ChildProcess>(argv, env);
  auto w = x.wait_viewable(title, 60s);
  if (!w) return std::nullopt;
  l.window = *w;
  return l;
}

// The launcher started, its start-up check ended and its panels risen
// (their rise is 0.5 s); none, said so, when its window never showed.
std::optional<Launcher> start_settled(zev::test::XDisplay& x, Pixels& screen, const std::string& launcher,
                                      const std::vector<std::string>& env) {
  auto l = start(x, {launcher}, env, kTitle);
  if (!l) {
    std::printf("the launcher did not show its window\n");
    return std::nullopt;
  }
  if (!wait_ready(screen, l->window.id, 90s)) std::printf("(the start-up check did not end within 90 s)\n");
  std::this_thread::sleep_for(2s);
  return l;
}

void stop(Launcher& l) {
  l.process->kill(SIGTERM);
  if (!l.process->wait(10s)) {
    l.process->kill(SIGKILL);
    l.process->wait(10s);
  }
}

void shot(zev::test::XDisplay& x, const zev::test::XWindowInfo& w, const std::string& name) {
  auto rgb = x.capture(w);
  if (!rgb.empty())
    zev::test::XDisplay::write_png(zev::test::test_output_dir() / ("idle_bench-" + name + ".png"), rgb, w.width,
                                   w.height);
}

struct Row {
  std::string state;
  Usage usage;
  double goal;
};

// The page's own points (window coordinates of its fixed 1200 x 720 design).
constexpr int kSettingsX = 1080, kSettingsY = 29;   // title bar: settings
constexpr int kLagX = 840, kLagY = 690;             // bottom bar: "Estou com lag"
constexpr int kLoginX = 1041, kLoginY = 161;        // login card: the login field
constexpr int kAccountsX = 1112, kAccountsY = 189;  // account card: the link to the accounts dialog
const Rect kDialogBody{420, 250, 360, 220};
const Rect kLoginField{960, 148, 170, 26};

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20;
  bool main_only = false;
  std::string launcher = ZEV_LAUNCHER_PATH;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::max(1, std::atoi(argv[++i]));
    if (a == "--main-only") main_only = true;
    if (a == "--launcher" && i + 1 < argc) launcher = argv[++i];
  }

  zev::test::XDisplay x;
  Pixels screen(x.name());
  // No blinking caret: a typed character is then the only change in its field.
  {
    auto env = x.session_env();
    std::string home;
    for (auto& e : env)
      if (e.rfind("XDG_CONFIG_HOME=", 0) == 0) home = e.substr(16);
    std::filesystem::create_directories(std::filesystem::path(home) / "gtk-3.0");
    std::ofstream(std::filesystem::path(home) / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-cursor-blink=false\n";
  }
  std::vector<Row> rows;
  std::printf("load at start: %s (uptime load averages)\n", loadavg().c_str());
  std::fflush(stdout);

  // The baseline: a blank WebKitGTK window, shown and focused.
  {
    auto env = x.session_env();
    env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    auto blank = start(x, {ZEV_BLANK_WINDOW_PATH}, env, "blank window");
    if (!blank) {
      std::printf("the blank window did not show\n");
      return 1;
    }
    std::this_thread::sleep_for(2s);
    rows.push_back({"blank WebKitGTK window", measure_cpu(blank->process->pid(), seconds), -1});
    stop(*blank);
  }

  std::vector<double> typed;
  Shown settings_shown, lag_shown, accounts_shown;

  // The launcher without saved accounts: the login card on the main screen.
  {
    zev::test::TempDir root;
    auto env = launcher_env(x, root.path());
    auto l = start_settled(x, screen, launcher, env);
    if (!l) return 1;
    auto& w = l->window;
    shot(x, w, "main");
    rows.push_back({"main screen", measure_cpu(l->process->pid(), seconds), 5});
    if (main_only) {
      stop(*l);
      goto report;
    }

    x.click(w.x + kLoginX, w.y + kLoginY);
    std::this_thread::sleep_for(500ms);
    for (KeySym k : {XK_a, XK_b, XK_c, XK_d, XK_e, XK_f, XK_g, XK_h, XK_i, XK_j}) {
      if (auto ms = typed_latency(screen, w.id, kLoginField, k)) typed.push_back(*ms);
      std::this_thread::sleep_for(150ms);
    }
    shot(x, w, "typed");
    rows.push_back({"main screen, login field focused", measure_cpu(l->process->pid(), seconds), 5});
    // Leave the field, so Escape below reaches the dialogs.
    x.click(w.x + 600, w.y + 620);

    settings_shown = dialog_time(x, screen, w, kSettingsX, kSettingsY, kDialogBody);
    shot(x, w, "settings");
    rows.push_back({"settings dialog", measure_cpu(l->process->pid(), seconds), 5});
    screen.key(XK_Escape);
    std::this_thread::sleep_for(1s);

    lag_shown = dialog_time(x, screen, w, kLagX, kLagY, kDialogBody);
    shot(x, w, "lag");
    rows.push_back({"lag dialog", measure_cpu(l->process->pid(), seconds), 5});
    screen.key(XK_Escape);
    std::this_thread::sleep_for(1s);

    screen.focus_other();
    if (!zev::test::eventually([&] { return x.active_window() != w.id; }, 5s))
      std::printf("(the other window did not take the focus)\n");
    std::this_thread::sleep_for(1s);
    rows.push_back({"window shown, not focused", measure_cpu(l->process->pid(), seconds), 1});
    screen.drop_other();

    x.iconify(w.id);
    std::this_thread::sleep_for(1s);
    rows.push_back({"window minimised", measure_cpu(l->process->pid(), seconds), 1});
    stop(*l);
  }

  // The launcher with one saved account: the accounts dialog.
  {
    zev::test::TempDir root;
    auto env = launcher_env(x, root.path());
    auto saved = zev::test::run_program(
        {ZEV_LAUNCHER_CMD_PATH, "conta_salvar",
         R"({"v":{"id":null,"apelido":"Bench","conta":"bench","senha":"segredo","perfil":"","reabrir":false,"principal":true}})"},
        env);
    if (saved.status != 0) std::printf("(the account was not saved: %s)\n", saved.out.c_str());
    auto l = start_settled(x, screen, launcher, env);
    if (!l) return 1;
    auto& w = l->window;
    shot(x, w, "main-account");
    accounts_shown = dialog_time(x, screen, w, kAccountsX, kAccountsY, kDialogBody);
    shot(x, w, "accounts");
    rows.push_back({"accounts dialog", measure_cpu(l->process->pid(), seconds), 5});
    stop(*l);
  }

  // The login field again under the desktop's default caret, which blinks.
  // The rows above turn blinking off, so that a typed character is the only
  // change in its field; with it off the engine costs more at rest, for
  // reasons of its own, so both are shown.
  {
    zev::test::TempDir root, config;
    auto env = launcher_env(x, root.path());
    for (auto& e : env)
      if (e.rfind("XDG_CONFIG_HOME=", 0) == 0) e = "XDG_CONFIG_HOME=" + config.path().string();
    auto l = start_settled(x, screen, launcher, env);
    if (!l) return 1;
    auto& w = l->window;
    x.click(w.x + kLoginX, w.y + kLoginY);
    std::this_thread::sleep_for(500ms);
    rows.push_back({"login field focused, blinking", measure_cpu(l->process->pid(), seconds), 5});
    stop(*l);
  }

report:
  std::printf("\nprocessor use over %d s, %% of one core (launcher with its engine processes):\n", seconds);
  double base = rows.front().usage.total;
  for (auto& r : rows) {
    if (r.goal < 0) {
      std::printf("  %-34s %6.1f %%\n", r.state.c_str(), r.usage.total);
      continue;
    }
    // The blank window is close to 0 when idle: a ratio to it says little,
    // the difference says what the page adds.
    std::printf("  %-34s %6.1f %% (launcher %5.1f, web %5.1f), blank + %.1f; goal at most %.0f %%: %s\n",
                r.state.c_str(), r.usage.total, r.usage.own, r.usage.web, r.usage.total - base, r.goal,
                r.usage.total <= r.goal ? "met" : "missed");
  }
  if (!typed.empty()) {
    std::sort(typed.begin(), typed.end());
    std::printf("typed character drawn (%zu keys): median %.0f ms, worst %.0f ms; goal at most 50 ms: %s\n",
                typed.size(), typed[typed.size() / 2], typed.back(), typed.back() <= 50 ? "met" : "missed");
  } else {
    std::printf("typed character: not seen on the screen\n");
  }
  for (auto [name, s] : {std::pair{"settings", settings_shown}, {"lag", lag_shown}, {"accounts", accounts_shown}}) {
    if (!s.opened) {
      std::printf("%s dialog: did not open\n", name);
      continue;
    }
    std::printf("%s dialog drawn %.0f ms after the click (settled %.0f ms); goal at most 300 ms: %s\n", name, s.drawn,
                s.settled, s.drawn <= 300 ? "met" : "missed");
  }
  std::printf("load at end: %s\n", loadavg().c_str());
  return 0;
}
