// The launcher's entry point.
#include <cstdio>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "core/app_handle.hpp"
#include "core/helpers.hpp"
#include "platform/event_loop.hpp"
#include "platform/process.hpp"
#include "platform/single_instance.hpp"

namespace {

// Until the window shell exists: events have no page to reach, window
// operations no window; an exit request ends the loop.
class HeadlessApp final : public zev::AppHandle {
 public:
  explicit HeadlessApp(zev::platform::EventLoop& loop) : loop_(loop) {}
  void emit(std::string_view, std::string) override {}
  void window(zev::WindowOp) override {}
  void request_exit(int status) override { loop_.request_exit(status); }

 private:
  zev::platform::EventLoop& loop_;
};

std::filesystem::path working_folder() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path() : p;
}

int run_launcher(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);

  // An earlier copy that a self-update replaced is still ending.
  auto earlier = zev::wait_pids(args);
  zev::wait_for_earlier_copies(earlier, zev::kWaitPidBound);

  auto parts = zev::set_up_launcher();
  if (!parts) {
    std::fprintf(stderr, "%s\n", parts.error().c_str());
    return 1;
  }
  zev::AppState& state = *(*parts)->state;

  // Before the guard: its listener posts here until it is destroyed.
  zev::platform::QueueLoop loop;
  auto app = std::make_shared<HeadlessApp>(loop);

  zev::platform::GuardOptions guard_opt;
  guard_opt.folder = zev::platform::default_guard_folder(zev::kAppIdentifier);
  guard_opt.handover = zev::platform::Handover{args, working_folder()};
  guard_opt.wait_for = earlier;
  auto guard = zev::platform::acquire_instance(guard_opt);
  if (!guard) {
    std::fprintf(stderr, "erro ao iniciar o launcher: %s\n", guard.error().c_str());
    return 1;
  }
  if (!*guard) return 0;  // the running launcher took over

  // Only the owner of the guard: a second start during a self-update would
  // otherwise delete the new copy being written.
  zev::remove_old_copies(state.files(), zev::platform::own_program_path());

  (*guard)->serve(loop, [app](zev::platform::Handover) {
    app->window(zev::WindowOp::Unminimize);
    app->window(zev::WindowOp::Show);
    app->window(zev::WindowOp::Focus);
    std::fprintf(stderr, "ZEV Valdren Online launcher: another start handed over.\n");
  });
  // Only the guard's owner supervises the game clients.
  zev::start_client_monitor(state, app);
  std::fprintf(stderr,
               "ZEV Valdren Online launcher: start-up done; the window is not built yet, so the "
               "launcher only keeps the single-instance guard until it is ended.\n");
  int status = loop.run();
  // The monitor calls into the loop; it stops before the loop goes.
  state.monitor.reset();
  return status;
}

}  // namespace

int main(int argc, char** argv) { return run_launcher(argc, argv); }
