// Runs page commands headless through the real state and dispatcher.
//
//   launcher-cmd [--linger SECONDS] NAME 'JSON-ARGS' [NAME 'JSON-ARGS' ...]
//
// Each answer is one JSON line on standard output: {"ok":V}, {"err":E},
// {"refused":"TEXT"} or {"unhandled":"NAME"}. Each event is one line
// {"event":NAME,"payload":V} on standard error. After the last command the
// driver waits for the background tasks the commands started, at most the
// linger time (30 s unless told), and exits 0. An exit the launcher asks
// for ends it with that status: at once, or, while commands wait for their
// answers, right after the last of them is printed (as the window delivers
// a reply before its event loop stops).
//
// A name written "&NAME" is dispatched without waiting for its answer (its
// line comes when it is answered, before the driver ends), so a command can
// be given while another runs. The pair "--wait-event TEXT" waits, at most
// 60 s, until an event line containing TEXT has been printed.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "base/json.hpp"
#include "reply_json.hpp"

namespace {

std::mutex g_out;
std::condition_variable g_out_cv;
std::vector<std::string> g_events;  // under g_out
std::size_t g_unanswered = 0;       // under g_out
std::optional<int> g_exit;          // under g_out

class DriverApp final : public zev::AppHandle {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    zev::json::Writer w;
    w.begin_object().field("event", event).key("payload").raw(payload_json).end_object();
    std::lock_guard l(g_out);
    std::fprintf(stderr, "%s\n", w.str().c_str());
    std::fflush(stderr);
    g_events.push_back(w.str());
    g_out_cv.notify_all();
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
      if (g_unanswered > 0) {
        g_exit = status;
        return;
      }
    }
    std::_Exit(status);
  }
};

void print_line(const std::string& line) {
  std::lock_guard l(g_out);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

std::string reply_line(const zev::Reply& reply) {
  zev::json::Writer w;
  w.begin_object();
  zev::tools::write_reply_member(w, reply);
  w.end_object();
  return w.take();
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

  auto parts = zev::set_up_launcher();
  if (!parts) {
    std::fprintf(stderr, "%s\n", parts.error().c_str());
    return 1;
  }
  zev::AppState& state = *(*parts)->state;
  zev::Runtime& runtime = (*parts)->runtime;
  auto app = std::make_shared<DriverApp>();
  // As the window's set-up does: re-adoption, then the supervisor's passes.
  zev::start_client_monitor(state, app);

  for (; i < argc; i += 2) {
    std::string name = argv[i];
    if (name == "--wait-event") {
      std::string text = argv[i + 1];
      std::unique_lock l(g_out);
      g_out_cv.wait_for(l, std::chrono::seconds(60), [&] {
        for (const auto& e : g_events)
          if (e.find(text) != std::string::npos) return true;
        return false;
      });
      continue;
    }
    bool wait = true;
    if (!name.empty() && name[0] == '&') {
      wait = false;
      name.erase(0, 1);
    }
    auto reply = std::make_shared<std::optional<zev::Reply>>();
    // An unhandled name's responder is refused when it goes; that is no answer.
    auto ignored = std::make_shared<bool>(false);
    zev::Responder responder([reply, ignored](zev::Reply r) {
      if (!*ignored) print_line(reply_line(r));
      std::lock_guard l(g_out);
      *reply = std::move(r);
      --g_unanswered;
      if (g_unanswered == 0 && g_exit) std::_Exit(*g_exit);
      g_out_cv.notify_all();
    });
    {
      std::lock_guard l(g_out);
      ++g_unanswered;
    }
    bool handled = zev::dispatch_command(state, zev::Call{name, argv[i + 1], app, responder});
    if (!handled) {
      *ignored = true;
      zev::json::Writer w;
      w.begin_object().field("unhandled", name).end_object();
      print_line(w.str());
      continue;
    }
    if (wait) {
      std::unique_lock l(g_out);
      g_out_cv.wait(l, [&] { return reply->has_value(); });
    }
  }
  {
    std::unique_lock l(g_out);
    g_out_cv.wait(l, [] { return g_unanswered == 0; });
  }
  runtime.wait_idle(std::chrono::seconds(linger));
  state.monitor.reset();
  runtime.stop();
  return 0;
}
