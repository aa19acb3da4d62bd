// The launcher's entry point.
#include <gtk/gtk.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "core/config.hpp"
#include "core/helpers.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/single_instance.hpp"
#include "shell/embedded.hpp"
#include "shell/window.hpp"

namespace {

std::filesystem::path working_folder() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path() : p;
}

int run_launcher(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);

  // The engine's web process starts first: the wait for an earlier copy,
  // set-up and the guard run while it starts. Without a display a second
  // start still hands over; the first stops after the guard, as ever.
  const bool display = gtk_init_check(nullptr, nullptr);
  const std::filesystem::path root = zev::install_root(zev::platform::own_program_path());
  auto options = zev::shell::launcher_window_options(root, zev::embedded_page());
  if (display) options.engine = zev::shell::start_web_engine(zev::platform::real_files(), options);

  // An earlier copy that a self-update replaced is still ending.
  auto earlier = zev::wait_pids(args);
  zev::wait_for_earlier_copies(earlier, zev::kWaitPidBound);

  zev::SetupOptions setup;
  setup.root = root;
  auto parts = zev::set_up_launcher(setup);
  if (!parts) {
    std::fprintf(stderr, "%s\n", parts.error().c_str());
    return 1;
  }
  zev::AppState& state = *(*parts)->state;

  // Before the guard: its listener posts here until it is destroyed.
  zev::shell::GtkLoop loop;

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

  if (!display) {
    std::fprintf(stderr, "erro ao abrir a janela principal: no display to open it on\n");
    return 1;
  }
#ifdef ZEV_TEST_BUILD
  // A build for the window tests: the page can print what it saw.
  options.test_reports = true;
#endif
  auto app = zev::shell::setup_main_window(loop, state, std::move(options));
  if (!app) {
    std::fprintf(stderr, "erro ao abrir a janela principal: %s\n", app.error().detail.c_str());
    return 1;
  }

  (*guard)->serve(loop, [app = *app](zev::platform::Handover h) {
    zev::shell::on_second_instance(*app, h);
    std::fprintf(stderr, "ZEV Valdren Online launcher: another start handed over.\n");
  });
  std::fprintf(stderr, "ZEV Valdren Online launcher: the window is open.\n");
  int status = loop.run();
  // Tasks on the runtime's threads and the client monitor may still be
  // running, over the state and the loop that unwinding would destroy under
  // them: end here. Every file was written when it changed.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) { return run_launcher(argc, argv); }
