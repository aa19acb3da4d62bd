// What the core needs of the window shell. The GTK shell implements it; tests
// pass a recording fake, so every command and task runs headless.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zev {

enum class WindowOp { Minimize, Unminimize, Show, Focus };

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event to the page; `payload_json` is one JSON value. Any thread.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
  // An operation on the window `main`; any thread (the shell moves it to
  // the main thread).
  virtual void window(WindowOp op) = 0;
  // Asks the process to end with `status` once the event loop can stop.
  virtual void request_exit(int status) = 0;
};

}  // namespace zev
