/*
 * Starts Xvfb, optionally a Xephyr inside it and an openbox on top, and lets a test ask the
 * resulting X server about windows directly. The constructor brings these up in dependency order,
 * moving display_ to the innermost server before it opens the one Xlib connection, x_, that the
 * queries share. Readiness is found by polling through eventually(), mostly on root window
 * properties read by root_cardinals(). WindowProcess adds a client process on that display and
 * holds the test back until the manager lists its windows. Failures during start-up are thrown as
 * runtime_error.
 */
#include "support/x_server.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace zev::test {

namespace {

Display* dpy(void* x) { return static_cast<Display*>(x); }

// Looks in these three folders in order and ignores PATH; the first existing entry wins.
std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::filesystem::path p = std::filesystem::path(dir) / name;
    if (std::filesystem::exists(p)) return p.string();
  }
  throw std::runtime_error(name + " is not installed (scripts/setup installs it)");
}

// Xlib's default handler ends the process on an error such as BadWindow. With this one, a query
// about a window that has already gone just reports failure to its caller.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

// The condition is tested before the clock, so it runs at least once even with a zero timeout. The
// call can overrun the timeout by one sleep plus the time `ready` itself takes.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

XServer::XServer(Options o) {
  // -displayfd picks a free display and tells its number once it listens.
  std::string screen = std::to_string(o.width) + "x" + std::to_string(o.height) + "x24";
  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{find_program("Xvfb"), "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"},
      std::vector<std::string>{"DISPLAY"});
  auto number = server_->out_line(std::chrono::seconds(30));
  if (!number || number->empty()) throw std::runtime_error("Xvfb did not start");
  // A printed number of 7 gives the display name ":7".
  display_ = ":" + *number;
  if (!o.xinerama_screens.empty()) {
    std::vector<std::string> argv{find_program("Xephyr"), "-displayfd", "1", "+xinerama", "-nolisten", "tcp"};
    // Sizes "1920x1080" and "1280x1024" become -screen 1920x1080 -screen 1280x1024, one head each.
    for (const auto& size : o.xinerama_screens) argv.insert(argv.end(), {"-screen", size});
    // display_ still names the Xvfb here, which makes Xephyr its client; it must not change until
    // the inner server has reported its number.
    nested_ = std::make_unique<ChildProcess>(argv, std::vector<std::string>{display_env()});
    auto inner = nested_->out_line(std::chrono::seconds(30));
    if (!inner || inner->empty()) throw std::runtime_error("Xephyr did not start");
    display_ = ":" + *inner;
  }
  x_ = XOpenDisplay(display_.c_str());
  if (!x_) throw std::runtime_error("cannot connect to " + display_);
  XSetErrorHandler(ignore_errors);
  // Set before openbox starts, so the manager finds the final layout from the beginning.
  if (!o.monitors.empty()) set_monitors(o.monitors);

  if (o.manager) {
    std::filesystem::create_directories(home_.path() / "config");
    manager_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{find_program("openbox"), "--sm-disable"},
        std::vector<std::string>{display_env(), "HOME=" + home_.path().string(),
                                 "XDG_CONFIG_HOME=" + (home_.path() / "config").string(),
                                 "XDG_CACHE_HOME=" + (home_.path() / "cache").string(), "SESSION_MANAGER"});
    bool up = eventually([&] { return !root_cardinals("_NET_SUPPORTING_WM_CHECK").empty(); }, std::chrono::seconds(30));
    if (!up || !manager_ready()) throw std::runtime_error("openbox did not start");
  }
}

// Clients go before the servers they are connected to. Closing x_ after its server had died would
// be a fatal I/O error in Xlib, which exits the whole test process. home_ is destroyed after this
// body, so it outlives the manager that uses it.
XServer::~XServer() {
  manager_.reset();
  if (x_) XCloseDisplay(dpy(x_));
  nested_.reset();
  server_.reset();
}

