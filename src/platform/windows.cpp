#include "platform/windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace zev::platform {

namespace {

// Xlib reports a failed request (a window that went away meanwhile) through
// one process-wide handler, whose default ends the program. Ours counts the
// errors of the connection this thread uses and hands every other display's
// errors to whoever was there before, such as the GUI toolkit.
thread_local Display* t_display = nullptr;
thread_local int t_errors = 0;
std::mutex g_handler_mutex;
XErrorHandler g_previous = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
  if (d == t_display) {
    ++t_errors;
    return 0;
  }
  return g_previous ? g_previous(d, e) : 0;
}

void install_error_handler() {
  std::lock_guard l(g_handler_mutex);
  // Again on every connection: a toolkit that restores "its" old handler
  // after an error trap may have dropped ours.
  XErrorHandler current = XSetErrorHandler(on_x_error);
  if (current != on_x_error) g_previous = current;
}

constexpr long kSourcePager = 2;  // EWMH: the request comes from a pager or tool
constexpr long kIconicState = 3;  // ICCCM WM_STATE

Rect intersect(const Rect& a, const Rect& b) {
  int32_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int32_t x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  if (x1 <= x0 || y1 <= y0) return Rect{};
  return Rect{x0, y0, x1 - x0, y1 - y0};
}

bool overlaps(const Rect& a, const Rect& b) { return intersect(a, b).width > 0; }

class X11Connection final : public WindowConnection {
 public:
  explicit X11Connection(Display* d) : d_(d), root_(DefaultRootWindow(d)) {
    previous_display_ = t_display;
    previous_errors_ = t_errors;
    t_display = d_;
    t_errors = 0;
    atoms();
    detect_manager();
    int event = 0, error = 0, major = 0, minor = 0;
    xres_ = XResQueryExtension(d_, &event, &error) && XResQueryVersion(d_, &major, &minor) &&
            (major > 1 || (major == 1 && minor >= 2));
    randr_ = XRRQueryExtension(d_, &event, &error) && XRRQueryVersion(d_, &major, &minor) &&
             (major > 1 || (major == 1 && minor >= 5));
  }
  ~X11Connection() override {
    XCloseDisplay(d_);
    t_display = previous_display_;
    t_errors = previous_errors_;
  }

  std::vector<Monitor> monitors() override {
    std::vector<Monitor> out;
    if (randr_) {
      int n = 0;
      XRRMonitorInfo* list = XRRGetMonitors(d_, root_, True, &n);
      for (int i = 0; list && i < n; ++i) {
        Rect area{list[i].x, list[i].y, list[i].width, list[i].height};
        if (area.width > 0 && area.height > 0) out.push_back(Monitor{area, area, list[i].primary != 0});
      }
      if (list) XRRFreeMonitors(list);
    }
    // A Xinerama desktop (a nested or older server, some drivers) shows its
    // heads there while RandR sees one screen over all of them.
    if (auto heads = xinerama_heads(); heads.size() > out.size()) {
      for (Monitor& h : heads)
        h.primary = std::ranges::any_of(out, [&](const Monitor& m) { return m.primary && m.area == h.area; });
      out = std::move(heads);
    }
    if (out.empty()) {
      // A server without monitor information is one screen.
      int s = DefaultScreen(d_);
      Rect area{0, 0, DisplayWidth(d_, s), DisplayHeight(d_, s)};
      out.push_back(Monitor{area, area, true});
    }
    apply_work_area(out);
    return out;
  }

  std::vector<Monitor> xinerama_heads() {
    std::vector<Monitor> out;
    int event = 0, error = 0;
    if (!XineramaQueryExtension(d_, &event, &error) || !XineramaIsActive(d_)) return out;
    int n = 0;
    XineramaScreenInfo* heads = XineramaQueryScreens(d_, &n);
    for (int i = 0; heads && i < n; ++i) {
      Rect area{heads[i].x_org, heads[i].y_org, heads[i].width, heads[i].height};
      // Mirrored outputs are one head each: the same area counts once.
      if (area.width > 0 && area.height > 0 &&
          std::ranges::none_of(out, [&](const Monitor& m) { return m.area == area; }))
        out.push_back(Monitor{area, area, false});
    }
    if (heads) XFree(heads);
    return out;
  }

