// A private X server (Xvfb) on a free display, with RandR monitors of the
// test's choosing and, unless told otherwise, a real window manager
// (openbox) with its own empty configuration.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace zev::test {

struct TestMonitor {
  platform::Rect area;
  bool primary = false;
};

class XServer {
 public:
  struct Options {
    int width = 3840;
    int height = 1080;
    // None: the server's own single monitor.
    std::vector<TestMonitor> monitors;
    bool manager = true;
    // Screen sizes ("1920x1080") of a Xinerama desktop: a nested server
    // (Xephyr +xinerama) inside the Xvfb shows them side by side as
    // Xinerama heads while its RandR sees one screen over all of them.
    // The test's display is then the nested one.
    std::vector<std::string> xinerama_screens;
  };
  explicit XServer(Options o);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }
  std::string display_env() const { return "DISPLAY=" + display_; }
  // Points this process's DISPLAY at the server.
  void use() const;

  // What the server itself says, over a connection of the test's own.
  // The window's own area in screen coordinates.
  std::optional<platform::Rect> geometry(platform::WindowId w);
  std::optional<platform::FrameExtents> extents(platform::WindowId w);
  std::optional<platform::WindowId> active_window();
  std::vector<uint32_t> root_cardinals(const char* property) const;
  // Whether the manager lists every one of these windows that is shown, as
  // it does once it has taken the window on (always so without a manager).
  bool manages(const std::vector<platform::WindowId>& windows) const;
  // Returns once the manager has minimised the window.
  void iconify(platform::WindowId w);
  bool is_iconic(platform::WindowId w);

 private:
  bool manager_ready();
  void set_monitors(const std::vector<TestMonitor>& monitors);
  void* x_ = nullptr;  // Display*
  std::string display_;
  TempDir home_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> nested_;
  std::unique_ptr<ChildProcess> manager_;
};

// Polls `ready` every 10 ms until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A real X11 client process showing windows (tools/x11_window.cpp); the ids
// of its windows in the order given. Under a manager it is ready once the
// manager lists its shown windows: openbox maps a window before it adds it
// to its list, and ignores requests about a window it does not list yet.
struct WindowProcess {
  WindowProcess(const XServer& x, const std::vector<std::string>& shapes);
  std::unique_ptr<ChildProcess> process;
  std::vector<platform::WindowId> windows;
  uint32_t pid() const { return static_cast<uint32_t>(process->pid()); }
};

}  // namespace zev::test
