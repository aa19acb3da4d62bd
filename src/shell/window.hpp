// The launcher's one window, `main`: GTK 3 with one WebKitGTK view showing
// the embedded page, and the command channel between the page and the
// dispatcher. Everything here runs on the GTK thread; other threads reach it
// through the loop's queue.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "base/errors.hpp"
#include "core/app_handle.hpp"
#include "platform/event_loop.hpp"
#include "platform/single_instance.hpp"
#include "shell/embedded.hpp"

typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace zev::platform {
class Files;
}

namespace zev::shell {

// The GTK main loop behind the event-loop interface. Work posted from any
// thread waits in one first-in, first-out queue and runs on the GTK thread
// in the order posted, so a task's events and its answer reach the page in
// the order they were sent.
class GtkLoop final : public platform::EventLoop {
 public:
  GtkLoop();
  ~GtkLoop() override;
  void post(std::function<void()> fn) override;
  void request_exit(int status) override;
  // Runs until an exit is requested; answers its status.
  int run();

 private:
  static int drain(void* self);
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  platform::ExitRequest exit_;
  GMainLoop* main_loop_;
};

class WebEngine;

struct WindowOptions {
  const PageFiles* page = nullptr;
  // Where the engine keeps the page's storage and its caches; empty for an
  // ephemeral context that keeps nothing.
  std::filesystem::path data_dir;
  std::vector<std::string> languages;
  std::optional<uint16_t> devtools_port;
  // Test builds only: the page may print lines on standard output through
  // the message handler "zevtest", which the shipped program never has.
  bool test_reports = false;
  // The engine made ahead of the window with these options; none: the
  // window makes its own.
  std::shared_ptr<WebEngine> engine;
};

// The web engine's context, content manager and view, made before the
// window with the view's web process already starting, so that process
// starts while the rest of start-up runs. GTK must be initialised.
class WebEngine {
 public:
  WebEngine() = default;
  ~WebEngine();
  WebEngine(const WebEngine&) = delete;
  WebEngine& operator=(const WebEngine&) = delete;
  WebKitWebContext* context() const { return context_; }
  WebKitUserContentManager* content() const { return content_; }
  WebKitWebView* view() const { return view_; }

 private:
  friend std::shared_ptr<WebEngine> start_web_engine(platform::Files& files, const WindowOptions& options);
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
};
std::shared_ptr<WebEngine> start_web_engine(platform::Files& files, const WindowOptions& options);

// The options the launcher runs with: storage in the launcher's own folder
// under the installation root `root`, languages from the locale, the
// inspector port from ZEV_DEVTOOLS_PORT.
WindowOptions launcher_window_options(const std::filesystem::path& root, const PageFiles& page);

// Creates the window `main`, hidden until the page shows it, loads the page
// and starts the client monitor thread. GTK must be initialised. The handle
// lives as long as the process.
Result<std::shared_ptr<AppHandle>> setup_main_window(GtkLoop& loop, AppState& state, WindowOptions options);

// A later start handed over: bring the window to the front.
void on_second_instance(AppHandle& app, const platform::Handover& handover);

}  // namespace zev::shell
