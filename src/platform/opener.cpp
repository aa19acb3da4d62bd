#include "platform/opener.hpp"

#include "base/errors.hpp"
#include "platform/spawn.hpp"

namespace zev::platform {

std::expected<void, std::string> SystemOpener::open(std::string_view target) {
  const std::vector<std::vector<std::string>> methods = {
      {"xdg-open", std::string(target)},
      {"gio", "open", std::string(target)},
  };
  std::string last;
  for (const auto& argv : methods) {
    SpawnOptions opt;
    opt.search_path = true;
    auto pid = spawn_process(argv, opt);
    if (pid) {
      reap_in_background(*pid);
      return {};
    }
    last = argv[0] + ": " + os_error_text(pid.error());
  }
  return std::unexpected(last);
}

}  // namespace zev::platform
