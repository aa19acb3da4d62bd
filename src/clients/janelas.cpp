#include "clients/janelas.hpp"

#include <algorithm>

namespace zev::clients {

namespace {

int32_t offset(int64_t room, int64_t step, int64_t steps) {
  return static_cast<int32_t>(std::max<int64_t>(room, 0) * step / steps);
}

}  // namespace

// ---------------------------------------------------------------- parts

std::vector<MonitorInfo> list_monitors(platform::WindowConnection& c) {
  std::vector<MonitorInfo> out;
  for (const platform::Monitor& m : c.monitors()) {
    out.push_back(
        MonitorInfo{m.area.width, m.area.height, m.work.x, m.work.y, m.work.width, m.work.height, m.area.x, m.primary});
  }
  std::ranges::stable_sort(out, [](const MonitorInfo& a, const MonitorInfo& b) {
    if (a.principal != b.principal) return a.principal;
    return a.monitor_left < b.monitor_left;
  });
  // A server that marks no output primary (a fresh Xvfb, many single-screen
  // desktops, every Xinerama head) still has one: the first, which the
  // arrangement already falls back to.
  if (!out.empty() && std::ranges::none_of(out, &MonitorInfo::principal)) out.front().principal = true;
  return out;
}

std::optional<platform::WindowId> find_largest_window(platform::WindowConnection& c, uint32_t pid) {
  std::optional<platform::WindowId> best;
  int64_t best_area = -1;
  for (platform::WindowId w : c.client_windows(pid)) {
    auto r = c.window_rect(w);
    int64_t area = r ? int64_t{r->width} * r->height : 0;
    if (area >= best_area) {
      best = w;
      best_area = area;
    }
  }
  return best;
}

std::vector<platform::WindowId> collect_client_windows(platform::WindowConnection& c, std::span<const uint32_t> pids) {
  std::vector<platform::WindowId> out;
  for (uint32_t pid : pids)
    if (auto w = find_largest_window(c, pid)) out.push_back(*w);
  return out;
}

bool focus_window(platform::WindowConnection& c, platform::WindowId w) {
  if (c.is_minimized(w)) c.restore(w);
  return c.activate(w);
}

std::vector<Placement> layout_positions(std::span<const WindowFrame> frames, std::string_view layout,
                                        const MonitorInfo& t) {
  const int32_t X = t.work_x, Y = t.work_y, W = t.work_width, H = t.work_height;
  const auto n = static_cast<int64_t>(frames.size());
  std::vector<Placement> out;
  out.reserve(frames.size());
  for (int64_t k = 0; k < n; ++k) {
    const WindowFrame& f = frames[static_cast<std::size_t>(k)];
    if (layout == "cascata") {
      out.push_back({static_cast<int32_t>(X + 34 * k), static_cast<int32_t>(Y + 34 * k)});
    } else if (layout == "principal") {
      if (k == 0) {
        out.push_back({X, Y});
        continue;
      }
      int32_t x = X + std::max(W - f.width, 0);
      int32_t y = n <= 2 ? Y : Y + offset(H - f.height, k - 1, n - 2);
      out.push_back({x, y});
    } else {
      int64_t cols = 1;
      while (cols * cols < n) ++cols;
      int64_t rows = (n + cols - 1) / cols;
      int64_t col = k % cols, row = k / cols;
      int32_t x = cols == 1 ? X + std::max((W - f.width) / 2, 0) : X + offset(W - f.width, col, cols - 1);
      int32_t y = rows == 1 ? Y + std::max((H - f.height) / 2, 0) : Y + offset(H - f.height, row, rows - 1);
      out.push_back({x, y});
    }
  }
  return out;
}

void arrange_windows(platform::WindowConnection& c, std::span<const platform::WindowId> windows,
                     std::string_view layout, uint64_t monitor) {
  if (windows.empty()) return;
  auto monitors = list_monitors(c);
  if (monitors.empty()) return;
  const MonitorInfo& target = monitor < monitors.size() ? monitors[monitor] : monitors.front();

  std::vector<WindowFrame> frames;
  for (platform::WindowId w : windows) {
    if (c.is_minimized(w)) c.restore(w);
    auto r = c.window_rect(w);
    if (!r) continue;
    platform::FrameExtents e = c.frame_extents(w).value_or(platform::FrameExtents{});
    WindowFrame f{w, -e.left, -e.top, -e.right, -e.bottom, 0, 0};
    f.width = r->width - f.left - f.right;
    f.height = r->height - f.top - f.bottom;
    frames.push_back(f);
  }

  auto at = layout_positions(frames, layout, target);
  // From the last to the first, so in a cascade the first ends on top.
  for (std::size_t i = frames.size(); i-- > 0;) {
    const WindowFrame& f = frames[i];
    int32_t left = std::max(at[i].x - f.left, target.work_x);
    int32_t top = std::max(at[i].y - f.top, target.work_y);
    c.move(f.handle, left, top);
    if (layout == "cascata") c.raise(f.handle);
  }
  focus_window(c, windows.front());
}

// ---------------------------------------------------------------- entry points

std::vector<MonitorInfo> list_monitors(platform::WindowSystem& ws) {
  auto c = ws.connect();
  return c ? list_monitors(*c) : std::vector<MonitorInfo>{};
}

bool show_client_window(platform::WindowSystem& ws, uint32_t pid) {
  auto c = ws.connect();
  if (!c) return false;
  auto w = find_largest_window(*c, pid);
  return w && focus_window(*c, *w);
}

std::size_t arrange_client_windows(platform::WindowSystem& ws, std::span<const uint32_t> pids, std::string_view layout,
                                   uint64_t monitor, std::size_t min_windows) {
  auto c = ws.connect();
  if (!c) return 0;
  auto windows = collect_client_windows(*c, pids);
  if (windows.size() >= min_windows) arrange_windows(*c, windows, layout, monitor);
  return windows.size();
}

std::size_t close_client_windows(platform::WindowSystem& ws, uint32_t pid) {
  auto c = ws.connect();
  if (!c) return 0;
  std::size_t n = 0;
  for (platform::WindowId w : c->client_windows(pid))
    if (c->close(w)) ++n;
  return n;
}

}  // namespace zev::clients
