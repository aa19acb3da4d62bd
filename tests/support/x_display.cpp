/*
 * Starts a private X server, connects to it as an ordinary client and drives it with synthetic
 * input. Queries walk the window tree afresh on each call and read properties set by the program
 * or the window manager, so results are snapshots; the wait methods poll those snapshots until a
 * deadline. Input goes through XTest as pointer events at screen coordinates, with pauses that let
 * the program and the manager react in between. Captured pixels come back as packed RGB, the
 * layout write_png takes.
 */
#include "support/x_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace zev::test {

using namespace std::chrono_literals;

namespace {

// A property of another type also returns Success but with no items, so the test on n covers both
// a missing property and a wrong type.
bool root_has(Display* d, const char* name, Atom kind) {
  Atom prop = XInternAtom(d, name, False);
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  bool ok = XGetWindowProperty(d, DefaultRootWindow(d), prop, 0, 4, False, kind, &type, &format, &n, &after, &data) ==
                Success &&
            n >= 1;
  if (data) XFree(data);
  return ok;
}

// The manager has taken the screen over once it announces itself and the
// work area it leaves to windows.
bool has_manager(Display* d) {
  return root_has(d, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) && root_has(d, "_NET_WORKAREA", XA_CARDINAL);
}

// Prefers the UTF-8 title and falls back to the older WM_NAME when that is missing or empty. The
// length is counted in 32-bit units, so 1024 reads at most 4096 bytes and a longer title is cut.
std::string title_of(Display* d, Window w) {
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success && data &&
      n)
    out.assign(reinterpret_cast<char*>(data), n);
  if (data) XFree(data);
  if (!out.empty()) return out;
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

bool undecorated(Display* d, Window w) {
  Atom hints = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  bool result = false;
  if (XGetWindowProperty(d, w, hints, 0, 5, False, AnyPropertyType, &type, &format, &n, &after, &data) == Success &&
      data && n >= 3) {
    // Xlib returns 32-bit properties as an array of C long, even where long has 64 bits. With v[0]
    // = 2 and v[2] = 0 the window counts as undecorated; with v[0] = 0 the decorations field is
    // ignored. The check n >= 3 makes v[2] readable.
    auto* v = reinterpret_cast<long*>(data);
    // flags bit 1: the decorations field is set; decorations 0: none.
    result = (v[0] & 2) && v[2] == 0;
  }
  if (data) XFree(data);
  return result;
}

// Both limits must be present and equal to the given size; a window without size hints counts as
// resizable.
bool fixed_size(Display* d, Window w, int width, int height) {
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(d, w, &hints, &supplied)) return false;
  return (hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == width && hints.max_width == width &&
         hints.min_height == height && hints.max_height == height;
}

bool maximizable(Display* d, Window w) {
  Atom allowed = XInternAtom(d, "_NET_WM_ALLOWED_ACTIONS", False);
  Atom horz = XInternAtom(d, "_NET_WM_ACTION_MAXIMIZE_HORZ", False);
  Atom vert = XInternAtom(d, "_NET_WM_ACTION_MAXIMIZE_VERT", False);
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  bool result = false;
  if (XGetWindowProperty(d, w, allowed, 0, 64, False, XA_ATOM, &type, &format, &n, &after, &data) == Success && data) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    // One direction is enough: a window that may grow only in width still counts.
    for (unsigned long i = 0; i < n; ++i) result = result || atoms[i] == horz || atoms[i] == vert;
  }
  if (data) XFree(data);
  return result;
}

// Searches depth first for windows with exactly this title. At the root `top` is 0, so each child
// of the root becomes the frame for whatever lies beneath it, and a match directly under the root
// is its own frame. The search does not descend into a match, so its inner windows are not
// reported as well.
void collect(Display* d, Window w, Window top, const std::string& title, std::vector<XWindowInfo>& out) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  for (unsigned i = 0; i < n; ++i) {
    Window c = children[i];
    Window frame = top ? top : c;
    if (title_of(d, c) == title) {
      XWindowAttributes a{}, fa{};
      XGetWindowAttributes(d, c, &a);
      XGetWindowAttributes(d, frame, &fa);
      XWindowInfo info;
      info.id = c;
      info.frame = frame;
      // The frame is a child of the root, so its position is already in screen coordinates; the
      // client's own would be relative to its parent.
      info.x = fa.x;
      info.y = fa.y;
      info.width = a.width;
      info.height = a.height;
      info.frame_width = fa.width;
      info.frame_height = fa.height;
      info.viewable = a.map_state == IsViewable;
      info.title = title;
      info.undecorated = undecorated(d, c);
      info.fixed_size = fixed_size(d, c, a.width, a.height);
      info.maximizable = maximizable(d, c);
      out.push_back(info);
    } else {
      collect(d, c, frame, title, out);
    }
  }
  if (children) XFree(children);
}

