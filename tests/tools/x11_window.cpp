// Shows real X11 windows for the window tests, as a game client would.
//
//   x11-window WINDOW [WINDOW ...]
//
// WINDOW is WIDTHxHEIGHT followed by options, each after a comma:
//   pid=N          the _NET_WM_PID it claims (its own process id unless told)
//   transient      owned by the first window (WM_TRANSIENT_FOR)
//   unmapped       made but never shown
//   nodelete       does not take WM_DELETE_WINDOW
//   strut-top=N    a dock that reserves N pixels at the top of the screen,
//                  over the x range given by strut-x=START-END (whole width
//                  unless told)
// Once every shown window is mapped it prints each window id (decimal), one a
// line, then "ready". A window asked to close prints "delete ID" and goes;
// the program ends when no window is left.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

struct Shape {
  int width = 0, height = 0;
  long pid = static_cast<long>(getpid());
  bool transient = false, unmapped = false, nodelete = false;
  long strut_top = 0, strut_x0 = -1, strut_x1 = -1;
};

Shape parse(const std::string& text) {
  Shape s;
  std::size_t pos = 0;
  std::vector<std::string> parts;
  while (true) {
    std::size_t comma = text.find(',', pos);
    parts.push_back(text.substr(pos, comma - pos));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  std::sscanf(parts[0].c_str(), "%dx%d", &s.width, &s.height);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (p.rfind("pid=", 0) == 0)
      s.pid = std::atol(p.c_str() + 4);
    else if (p == "transient")
      s.transient = true;
    else if (p == "unmapped")
      s.unmapped = true;
    else if (p == "nodelete")
      s.nodelete = true;
    else if (p.rfind("strut-top=", 0) == 0)
      s.strut_top = std::atol(p.c_str() + 10);
    else if (p.rfind("strut-x=", 0) == 0)
      std::sscanf(p.c_str() + 8, "%ld-%ld", &s.strut_x0, &s.strut_x1);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  Window root = DefaultRootWindow(d);
  Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  Atom wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom wm_delete = XInternAtom(d, "WM_DELETE_WINDOW", False);
  Atom strut_partial = XInternAtom(d, "_NET_WM_STRUT_PARTIAL", False);
  Atom window_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  Atom type_dock = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DOCK", False);

  std::vector<Window> windows;
  std::set<Window> waiting, alive;
  for (int i = 1; i < argc; ++i) {
    Shape s = parse(argv[i]);
    Window w = XCreateSimpleWindow(d, root, 0, 0, s.width, s.height, 0, 0, 0xffffff);
    XSelectInput(d, w, StructureNotifyMask);
    XChangeProperty(d, w, net_wm_pid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&s.pid), 1);
    if (!s.nodelete) XSetWMProtocols(d, w, &wm_delete, 1);
    if (s.transient && !windows.empty()) XSetTransientForHint(d, w, windows.front());
    if (s.strut_top > 0) {
      int screen_w = DisplayWidth(d, DefaultScreen(d));
      long x0 = s.strut_x0 >= 0 ? s.strut_x0 : 0, x1 = s.strut_x1 >= 0 ? s.strut_x1 : screen_w - 1;
      long strut[12] = {0, 0, s.strut_top, 0, 0, 0, 0, 0, x0, x1, 0, 0};
      XChangeProperty(d, w, strut_partial, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(strut),
                      12);
      XChangeProperty(d, w, window_type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&type_dock), 1);
      XMoveWindow(d, w, static_cast<int>(x0), 0);
    }
    XStoreName(d, w, ("x11-window " + std::to_string(i)).c_str());
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = s.width;
    hints.min_height = hints.max_height = s.height;
    XSetWMNormalHints(d, w, &hints);
    if (!s.unmapped) {
      XMapWindow(d, w);
      waiting.insert(w);
    }
    windows.push_back(w);
    alive.insert(w);
  }
  XFlush(d);
  // A manager that is still starting may drop a map request: ask again
  // every half second until it maps the window.
  while (!waiting.empty()) {
    if (!XPending(d)) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      if (poll(&p, 1, 500) == 0) {
        for (Window w : waiting) XMapWindow(d, w);
        XFlush(d);
        continue;
      }
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify) waiting.erase(e.xmap.window);
  }
  for (Window w : windows) std::printf("%lu\n", static_cast<unsigned long>(w));
  std::printf("ready\n");
  std::fflush(stdout);

  while (!alive.empty()) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == ClientMessage && e.xclient.message_type == wm_protocols &&
        static_cast<Atom>(e.xclient.data.l[0]) == wm_delete) {
      std::printf("delete %lu\n", static_cast<unsigned long>(e.xclient.window));
      std::fflush(stdout);
      XDestroyWindow(d, e.xclient.window);
      alive.erase(e.xclient.window);
      XFlush(d);
    }
  }
  XCloseDisplay(d);
  return 0;
}
