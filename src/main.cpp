// The launcher's entry point.
#include <cstdio>

#include "core/http.hpp"
#include "core/startup.hpp"
#include "platform/opener.hpp"

namespace {

int run_launcher() {
  zev::http::global_init();  // before any thread starts
  zev::Runtime runtime(4, 8);
  zev::platform::SystemOpener opener;
  zev::Services services;
  services.opener = &opener;
  auto state = zev::build_app_state(runtime, zev::system_clock(), services);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    return 1;
  }
  std::fprintf(stderr,
               "ZEV Valdren Online launcher: start-up done; the window is not built yet, so the "
               "launcher stops here.\n");
  return 0;
}

}  // namespace

int main() { return run_launcher(); }
