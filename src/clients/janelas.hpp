// Finding the game clients' windows, bringing one forward and laying a set
// of them out on one monitor ("cascata", "principal", "grade"). Nothing here
// keeps state or takes a lock: callers release the client table's lock
// first. Without a display every operation finds nothing and does nothing.
//
// What the rest of the launcher calls (each opens one display connection for
// the whole operation, on the calling thread):
//   show_client_window      bring a client's window to the front (jogo_mostrar)
//   arrange_client_windows  lay out the windows of a set of clients
//   close_client_windows    ask every window of a client to close
//   list_monitors           the monitors, primary first
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/windows.hpp"

namespace zev::clients {

struct MonitorInfo {
  int32_t largura = 0;
  int32_t altura = 0;
  int32_t work_x = 0;
  int32_t work_y = 0;
  int32_t work_width = 0;
  int32_t work_height = 0;
  int32_t monitor_left = 0;
  bool principal = false;
  bool operator==(const MonitorInfo&) const = default;
};

// One window being arranged. The borders are the signed distances from the
// window's own rectangle to the frame the player sees: on X11 the manager's
// decorations lie outside the window, so they come out negative.
struct WindowFrame {
  platform::WindowId handle = 0;
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t width = 0;   // of the visible frame
  int32_t height = 0;  // of the visible frame
};

// ---------------------------------------------------------------- entry points

// Primary first, then by left edge; equal ones keep the server's order.
std::vector<MonitorInfo> list_monitors(platform::WindowSystem& ws);

// The largest window of process `pid`, restored when minimised and made
// active. False when the process has no window or activation fails.
bool show_client_window(platform::WindowSystem& ws, uint32_t pid);

// One window per process (the largest), in the order of `pids`; when at
// least `min_windows` are found they are arranged by `layout` on monitor
// `monitor` (an index past the last monitor means the primary). Answers the
// number of windows found, arranged or not. After a batch of launches the
// supervisor passes 2; the command arranges whatever it finds.
std::size_t arrange_client_windows(platform::WindowSystem& ws, std::span<const uint32_t> pids, std::string_view layout,
                                   uint64_t monitor, std::size_t min_windows = 1);

// Asks every shown, ownerless window of process `pid` to close; the process
// decides. Answers how many took the request.
std::size_t close_client_windows(platform::WindowSystem& ws, uint32_t pid);

// ---------------------------------------------------------------- parts, over one connection

std::vector<MonitorInfo> list_monitors(platform::WindowConnection& c);

// The largest by area; among equal areas the later one. A window whose
// rectangle cannot be read counts as 0.
std::optional<platform::WindowId> find_largest_window(platform::WindowConnection& c, uint32_t pid);

// Processes without a window are skipped; the order of `pids` is kept.
std::vector<platform::WindowId> collect_client_windows(platform::WindowConnection& c, std::span<const uint32_t> pids);

// Restores a minimised window, then activates it; answers whether the
// activation was taken.
bool focus_window(platform::WindowConnection& c, platform::WindowId w);

// Places the windows on the monitor's work area; a window that has gone is
// left out. "cascata" stacks them with the first on top; "principal" puts
// the first in the corner and the rest down the right edge; anything else is
// "grade". The first window is focused at the end.
void arrange_windows(platform::WindowConnection& c, std::span<const platform::WindowId> windows,
                     std::string_view layout, uint64_t monitor);

// Where each window's visible frame goes, in the order given (the pure part
// of arrange_windows).
struct Placement {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Placement&) const = default;
};
std::vector<Placement> layout_positions(std::span<const WindowFrame> frames, std::string_view layout,
                                        const MonitorInfo& target);

}  // namespace zev::clients
