#include "platform/opener.hpp"

#include <chrono>

#include "base/errors.hpp"
#include "platform/spawn.hpp"

namespace zev::platform {

namespace {

// A handler that fails says so at once; one still running after this is
// showing the target (a browser it started in the foreground).
constexpr std::chrono::milliseconds kAnswerBound{3000};

}  // namespace

std::expected<void, std::string> SystemOpener::open(std::string_view target) {
  const std::vector<std::vector<std::string>> methods = {
      {"xdg-open", std::string(target)},
      {"gio", "open", std::string(target)},
  };
  std::string errors;
  auto failed = [&](const std::string& program, const std::string& why) {
    if (!errors.empty()) errors += "; ";
    errors += program + ": " + why;
  };
  for (const auto& argv : methods) {
    SpawnOptions opt;
    opt.search_path = true;
    auto pid = spawn_process(argv, opt);
    if (!pid) {
      failed(argv[0], os_error_text(pid.error()));
      continue;
    }
    auto end = wait_exit(*pid, kAnswerBound);
    if (!end) {
      reap_in_background(*pid);
      return {};
    }
    if (end->code == 0) return {};
    failed(argv[0], end->code ? "exited with status " + std::to_string(*end->code)
                              : "ended by signal " + std::to_string(end->signal));
  }
  return std::unexpected(errors);
}

}  // namespace zev::platform