std::string asan_options() {
  const char* given = std::getenv("ASAN_OPTIONS");
  std::string o = given ? given : "";
  if (!o.empty()) o += ':';
  // Our setting goes last because a later entry overrides an earlier one: "verbosity=1" becomes
  // "verbosity=1:detect_leaks=0".
  return o + "detect_leaks=0";
}

}  // namespace

XDisplay::XDisplay(int width, int height) {
  XServer::Options o;
  o.width = width;
  o.height = height;
  server_ = std::make_unique<XServer>(o);
  dpy_ = XOpenDisplay(name().c_str());
  if (!dpy_) throw std::runtime_error("cannot open display " + name());
  // A window mapped before the manager has taken the screen over stays
  // unmanaged (unplaced, unframed).
  for (int i = 0; i < 400 && !has_manager(dpy_); ++i) std::this_thread::sleep_for(50ms);
  // The loop gives the manager about 20 s (400 polls of 50 ms) and ends the same way on success or
  // timeout, hence the second check.
  if (!has_manager(dpy_)) throw std::runtime_error("openbox did not take the screen over");
}

XDisplay::~XDisplay() {
  // The connection must close while the server still runs: Xlib's default handler ends the whole
  // process when it finds the connection broken.
  if (dpy_) XCloseDisplay(dpy_);
  server_.reset();
}

std::vector<std::string> XDisplay::session_env() const {
  const auto& h = home_.path();
  for (auto sub : {"data", "cache", "config", "run"}) std::filesystem::create_directories(h / sub);
  chmod((h / "run").c_str(), 0700);
  return {"DISPLAY=" + name(), "HOME=" + h.string(), "XDG_DATA_HOME=" + (h / "data").string(),
          "XDG_CACHE_HOME=" + (h / "cache").string(), "XDG_CONFIG_HOME=" + (h / "config").string(),
          "XDG_RUNTIME_DIR=" + (h / "run").string(), "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
          // GTK and the engine keep caches for the life of the process, which
          // a leak check at exit would report; in sanitizer builds only.
          "ASAN_OPTIONS=" + asan_options()};
}

std::vector<XWindowInfo> XDisplay::windows(const std::string& title) {
  // Waits until the server has handled our earlier requests, so the walk sees their effect.
  XSync(dpy_, False);
  std::vector<XWindowInfo> out;
  collect(dpy_, DefaultRootWindow(dpy_), 0, title, out);
  return out;
}

