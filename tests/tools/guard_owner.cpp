// Takes the launcher's single-instance guard as the launcher does, for tests
// that need a real owner or a real second start.
//
//   guard-owner [ARGS...]
//
// As the owner it prints {"owner":PID} and then, for every start that hands
// over, {"args":[...],"cwd":"..."} on standard output, until it is killed.
// A later start hands over its whole argv and working folder, prints
// {"handed-over":PID} and exits 0. "--wait-pid=" arguments name owners to
// wait for rather than hand over to, as in the launcher; "--wait-bound-ms=N"
// shortens how long they are waited for.
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "core/helpers.hpp"
#include "platform/event_loop.hpp"
#include "platform/single_instance.hpp"

namespace {

void print(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);

  zev::platform::GuardOptions opt;
  opt.folder = zev::platform::default_guard_folder(zev::kAppIdentifier);
  opt.handover = zev::platform::Handover{args, ec ? std::filesystem::path() : cwd};
  opt.wait_for = zev::wait_pids(args);
  for (const auto& a : args)
    if (a.rfind("--wait-bound-ms=", 0) == 0) opt.wait_bound = std::chrono::milliseconds(std::stoll(a.substr(16)));
  auto guard = zev::platform::acquire_instance(opt);
  if (!guard) {
    std::fprintf(stderr, "guard-owner: %s\n", guard.error().c_str());
    return 1;
  }
  if (!*guard) {
    print("{\"handed-over\":" + std::to_string(getpid()) + "}");
    return 0;
  }
  zev::platform::QueueLoop loop;
  std::thread::id loop_thread = std::this_thread::get_id();
  (*guard)->serve(loop, [&](zev::platform::Handover h) {
    zev::json::Writer w;
    w.begin_object().key("args").begin_array();
    for (const auto& a : h.args) w.value(zev::text::lossy_utf8(a));
    w.end_array().field("cwd", zev::text::lossy_utf8(h.cwd.string()));
    w.field("on_loop_thread", std::this_thread::get_id() == loop_thread).end_object();
    print(w.str());
  });
  print("{\"owner\":" + std::to_string(getpid()) + "}");
  return loop.run();
}