  std::vector<WindowId> client_windows(uint32_t pid) override {
    std::vector<WindowId> out;
    // Without the server's word on who made a window, nothing is ours.
    if (!xres_) return out;
    for (Window w : candidates()) {
      XWindowAttributes a;
      if (!attributes(w, a) || a.override_redirect || a.c_class == InputOnly) continue;
      bool shown = a.map_state == IsViewable || wm_state(w) == kIconicState;
      if (!shown || has_owner(w)) continue;
      if (creator_pid(w) != static_cast<long>(pid)) continue;
      out.push_back(w);
    }
    return out;
  }

  std::optional<Rect> window_rect(WindowId id) override {
    Window w = static_cast<Window>(id);
    XWindowAttributes a;
    if (!attributes(w, a)) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    t_errors = 0;
    if (!XTranslateCoordinates(d_, w, root_, 0, 0, &x, &y, &child) || failed()) return std::nullopt;
    return Rect{x, y, a.width, a.height};
  }

  std::optional<FrameExtents> frame_extents(WindowId id) override {
    auto v = cardinals(static_cast<Window>(id), net_frame_extents_, XA_CARDINAL);
    if (!v || v->size() < 4) return std::nullopt;
    auto at = [&](std::size_t i) { return static_cast<int32_t>((*v)[i]); };
    return FrameExtents{at(0), at(1), at(2), at(3)};
  }

  bool is_minimized(WindowId id) override {
    Window w = static_cast<Window>(id);
    if (wm_state(w) == kIconicState) return true;
    auto states = cardinals(w, net_wm_state_, XA_ATOM);
    return states && std::ranges::find(*states, net_wm_state_hidden_) != states->end();
  }

  bool restore(WindowId id) override {
    // A minimised window comes back when it is mapped again.
    t_errors = 0;
    XMapWindow(d_, static_cast<Window>(id));
    return !failed();
  }

  bool move(WindowId id, int32_t x, int32_t y) override {
    Window w = static_cast<Window>(id);
    if (!exists(w)) return false;
    t_errors = 0;
    if (supports(net_moveresize_window_)) {
      // Static gravity: the coordinates are those of the window itself, not of
      // its frame; only x and y are given.
      long flags = StaticGravity | (1L << 8) | (1L << 9) | (kSourcePager << 12);
      send_to_root(w, net_moveresize_window_, {flags, x, y, 0, 0});
    } else {
      XMoveWindow(d_, w, x, y);
    }
    return !failed();
  }

  bool raise(WindowId id) override {
    Window w = static_cast<Window>(id);
    if (!exists(w)) return false;
    t_errors = 0;
    if (supports(net_restack_window_))
      send_to_root(w, net_restack_window_, {kSourcePager, 0, Above, 0, 0});
    else
      XRaiseWindow(d_, w);
    return !failed();
  }

  bool activate(WindowId id) override {
    Window w = static_cast<Window>(id);
    if (!exists(w)) return false;
    t_errors = 0;
    if (supports(net_active_window_)) {
      send_to_root(w, net_active_window_, {kSourcePager, CurrentTime, 0, 0, 0});
    } else {
      XRaiseWindow(d_, w);
      XSetInputFocus(d_, w, RevertToParent, CurrentTime);
    }
    return !failed();
  }