// openbox names itself before it manages windows, and a window mapped in
// between stays unmanaged: the manager is ready once it lists a window of
// ours. A new probe every 100 ms, each kept until the end, so a manager that
// is merely slow still counts.
bool XServer::manager_ready() {
  Display* d = dpy(x_);
  std::vector<Window> probes;
  auto listed = [&] {
    auto list = root_cardinals("_NET_CLIENT_LIST");
    return std::ranges::any_of(
        probes, [&](Window p) { return std::find(list.begin(), list.end(), static_cast<uint32_t>(p)) != list.end(); });
  };
  bool ready = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ready && std::chrono::steady_clock::now() < deadline) {
    Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(d, probe);
    // Pushes the map request through to the server before polling starts.
    XSync(d, False);
    probes.push_back(probe);
    // Checks all probes so far, not just the newest, so an early one that is listed late also ends
    // the loop.
    ready = eventually(listed, std::chrono::milliseconds(100));
  }
  for (Window p : probes) XDestroyWindow(d, p);
  XSync(d, False);
  return ready;
}

void XServer::use() const { ::setenv("DISPLAY", display_.c_str(), 1); }

void XServer::set_monitors(const std::vector<TestMonitor>& monitors) {
  Display* d = dpy(x_);
  Window root = DefaultRootWindow(d);
  // The first monitor takes the server's one output, so the automatic
  // monitor of that output goes away; the others have none.
  XRRScreenResources* res = XRRGetScreenResources(d, root);
  // Stays 0 when the server reports no output; the first monitor is then created without one, like
  // the others.
  RROutput output = res && res->noutput > 0 ? res->outputs[0] : 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    int n = i == 0 && output ? 1 : 0;
    // The outputs array is sized by n here, so outputs[0] may be written only when n is 1.
    XRRMonitorInfo* m = XRRAllocateMonitor(d, n);
    m->name = XInternAtom(d, ("TEST-" + std::to_string(i)).c_str(), False);
    m->primary = monitors[i].primary;
    m->automatic = False;
    m->x = monitors[i].area.x;
    m->y = monitors[i].area.y;
    m->width = monitors[i].area.width;
    m->height = monitors[i].area.height;
    // Physical size in millimetres at 4 pixels per mm, about 102 dpi: 1920 pixels become 480 mm.
    m->mwidth = m->width / 4;
    m->mheight = m->height / 4;
    if (n) m->outputs[0] = output;
    XRRSetMonitor(d, root, m);
    XRRFreeMonitors(m);
  }
  if (res) XRRFreeScreenResources(res);
  XSync(d, False);
}

std::optional<platform::Rect> XServer::geometry(platform::WindowId w) {
  Display* d = dpy(x_);
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, static_cast<Window>(w), &a)) return std::nullopt;
  // The x and y in the attributes are relative to the parent, which is the frame once a manager
  // has reparented the window. Translating the window's own origin to the root gives screen
  // coordinates: a client at 1,20 inside a frame at 100,50 yields 101,70.
  int x = 0, y = 0;
  Window child;
  if (!XTranslateCoordinates(d, static_cast<Window>(w), DefaultRootWindow(d), 0, 0, &x, &y, &child))
    return std::nullopt;
  return platform::Rect{x, y, a.width, a.height};
}

