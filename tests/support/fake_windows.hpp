// A desktop of the test's making: monitors, windows of made-up processes,
// and a log of every change asked of it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows.hpp"

namespace zev::test {

class FakeWindowSystem final : public platform::WindowSystem {
 public:
  struct Window {
    platform::WindowId id = 0;
    uint32_t pid = 0;
    platform::Rect rect;
    std::optional<platform::FrameExtents> extents;
    bool minimized = false;
    bool readable = true;  // false: its rectangle cannot be read (gone meanwhile)
    bool takes_close = true;
  };

  // Adds a window of `pid` after the others; answers its id.
  platform::WindowId add(uint32_t pid, platform::Rect rect, std::optional<platform::FrameExtents> extents = {});
  Window& window(platform::WindowId id);

  std::unique_ptr<platform::WindowConnection> connect() override;

  bool display = true;  // false: no X display
  bool activation_refused = false;
  std::vector<platform::Monitor> monitors;
  std::vector<Window> windows;  // in the manager's order
  std::optional<platform::WindowId> active;
  int connections = 0;
  // "move ID X Y", "raise ID", "restore ID", "activate ID", "close ID".
  std::vector<std::string> log;
};

}  // namespace zev::test