std::optional<XWindowInfo> XDisplay::wait_viewable(const std::string& title, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    std::vector<XWindowInfo> shown;
    for (auto& w : windows(title))
      if (w.viewable) shown.push_back(w);
    // Two viewable windows with the same title count as not ready, so the wait goes on until one
    // remains. The check comes before the deadline test, so even a bound of zero looks once.
    if (shown.size() == 1) return shown[0];
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

// A window that is hidden and one that no longer exists both satisfy this.
bool XDisplay::wait_not_viewable(const std::string& title, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    bool any = false;
    for (auto& w : windows(title)) any = any || w.viewable;
    if (!any) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// Answers 0 when the manager has not set the property or reports no active window.
unsigned long XDisplay::active_window() {
  Atom active = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
  Atom type;
  int format;
  unsigned long n = 0, after;
  unsigned char* data = nullptr;
  unsigned long w = 0;
  if (XGetWindowProperty(dpy_, DefaultRootWindow(dpy_), active, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                         &data) == Success &&
      data && n == 1)
    w = *reinterpret_cast<Window*>(data);
  if (data) XFree(data);
  return w;
}

// This asks the manager and returns without waiting for the result; wait_not_viewable can follow
// it.
void XDisplay::iconify(unsigned long window) {
  XIconifyWindow(dpy_, window, DefaultScreen(dpy_));
  XFlush(dpy_);
}

void XDisplay::click(int x, int y, bool twice) {
  XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x, y, CurrentTime);
  XSync(dpy_, False);
  // Gives the window under the pointer time to notice the motion before the press.
  std::this_thread::sleep_for(100ms);
  // Two rounds put the presses roughly 60 ms apart, close enough to be taken as a double click.
  for (int i = 0; i < (twice ? 2 : 1); ++i) {
    XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
    XSync(dpy_, False);
    std::this_thread::sleep_for(30ms);
    XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    XSync(dpy_, False);
    std::this_thread::sleep_for(30ms);
  }
}

void XDisplay::drag(int x0, int y0, int x1, int y1, const std::function<bool()>& arrived) {
  XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x0, y0, CurrentTime);
  XSync(dpy_, False);
  std::this_thread::sleep_for(100ms);
  XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
  XSync(dpy_, False);
  // The page asks for the move on the press; the manager takes the pointer then.
  std::this_thread::sleep_for(300ms);
  for (int i = 1; i <= 10; ++i) {
    // Multiplying before dividing spreads the steps evenly and lands exactly on the end: from 100
    // to 150 the x values are 105, 110 and so on up to 150.
    XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x0 + (x1 - x0) * i / 10, y0 + (y1 - y0) * i / 10, CurrentTime);
    XSync(dpy_, False);
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(100ms);
  if (arrived) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!arrived() && std::chrono::steady_clock::now() < deadline) {
      // A pixel aside and back produces real motion while leaving the pointer at the target. The
      // button is released below even if `arrived` never becomes true.
      XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x1 + 1, y1, CurrentTime);
      XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x1, y1, CurrentTime);
      XSync(dpy_, False);
      std::this_thread::sleep_for(100ms);
    }
  }
  XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
  XSync(dpy_, False);
}

std::vector<uint8_t> XDisplay::capture(const XWindowInfo& w) {
  std::vector<uint8_t> rgb;
  XImage* img =
      XGetImage(dpy_, w.id, 0, 0, static_cast<unsigned>(w.width), static_cast<unsigned>(w.height), AllPlanes, ZPixmap);
  // An empty result tells the caller that the server gave no image.
  if (!img) return rgb;
  rgb.reserve(static_cast<std::size_t>(w.width) * w.height * 3);
  for (int y = 0; y < w.height; ++y)
    for (int x = 0; x < w.width; ++x) {
      unsigned long p = XGetPixel(img, x, y);
      // The fixed shifts expect eight bits per channel with red highest: pixel 0x336699 gives
      // 0x33, 0x66, 0x99.
      rgb.push_back(static_cast<uint8_t>((p & img->red_mask) >> 16));
      rgb.push_back(static_cast<uint8_t>((p & img->green_mask) >> 8));
      rgb.push_back(static_cast<uint8_t>(p & img->blue_mask));
    }
  XDestroyImage(img);
  return rgb;
}

// Assembles the file in memory as signature, IHDR, IDAT and IEND. `rgb` must hold at least width *
// height * 3 bytes, since rows are copied without a check.
void XDisplay::write_png(const std::filesystem::path& file, const std::vector<uint8_t>& rgb, int width, int height) {
  // PNG stores integers with the high byte first: a width of 1600 becomes 00 00 06 40.
  auto be32 = [](std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    // The length counts the data alone, while the checksum also covers the four-letter type.
    be32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string raw;
  for (int y = 0; y < height; ++y) {
    // Each row starts with a filter byte, 0 for unfiltered, so a 2 x 2 image gives 2 * (1 + 6) =
    // 14 raw bytes.
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(rgb.data()) + static_cast<std::size_t>(y) * width * 3,
               static_cast<std::size_t>(width) * 3);
  }
  uLongf zlen = compressBound(raw.size());
  std::string z(zlen, '\0');
  // zlen goes in as the buffer's capacity and comes out as the compressed size, to which z is then
  // cut.
  compress2(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 6);
  z.resize(zlen);
  std::string ihdr;
  be32(ihdr, static_cast<uint32_t>(width));
  be32(ihdr, static_cast<uint32_t>(height));
  // Eight bits per channel, colour type 2 (RGB), then default compression, filtering and no
  // interlace. The explicit length is needed because the string contains zero bytes.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
}

std::filesystem::path test_output_dir() { return std::filesystem::path(ZEV_TEST_OUTPUT_DIR); }

}  // namespace zev::test