std::optional<platform::FrameExtents> XServer::extents(platform::WindowId w) {
  Display* d = dpy(x_);
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::optional<platform::FrameExtents> out;
  if (XGetWindowProperty(d, static_cast<Window>(w), XInternAtom(d, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                         XA_CARDINAL, &actual, &format, &n, &after, &data) == Success &&
      data && n == 4) {
    // Xlib returns format 32 items as an array of long, 8 bytes each on 64-bit Linux, so reading
    // them as 32-bit integers would give wrong values. The order is left, right, top, bottom.
    auto* v = reinterpret_cast<long*>(data);
    out = platform::FrameExtents{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
                                 static_cast<int32_t>(v[3])};
  }
  if (data) XFree(data);
  return out;
}

bool XServer::manages(const std::vector<platform::WindowId>& windows) const {
  if (!manager_) return true;
  auto list = root_cardinals("_NET_CLIENT_LIST");
  for (platform::WindowId w : windows) {
    XWindowAttributes a;
    // Windows that are gone or unmapped are skipped, as the manager need not list them.
    if (!XGetWindowAttributes(dpy(x_), static_cast<Window>(w), &a) || a.map_state == IsUnmapped) continue;
    if (std::find(list.begin(), list.end(), static_cast<uint32_t>(w)) == list.end()) return false;
  }
  return true;
}

// Reads at most 1024 items of whatever type, so window lists work as well as cardinals. A missing
// property and an empty one both give an empty vector.
std::vector<uint32_t> XServer::root_cardinals(const char* property) const {
  Display* d = dpy(x_);
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::vector<uint32_t> out;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, property, False), 0, 1024, False, AnyPropertyType,
                         &actual, &format, &n, &after, &data) == Success &&
      data && format == 32) {
    auto* v = reinterpret_cast<long*>(data);
    for (unsigned long i = 0; i < n; ++i) out.push_back(static_cast<uint32_t>(v[i]));
  }
  if (data) XFree(data);
  return out;
}

std::optional<platform::WindowId> XServer::active_window() {
  auto v = root_cardinals("_NET_ACTIVE_WINDOW");
  // A value of 0 (None) means that no window is active.
  if (v.empty() || v[0] == 0) return std::nullopt;
  return v[0];
}

void XServer::iconify(platform::WindowId w) {
  Display* d = dpy(x_);
  // This only sends a request to the root window; a manager has to act on it. If none does, the
  // wait below runs for its default 10 seconds and throws.
  XIconifyWindow(d, static_cast<Window>(w), DefaultScreen(d));
  XSync(d, False);
  // openbox marks the window iconic first and unmaps it only after its
  // animation; a map request in between does nothing and the window then
  // goes. Minimised means both.
  bool hidden = eventually([&] {
    XWindowAttributes a;
    return is_iconic(w) && XGetWindowAttributes(d, static_cast<Window>(w), &a) && a.map_state == IsUnmapped;
  });
  if (!hidden) throw std::runtime_error("the window manager did not minimise the window");
}

bool XServer::is_iconic(platform::WindowId w) {
  Display* d = dpy(x_);
  // WM_STATE is both the name and the type of the property, hence the one atom in both places. A
  // window without it counts as not iconic.
  Atom state = XInternAtom(d, "WM_STATE", False);
  Atom actual;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  bool iconic = false;
  if (XGetWindowProperty(d, static_cast<Window>(w), state, 0, 2, False, state, &actual, &format, &n, &after, &data) ==
          Success &&
      data && n >= 1)
    iconic = reinterpret_cast<long*>(data)[0] == IconicState;
  if (data) XFree(data);
  return iconic;
}

WindowProcess::WindowProcess(const XServer& x, const std::vector<std::string>& shapes) {
  std::vector<std::string> argv{ZEV_X11_WINDOW_PATH};
  argv.insert(argv.end(), shapes.begin(), shapes.end());
  process = std::make_unique<ChildProcess>(argv, std::vector<std::string>{x.display_env()});
  // The client prints one window id per line, then "ready". The 20 seconds apply to each line, not
  // to the whole exchange.
  for (;;) {
    auto line = process->out_line(std::chrono::seconds(20));
    if (!line) throw std::runtime_error("x11-window did not show its windows");
    if (*line == "ready") break;
    windows.push_back(std::stoull(*line));
  }
  if (!eventually([&] { return x.manages(windows); }, std::chrono::seconds(20)))
    throw std::runtime_error("the window manager did not take on the windows of x11-window");
}

}  // namespace zev::test
