// Runs page commands headless through the real state and dispatcher.
//
//   launcher-cmd [--linger SECONDS] NAME 'JSON-ARGS' [NAME 'JSON-ARGS' ...]
//
// A NAME written "&NAME" is not waited for: its answer is printed when it
// comes, and the next command starts at once. "--pause MS" in the place of
// a pair waits that many milliseconds (a cancel sent into a running task).
//
// Each answer is one JSON line on standard output: {"ok":V}, {"err":E},
// {"refused":"TEXT"} or {"unhandled":"NAME"}. Each event is one line
// {"event":NAME,"payload":V} on standard error. After the last command the
// driver waits for the background tasks the commands started, at most the
// linger time (30 s unless told), and exits 0; an exit the launcher asks
// for ends it at once with that status.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatcher.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/startup.hpp"
#include "platform/files.hpp"
#include "platform/opener.hpp"

namespace {

std::mutex g_out;

class DriverApp final : public zev::AppHandle {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    zev::json::Writer w;
    w.begin_object().field("event", event).key("payload").raw(payload_json).end_object();
    std::lock_guard l(g_out);
    std::fprintf(stderr, "%s\n", w.str().c_str());
    std::fflush(stderr);
  }
  void window(zev::WindowOp op) override {
    static const char* names[] = {"minimize", "unminimize", "show", "focus"};
    zev::json::Writer w;
    w.begin_object().field("window", names[static_cast<int>(op)]).end_object();
    std::lock_guard l(g_out);
    std::fprintf(stderr, "%s\n", w.str().c_str());
    std::fflush(stderr);
  }
  void request_exit(int status) override {
    {
      std::lock_guard l(g_out);
      std::fprintf(stderr, "{\"exit\":%d}\n", status);
      std::fflush(stdout);
      std::fflush(stderr);
    }
    std::_Exit(status);
  }
};

void print_line(const std::string& line) {
  std::lock_guard l(g_out);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int linger = 30;
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--linger") == 0) {
    linger = std::atoi(argv[i + 1]);
    i += 2;
  }
  if ((argc - i) % 2 != 0) {
    std::fprintf(stderr, "usage: launcher-cmd [--linger SECONDS] NAME JSON-ARGS [NAME JSON-ARGS ...]\n");
    return 2;
  }

  zev::http::global_init();  // before any thread starts
  zev::Runtime runtime(4, 8);
  zev::platform::SystemOpener opener;
  zev::Services services;
  services.opener = &opener;
  services.files = &zev::platform::real_files();
  auto state = zev::build_app_state(runtime, zev::system_clock(), services);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    return 1;
  }
  auto app = std::make_shared<DriverApp>();

  std::mutex m;
  std::condition_variable cv;
  std::size_t outstanding = 0;
  for (; i < argc; i += 2) {
    std::string name = argv[i];
    if (name == "--pause") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[i + 1])));
      continue;
    }
    bool wait = true;
    if (!name.empty() && name[0] == '&') {
      wait = false;
      name.erase(0, 1);
    }
    auto done = std::make_shared<bool>(false);
    auto unhandled = std::make_shared<bool>(false);
    zev::Responder responder([&, done, unhandled](zev::Reply r) {
      // An unhandled call's responder refuses when it goes; that is not an answer.
      if (*unhandled) return;
      zev::json::Writer w;
      w.begin_object();
      switch (r.kind) {
        case zev::Reply::Kind::Ok: w.key("ok").raw(r.body); break;
        case zev::Reply::Kind::Err: w.key("err").raw(r.body); break;
        case zev::Reply::Kind::Refused: w.field("refused", r.body); break;
      }
      w.end_object();
      print_line(w.str());
      std::lock_guard l(m);
      *done = true;
      --outstanding;
      cv.notify_all();
    });
    {
      std::lock_guard l(m);
      ++outstanding;
    }
    bool handled = zev::dispatch_command(**state, zev::Call{name, argv[i + 1], app, responder});
    if (!handled) {
      *unhandled = true;
      zev::json::Writer w;
      w.begin_object().field("unhandled", name).end_object();
      print_line(w.str());
      std::lock_guard l(m);
      --outstanding;
      continue;
    }
    if (wait) {
      std::unique_lock l(m);
      cv.wait(l, [&] { return *done; });
    }
  }
  {
    std::unique_lock l(m);
    cv.wait(l, [&] { return outstanding == 0; });
  }
  runtime.wait_idle(std::chrono::seconds(linger));
  runtime.stop();
  return 0;
}
