/*
 * Plays a window system from plain public fields that a test fills and reads. Connections hold a
 * reference to the one FakeWindowSystem, so a change made through one shows at once in the others
 * and in the test, and the system must outlive them. There is no locking, so use it from one
 * thread at a time.
 */
#include "support/fake_windows.hpp"

#include <stdexcept>

namespace zev::test {

namespace {

class FakeConnection final : public platform::WindowConnection {
 public:
  explicit FakeConnection(FakeWindowSystem& ws) : ws_(ws) {}

  std::vector<platform::Monitor> monitors() override { return ws_.monitors; }

  std::vector<platform::WindowId> client_windows(uint32_t pid) override {
    std::vector<platform::WindowId> out;
    for (const auto& w : ws_.windows)
      if (w.pid == pid) out.push_back(w.id);
    return out;
  }
  // Empty both for an unknown id and for a window marked unreadable; the caller cannot tell the
  // two apart.
  std::optional<platform::Rect> window_rect(platform::WindowId id) override {
    auto* w = find(id);
    if (!w || !w->readable) return std::nullopt;
    return w->rect;
  }
  std::optional<platform::FrameExtents> frame_extents(platform::WindowId id) override {
    auto* w = find(id);
    return w ? w->extents : std::nullopt;
  }
  bool is_minimized(platform::WindowId id) override {
    auto* w = find(id);
    return w && w->minimized;
  }
  // Logs before looking at the result, so a request for an unknown id leaves a line too and then
  // returns false.
  bool restore(platform::WindowId id) override {
    auto* w = find(id);
    note("restore", id);
    if (!w) return false;
    w->minimized = false;
    return true;
  }
  bool move(platform::WindowId id, int32_t x, int32_t y) override {
    auto* w = find(id);
    ws_.log.push_back("move " + std::to_string(id) + " " + std::to_string(x) + " " + std::to_string(y));
    if (!w) return false;
    w->rect.x = x;
    w->rect.y = y;
    return true;
  }
  bool raise(platform::WindowId id) override {
    note("raise", id);
    return find(id) != nullptr;
  }
  // A refused activation is still logged, but the active window stays as it was.
  bool activate(platform::WindowId id) override {
    note("activate", id);
    if (!find(id) || ws_.activation_refused) return false;
    ws_.active = id;
    return true;
  }
  // Logs only a close that the window takes. The window stays in the list afterwards, so a test
  // that wants it gone has to erase it.
  bool close(platform::WindowId id) override {
    auto* w = find(id);
    if (!w || !w->takes_close) return false;
    note("close", id);
    return true;
  }

 private:
  // The pointer goes into the windows vector and holds only until a window is added or erased.
  FakeWindowSystem::Window* find(platform::WindowId id) {
    for (auto& w : ws_.windows)
      if (w.id == id) return &w;
    return nullptr;
  }
  void note(const char* what, platform::WindowId id) {
    ws_.log.push_back(std::string(what) + " " + std::to_string(id));
  }

  FakeWindowSystem& ws_;
};

}  // namespace

platform::WindowId FakeWindowSystem::add(uint32_t pid, platform::Rect rect,
                                         std::optional<platform::FrameExtents> extents) {
  platform::WindowId id = 0x400001 + windows.size();
  windows.push_back(Window{id, pid, rect, extents});
  return id;
}

// The reference may dangle after a later add(), which can reallocate the vector. An unknown id
// throws instead of answering null.
FakeWindowSystem::Window& FakeWindowSystem::window(platform::WindowId id) {
  for (auto& w : windows)
    if (w.id == id) return w;
  throw std::out_of_range("no such fake window");
}

std::unique_ptr<platform::WindowConnection> FakeWindowSystem::connect() {
  if (!display) return nullptr;
  ++connections;
  return std::make_unique<FakeConnection>(*this);
}

}  // namespace zev::test
