#include "platform/process.hpp"

#include <system_error>

namespace zev::platform {

std::optional<std::filesystem::path> own_program_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

}  // namespace zev::platform
