// Runs page commands headless through the real state and dispatcher.
//
//   launcher-cmd [--linger SECONDS] NAME 'JSON-ARGS' [NAME 'JSON-ARGS' ...]
//
// Each answer is one JSON line on standard output: {"ok":V}, {"err":E},
// {"refused":"TEXT"} or {"unhandled":"NAME"}. Each event is one line
// {"event":NAME,"payload":V} on standard error. After the last command the
// driver waits for the background tasks the commands started, at most the
// linger time (30 s unless told), and exits 0. An exit the launcher asks
// for ends it with that status: at once, or, while a command waits for its
// answer, right after that answer is printed (as the window delivers a
// reply before its event loop stops).
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/startup.hpp"
#include "platform/files.hpp"
#include "platform/opener.hpp"

namespace {

std::mutex g_out;
// Guarded by g_out.
bool g_answer_pending = false;
std::optional<int> g_exit;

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
      if (g_answer_pending) {
        g_exit = status;
        return;
      }
    }
    std::_Exit(status);
  }
};

void set_answer_pending(bool pending) {
  std::lock_guard l(g_out);
  g_answer_pending = pending;
}

// Prints a command's answer, then ends the process if an exit was asked for
// while it was pending.
void print_answer(const std::string& line) {
  std::lock_guard l(g_out);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
  g_answer_pending = false;
  if (g_exit) {
    std::fflush(stderr);
    std::_Exit(*g_exit);
  }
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

  for (; i < argc; i += 2) {
    std::string name = argv[i];
    std::mutex m;
    std::condition_variable cv;
    std::optional<zev::Reply> reply;
    set_answer_pending(true);
    zev::Responder responder([&](zev::Reply r) {
      std::lock_guard l(m);
      reply = std::move(r);
      cv.notify_all();
    });
    bool handled = zev::dispatch_command(**state, zev::Call{name, argv[i + 1], app, responder});
    if (!handled) {
      zev::json::Writer w;
      w.begin_object().field("unhandled", name).end_object();
      print_answer(w.str());
      continue;
    }
    {
      std::unique_lock l(m);
      cv.wait(l, [&] { return reply.has_value(); });
    }
    zev::json::Writer w;
    w.begin_object();
    switch (reply->kind) {
      case zev::Reply::Kind::Ok: w.key("ok").raw(reply->body); break;
      case zev::Reply::Kind::Err: w.key("err").raw(reply->body); break;
      case zev::Reply::Kind::Refused: w.field("refused", reply->body); break;
    }
    w.end_object();
    print_answer(w.str());
  }
  runtime.wait_idle(std::chrono::seconds(linger));
  runtime.stop();
  return 0;
}