  bool close(WindowId id) override {
    Window w = static_cast<Window>(id);
    // Only a window that says it takes the request gets it; any other way
    // to end it would kill the whole client.
    Atom* protocols = nullptr;
    int n = 0;
    t_errors = 0;
    bool takes = false;
    if (XGetWMProtocols(d_, w, &protocols, &n)) {
      takes = std::find(protocols, protocols + n, wm_delete_window_) != protocols + n;
      XFree(protocols);
    }
    if (failed() || !takes) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = wm_protocols_;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(wm_delete_window_);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &e);
    return !failed();
  }

 private:
  Atom atom(const char* name) { return XInternAtom(d_, name, False); }

  void atoms() {
    net_supported_ = atom("_NET_SUPPORTED");
    net_supporting_wm_check_ = atom("_NET_SUPPORTING_WM_CHECK");
    net_client_list_ = atom("_NET_CLIENT_LIST");
    net_workarea_ = atom("_NET_WORKAREA");
    net_current_desktop_ = atom("_NET_CURRENT_DESKTOP");
    net_frame_extents_ = atom("_NET_FRAME_EXTENTS");
    net_wm_state_ = atom("_NET_WM_STATE");
    net_wm_state_hidden_ = atom("_NET_WM_STATE_HIDDEN");
    net_moveresize_window_ = atom("_NET_MOVERESIZE_WINDOW");
    net_restack_window_ = atom("_NET_RESTACK_WINDOW");
    net_active_window_ = atom("_NET_ACTIVE_WINDOW");
    net_wm_strut_ = atom("_NET_WM_STRUT");
    net_wm_strut_partial_ = atom("_NET_WM_STRUT_PARTIAL");
    wm_state_ = atom("WM_STATE");
    wm_protocols_ = atom("WM_PROTOCOLS");
    wm_delete_window_ = atom("WM_DELETE_WINDOW");
  }

  // A manager runs when the check window it names exists and names itself.
  void detect_manager() {
    auto check = cardinals(root_, net_supporting_wm_check_, XA_WINDOW);
    if (!check || check->empty()) return;
    Window w = static_cast<Window>((*check)[0]);
    auto self = cardinals(w, net_supporting_wm_check_, XA_WINDOW);
    if (!self || self->empty() || (*self)[0] != w) return;
    manager_ = true;
    if (auto s = cardinals(root_, net_supported_, XA_ATOM)) supported_ = std::move(*s);
  }

  bool supports(Atom a) const { return manager_ && std::ranges::find(supported_, a) != supported_.end(); }

  // Errors of the requests sent since t_errors was cleared.
  bool failed() {
    XSync(d_, False);
    return t_errors > 0;
  }

  // Requests to the manager name the window only as data: a window that is
  // gone would not fail them.
  bool exists(Window w) {
    XWindowAttributes a;
    return attributes(w, a);
  }

  bool attributes(Window w, XWindowAttributes& a) {
    t_errors = 0;
    return XGetWindowAttributes(d_, w, &a) && !failed();
  }

  // A format-32 property as its values; nothing when it is missing, of
  // another type, or the window is gone.
  std::optional<std::vector<unsigned long>> cardinals(Window w, Atom prop, Atom type) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    t_errors = 0;
    int rc = XGetWindowProperty(d_, w, prop, 0, 1 << 16, False, type, &actual, &format, &n, &after, &data);
    bool bad = failed() || rc != Success;
    std::optional<std::vector<unsigned long>> out;
    if (!bad && data && actual == type && format == 32) {
      // Xlib hands format-32 values over as longs.
      auto* values = reinterpret_cast<unsigned long*>(data);
      out.emplace(values, values + n);
    }
    if (data) XFree(data);
    return out;
  }

  long wm_state(Window w) {
    auto v = cardinals(w, wm_state_, wm_state_);
    return v && !v->empty() ? static_cast<long>((*v)[0]) : -1;
  }

  bool has_owner(Window w) {
    Window owner = 0;
    t_errors = 0;
    bool set = XGetTransientForHint(d_, w, &owner) != 0;
    return !failed() && set;
  }

  // The process of the X client that made the window, as the server knows
  // it from the connection; -1 when it cannot tell.
  long creator_pid(Window w) {
    XResClientIdSpec query{w, XRES_CLIENT_ID_PID_MASK};
    long n = 0;
    XResClientIdValue* ids = nullptr;
    t_errors = 0;
    int rc = XResQueryClientIds(d_, 1, &query, &n, &ids);
    long pid = -1;
    if (!failed() && rc == Success) {
      for (long i = 0; i < n; ++i)
        if (ids[i].spec.mask & XRES_CLIENT_ID_PID_MASK) pid = XResGetClientPid(&ids[i]);
    }
    if (ids) XResClientIdsDestroy(n, ids);
    return pid;
  }

  // The manager's list of client windows; without one, the top-level
  // windows of the tree (each frame's client, or the window itself).
  std::vector<Window> candidates() {
    std::vector<Window> out;
    if (manager_) {
      if (auto list = cardinals(root_, net_client_list_, XA_WINDOW)) {
        for (unsigned long w : *list) out.push_back(static_cast<Window>(w));
        return out;
      }
    }
    for (Window top : children(root_)) {
      if (wm_state(top) >= 0) {
        out.push_back(top);
      } else if (Window inner = client_below(top, 3)) {
        out.push_back(inner);
      } else {
        out.push_back(top);
      }
    }
    return out;
  }

  Window client_below(Window w, int depth) {
    if (depth == 0) return 0;
    for (Window c : children(w)) {
      if (wm_state(c) >= 0) return c;
      if (Window inner = client_below(c, depth - 1)) return inner;
    }
    return 0;
  }

  std::vector<Window> children(Window w) {
    Window root = 0, parent = 0;
    Window* list = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    t_errors = 0;
    if (XQueryTree(d_, w, &root, &parent, &list, &n) && !failed()) out.assign(list, list + n);
    if (list) XFree(list);
    return out;
  }

  // The manager's work area, cut to each monitor; without one, the space
  // that docks and panels reserve is taken off the monitors they touch.
  void apply_work_area(std::vector<Monitor>& monitors) {
    if (manager_) {
      if (auto area = cardinals(root_, net_workarea_, XA_CARDINAL); area && area->size() >= 4) {
        std::size_t desktop = 0;
        if (auto cur = cardinals(root_, net_current_desktop_, XA_CARDINAL); cur && !cur->empty()) desktop = (*cur)[0];
        if (desktop * 4 + 3 >= area->size()) desktop = 0;
        const auto& a = *area;
        Rect work{static_cast<int32_t>(a[desktop * 4]), static_cast<int32_t>(a[desktop * 4 + 1]),
                  static_cast<int32_t>(a[desktop * 4 + 2]), static_cast<int32_t>(a[desktop * 4 + 3])};
        for (Monitor& m : monitors) {
          Rect cut = intersect(m.area, work);
          if (cut.width > 0) m.work = cut;
        }
        return;
      }
    }
    apply_struts(monitors);
  }

  void apply_struts(std::vector<Monitor>& monitors) {
    int s = DefaultScreen(d_);
    int32_t root_w = DisplayWidth(d_, s), root_h = DisplayHeight(d_, s);
    for (Window w : candidates()) {
      XWindowAttributes a;
      if (!attributes(w, a) || a.map_state != IsViewable) continue;
      // left, right, top, bottom, then the start and end of each along its edge.
      std::vector<unsigned long> v;
      if (auto p = cardinals(w, net_wm_strut_partial_, XA_CARDINAL); p && p->size() >= 12) {
        v = std::move(*p);
      } else if (auto q = cardinals(w, net_wm_strut_, XA_CARDINAL); q && q->size() >= 4) {
        v = {(*q)[0], (*q)[1],
             (*q)[2], (*q)[3],
             0,       static_cast<unsigned long>(root_h - 1),
             0,       static_cast<unsigned long>(root_h - 1),
             0,       static_cast<unsigned long>(root_w - 1),
             0,       static_cast<unsigned long>(root_w - 1)};
      } else {
        continue;
      }
      auto n = [&](std::size_t i) { return static_cast<int32_t>(v[i]); };
      auto span = [&](std::size_t i) { return n(i + 1) - n(i) + 1; };
      Rect left{0, n(4), n(0), span(4)};
      Rect right{root_w - n(1), n(6), n(1), span(6)};
      Rect top{n(8), 0, span(8), n(2)};
      Rect bottom{n(10), root_h - n(3), span(10), n(3)};
      for (Monitor& m : monitors) {
        int32_t x0 = m.work.x, y0 = m.work.y, x1 = m.work.x + m.work.width, y1 = m.work.y + m.work.height;
        if (n(0) > 0 && overlaps(left, m.area)) x0 = std::max(x0, n(0));
        if (n(1) > 0 && overlaps(right, m.area)) x1 = std::min(x1, root_w - n(1));
        if (n(2) > 0 && overlaps(top, m.area)) y0 = std::max(y0, n(2));
        if (n(3) > 0 && overlaps(bottom, m.area)) y1 = std::min(y1, root_h - n(3));
        if (x1 > x0 && y1 > y0) m.work = Rect{x0, y0, x1 - x0, y1 - y0};
      }
    }
  }

  void send_to_root(Window w, Atom type, std::initializer_list<long> data) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    int i = 0;
    for (long v : data) e.xclient.data.l[i++] = v;
    XSendEvent(d_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  }

  Display* d_;
  Window root_;
  Display* previous_display_ = nullptr;
  int previous_errors_ = 0;
  bool manager_ = false;
  bool xres_ = false;
  bool randr_ = false;
  std::vector<unsigned long> supported_;

  Atom net_supported_{}, net_supporting_wm_check_{}, net_client_list_{}, net_workarea_{}, net_current_desktop_{};
  Atom net_frame_extents_{}, net_wm_state_{}, net_wm_state_hidden_{}, net_moveresize_window_{};
  Atom net_restack_window_{}, net_active_window_{}, net_wm_strut_{}, net_wm_strut_partial_{};
  Atom wm_state_{}, wm_protocols_{}, wm_delete_window_{};
};

}  // namespace

std::unique_ptr<WindowConnection> X11WindowSystem::connect() {
  // XOpenDisplay would take an unset DISPLAY as ":0"; a session without one
  // has no X server for us.
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  install_error_handler();
  Display* d = XOpenDisplay(name);
  if (!d) return nullptr;
  return std::make_unique<X11Connection>(d);
}

}  // namespace zev::platform
