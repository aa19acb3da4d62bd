// Serves the page's commands over standard input and output, through the real
// state and dispatcher, for page tests that run the page in a browser with
// this program standing in for the launcher window.
//
// Each input line is one command: {"id":N,"cmd":NAME,"args":{...}}.
// Each output line is one JSON object: an answer {"id":N,"ok":V},
// {"id":N,"err":E}, {"id":N,"refused":TEXT} or {"id":N,"unhandled":NAME};
// an event {"event":NAME,"payload":V}; a window operation {"window":OP}; or
// {"exit":S} when the launcher asks to end. Answers and events share the one
// stream, so their order is the order in which the launcher produced them.
// At the end of input the host waits for the commands still running and for
// the background tasks they started (at most 30 s), then exits 0.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "base/json.hpp"
#include "reply_json.hpp"

namespace {

std::mutex g_out;
std::condition_variable g_out_cv;
std::size_t g_unanswered = 0;  // under g_out
std::optional<int> g_exit;     // under g_out

void print_line(const std::string& line) {
  std::lock_guard l(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class HostApp final : public zev::AppHandle {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    zev::json::Writer w;
    w.begin_object().field("event", event).key("payload").raw(payload_json).end_object();
    print_line(w.str());
  }
  void window(zev::WindowOp op) override {
    static const char* names[] = {"minimize", "unminimize", "show", "focus"};
    zev::json::Writer w;
    w.begin_object().field("window", names[static_cast<int>(op)]).end_object();
    print_line(w.str());
  }
  void request_exit(int status) override {
    zev::json::Writer w;
    w.begin_object().field("exit", status).end_object();
    print_line(w.str());
    std::lock_guard l(g_out);
    if (g_unanswered > 0) {
      g_exit = status;
      return;
    }
    std::fflush(stdout);
    std::_Exit(status);
  }
};

struct Request {
  uint64_t id = 0;
  std::string cmd;
  std::string args = "{}";
};

Request parse_request(std::string_view line) {
  zev::json::Reader r(line);
  Request req;
  bool has_id = false;
  bool has_cmd = false;
  r.begin_object();
  std::string key;
  while (r.next_key(key)) {
    if (key == "id") {
      req.id = r.read_u64();
      has_id = true;
    } else if (key == "cmd") {
      req.cmd = r.read_string();
      has_cmd = true;
    } else if (key == "args") {
      req.args = std::string(r.raw_value());
    } else {
      r.skip_value();
    }
  }
  r.expect_end();
  if (!has_id) throw zev::json::Error("missing field `id`");
  if (!has_cmd) throw zev::json::Error("missing field `cmd`");
  return req;
}

std::string answer_line(uint64_t id, const zev::Reply& reply) {
  zev::json::Writer w;
  w.begin_object().field("id", static_cast<unsigned long long>(id));
  zev::tools::write_reply_member(w, reply);
  w.end_object();
  return w.str();
}

}  // namespace

int main() {
  auto parts = zev::set_up_launcher();
  if (!parts) {
    std::fprintf(stderr, "%s\n", parts.error().c_str());
    return 1;
  }
  zev::AppState& state = *(*parts)->state;
  zev::Runtime& runtime = (*parts)->runtime;
  auto app = std::make_shared<HostApp>();
  zev::start_client_monitor(state, app);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    Request req;
    try {
      req = parse_request(line);
    } catch (const zev::json::Error& e) {
      zev::json::Writer w;
      w.begin_object().field("bad", std::string(e.what())).end_object();
      print_line(w.str());
      continue;
    }
    // An unhandled name's responder is refused when it goes; that is no answer.
    auto ignored = std::make_shared<bool>(false);
    const uint64_t id = req.id;
    zev::Responder responder([id, ignored](zev::Reply r) {
      if (!*ignored) print_line(answer_line(id, r));
      std::lock_guard l(g_out);
      --g_unanswered;
      if (g_unanswered == 0 && g_exit) {
        std::fflush(stdout);
        std::_Exit(*g_exit);
      }
      g_out_cv.notify_all();
    });
    {
      std::lock_guard l(g_out);
      ++g_unanswered;
    }
    if (!zev::dispatch_command(state, zev::Call{req.cmd, req.args, app, responder})) {
      *ignored = true;
      zev::json::Writer w;
      w.begin_object().field("id", static_cast<unsigned long long>(id)).field("unhandled", req.cmd).end_object();
      print_line(w.str());
    }
  }
  {
    std::unique_lock l(g_out);
    g_out_cv.wait(l, [] { return g_unanswered == 0; });
  }
  runtime.wait_idle(std::chrono::seconds(30));
  state.monitor.reset();
  return 0;
}
