// A stand-in for the game client that keeps its contract: the tests copy it
// to the installation's client path and the launcher starts it.
//
// At its start it records how it was started to <cwd>/fake-record-<JOGO>-<N>.json
// (N counts the starts of that account from 1): its process id, arguments,
// folder, the ZEV_* variables (ZEV_LOGIN only as "well formed: yes/no",
// never its value), its open descriptors and the wall time in ms.
//
// Then it runs the first plan found of <cwd>/fake-plan-<JOGO>-<N>.txt,
// <cwd>/fake-plan-<JOGO>.txt and <cwd>/fake-plan.txt, one step a line:
//   sleep MS            wait
//   status A|B|C...     write the status file user/launcher/jogo-<JOGO>.txt
//                       with the fields as lines ("status" alone: empty file)
//   crash TEXT          write log/crash.txt, log/exception.txt and a dump
//   perf BYTES          write log/desempenho.log of that size
//   window              open a visible X11 window when DISPLAY is set
//   exit N              end with code N
//   abort               end by SIGABRT
//   hang                wait until the cap (a close request ends it)
//   cap MS              the cap (120 s unless told)
// Without a plan it hangs. Whatever the plan, it ends by itself at the cap.
// A window asked to close (WM_DELETE_WINDOW) writes "saiu" and ends with 0.
#include <dirent.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"

// After our headers: Xlib defines macros such as Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string jogo_id() {
  const char* j = std::getenv("ZEV_JOGO");
  return j && *j ? j : "sem-jogo";
}

bool login_well_formed(const char* v) {
  if (!v) return false;
  std::string s(v);
  auto tab = s.find('\t');
  if (tab == std::string::npos || tab == 0 || tab > 32) return false;
  for (std::size_t i = 0; i < tab; ++i)
    if (s[i] < '!' || s[i] > '~') return false;
  std::string hash = s.substr(tab + 1);
  if (hash.size() != 64) return false;
  for (char c : hash)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  // Through a sibling: the launcher may read the file at any moment.
  auto tmp = p;
  tmp += ".part";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  fs::rename(tmp, p, ec);
}

int next_run(const fs::path& cwd, const std::string& id) {
  auto counter = cwd / ("fake-runs-" + id + ".txt");
  int n = 0;
  if (auto t = read_file(counter)) n = std::atoi(t->c_str());
  ++n;
  write_file(counter, std::to_string(n));
  return n;
}

void record(const fs::path& cwd, const std::string& id, int run, int argc, char** argv) {
  zev::json::Writer w;
  auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
  w.begin_object().field("pid", static_cast<long long>(getpid())).field("ms", static_cast<long long>(wall));
  w.key("args").begin_array();
  for (int i = 0; i < argc; ++i) w.value(zev::text::lossy_utf8(argv[i]));
  w.end_array().field("cwd", zev::text::lossy_utf8(cwd.string()));
  w.key("env").begin_object();
  std::map<std::string, std::string> zev;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    std::string name = entry.substr(0, eq);
    if (!name.starts_with("ZEV_")) continue;
    zev[name] = name == "ZEV_LOGIN"
                    ? std::string("well formed: ") + (login_well_formed(std::getenv("ZEV_LOGIN")) ? "yes" : "no")
                    : zev::text::lossy_utf8(entry.substr(eq + 1));
  }
  for (const auto& [k, v] : zev) w.field(k, v);
  w.end_object().key("fds").begin_array();
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
      w.value(static_cast<long long>(std::atoi(e->d_name)));
    }
    closedir(d);
  }
  w.end_array().end_object();
  write_file(cwd / ("fake-record-" + id + "-" + std::to_string(run) + ".json"), w.str());
}

struct FakeWindow {
  Display* display = nullptr;
  ::Window window = 0;
  Atom delete_atom = 0;
};

FakeWindow open_window() {
  FakeWindow w;
  if (!std::getenv("DISPLAY")) return w;
  w.display = XOpenDisplay(nullptr);
  if (!w.display) return w;
  int screen = DefaultScreen(w.display);
  w.window = XCreateSimpleWindow(w.display, RootWindow(w.display, screen), 0, 0, 640, 480, 0,
                                 BlackPixel(w.display, screen), WhitePixel(w.display, screen));
  long pid = getpid();
  Atom net_pid = XInternAtom(w.display, "_NET_WM_PID", False);
  XChangeProperty(w.display, w.window, net_pid, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  XStoreName(w.display, w.window, ("fake client " + jogo_id()).c_str());
  w.delete_atom = XInternAtom(w.display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(w.display, w.window, &w.delete_atom, 1);
  XMapWindow(w.display, w.window);
  XFlush(w.display);
  return w;
}

fs::path status_file(const fs::path& cwd) { return cwd / "user" / "launcher" / ("jogo-" + jogo_id() + ".txt"); }

// Waits until `until`, ending the program when its window is asked to close.
void wait_until(Clock::time_point until, FakeWindow& w, const fs::path& cwd) {
  while (Clock::now() < until) {
    while (w.display && XPending(w.display) > 0) {
      XEvent ev;
      XNextEvent(w.display, &ev);
      if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == w.delete_atom) {
        write_file(status_file(cwd), "saiu\n");
        std::exit(0);
      }
    }
    auto left = until - Clock::now();
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(20)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  std::string id = jogo_id();
  int run = next_run(cwd, id);
  record(cwd, id, run, argc, argv);

  std::optional<std::string> plan;
  for (auto name : {"fake-plan-" + id + "-" + std::to_string(run) + ".txt", "fake-plan-" + id + ".txt",
                    std::string("fake-plan.txt")})
    if ((plan = read_file(cwd / name))) break;
  if (!plan) plan = "hang\n";

  auto start = Clock::now();
  auto cap = start + std::chrono::seconds(120);
  FakeWindow win;
  std::istringstream lines(*plan);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto sp = line.find(' ');
    std::string cmd = line.substr(0, sp);
    std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (cmd == "sleep") {
      wait_until(std::min(cap, Clock::now() + std::chrono::milliseconds(std::atoll(arg.c_str()))), win, cwd);
    } else if (cmd == "status") {
      std::string body = arg;
      for (auto& c : body)
        if (c == '|') c = '\n';
      write_file(status_file(cwd), body.empty() ? body : body + "\n");
    } else if (cmd == "crash") {
      write_file(cwd / "log" / "crash.txt", arg + "\n");
      write_file(cwd / "log" / "exception.txt", "exception: " + arg + "\n");
      write_file(cwd / "log" / "crash-0001.dmp", "dump of " + arg);
    } else if (cmd == "perf") {
      write_file(cwd / "log" / "desempenho.log", std::string(std::atoi(arg.c_str()), 'p'));
    } else if (cmd == "window") {
      win = open_window();
    } else if (cmd == "exit") {
      return std::atoi(arg.c_str());
    } else if (cmd == "abort") {
      std::signal(SIGABRT, SIG_DFL);
      std::abort();
    } else if (cmd == "hang") {
      wait_until(cap, win, cwd);
      return 0;
    } else if (cmd == "cap") {
      cap = start + std::chrono::milliseconds(std::atoll(arg.c_str()));
    }
  }
  wait_until(cap, win, cwd);
  return 0;
}
