// The private X server with its window manager (XServer) as the tests of the
// launcher's own window use it: a desktop session for the program, and what
// the tests read back from the server (windows by title, their state and
// their pixels) or do to it (clicks, drags).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/x_server.hpp"

typedef struct _XDisplay Display;

namespace zev::test {

struct XWindowInfo {
  unsigned long id = 0;       // the client window
  unsigned long frame = 0;    // the manager's frame around it (the client itself when none)
  int x = 0, y = 0;           // of the frame, on the screen
  int width = 0, height = 0;  // of the client
  int frame_width = 0, frame_height = 0;
  bool viewable = false;
  std::string title;
  bool undecorated = false;  // the client asked for no decorations
  bool fixed_size = false;   // smallest and largest size are its size
  bool maximizable = false;  // the manager offers to maximise it
};

class XDisplay {
 public:
  // One screen of `width` x `height` with openbox on it; throws when either
  // does not come up.
  explicit XDisplay(int width = 1600, int height = 1000);
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  const std::string& name() const { return server_->display(); }  // ":N"
  // DISPLAY, HOME and the XDG folders of a private desktop session (and no
  // leak check at exit for the window programs of a sanitizer build).
  std::vector<std::string> session_env() const;

  // Top-level client windows titled `title`.
  std::vector<XWindowInfo> windows(const std::string& title);
  // Waits until exactly one such window is viewable (or not), at most `bound`.
  std::optional<XWindowInfo> wait_viewable(const std::string& title, std::chrono::milliseconds bound);
  bool wait_not_viewable(const std::string& title, std::chrono::milliseconds bound);
  unsigned long active_window();
  void iconify(unsigned long window);
  // A left click at a point of the screen; `twice` makes it a double click.
  void click(int x, int y, bool twice = false);
  // A left press at one point, moved in steps to another, released there.
  // When `arrived` is given, the pointer stays down at the end, nudged now
  // and then, until it says the drag has landed (10 s at most): a window
  // manager that takes the pointer late has then seen a motion after it.
  void drag(int x0, int y0, int x1, int y1, const std::function<bool()>& arrived = {});
  // The window's pixels as RGB, row by row.
  std::vector<uint8_t> capture(const XWindowInfo& w);
  // Writes RGB pixels as a PNG file.
  static void write_png(const std::filesystem::path& file, const std::vector<uint8_t>& rgb, int width, int height);

 private:
  TempDir home_;
  std::unique_ptr<XServer> server_;
  Display* dpy_ = nullptr;
};

// The folder where tests keep what they produce (screenshots): under the
// build tree, kept after the run.
std::filesystem::path test_output_dir();

}  // namespace zev::test
