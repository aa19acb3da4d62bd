// The desktop's windows and monitors, on X11. Each operation of the
// launcher opens a display connection of its own, so the thread that runs it
// never shares one with the GUI toolkit. Without an X display (a Wayland-only
// session) there is no connection: callers answer empty lists.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace zev::platform {

struct Rect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const Rect&) const = default;
};

struct Monitor {
  Rect area;
  // The part of the monitor that panels and docks leave free.
  Rect work;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

// The decorations the window manager draws around a window.
struct FrameExtents {
  int32_t left = 0;
  int32_t right = 0;
  int32_t top = 0;
  int32_t bottom = 0;
  bool operator==(const FrameExtents&) const = default;
};

// An X window id; stable across connections to the same server.
using WindowId = uint64_t;

class WindowConnection {
 public:
  virtual ~WindowConnection() = default;

  // Every active monitor in the server's order.
  virtual std::vector<Monitor> monitors() = 0;

  // The top-level client windows of process `pid` that are shown (mapped, or
  // minimised by the manager) and have no owner, in the manager's order. A
  // window counts only when the X server names `pid` as the client that made
  // it: the pid property a window carries is the client's own claim.
  virtual std::vector<WindowId> client_windows(uint32_t pid) = 0;

  // The window's own area (without decorations) in screen coordinates;
  // nothing when the window is gone.
  virtual std::optional<Rect> window_rect(WindowId w) = 0;
  // Nothing when the manager publishes none.
  virtual std::optional<FrameExtents> frame_extents(WindowId w) = 0;

  virtual bool is_minimized(WindowId w) = 0;
  virtual bool restore(WindowId w) = 0;
  // Puts the window's own area (not its decorations) at (x, y), keeping its
  // size and stacking and without activating it.
  virtual bool move(WindowId w, int32_t x, int32_t y) = 0;
  virtual bool raise(WindowId w) = 0;
  // Asks for the window to become the active one; true when the request was
  // delivered.
  virtual bool activate(WindowId w) = 0;
  // Asks the window to close itself (it may refuse or ask the player); false
  // when it does not take the request.
  virtual bool close(WindowId w) = 0;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // Nothing when no display can be reached.
  virtual std::unique_ptr<WindowConnection> connect() = 0;
};

// The X server that DISPLAY names, with the window manager's (EWMH) hints
// where one runs.
class X11WindowSystem final : public WindowSystem {
 public:
  std::unique_ptr<WindowConnection> connect() override;
};

}  // namespace zev::platform
