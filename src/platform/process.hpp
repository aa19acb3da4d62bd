// Process services of the operating system.
#pragma once

#include <filesystem>
#include <optional>

namespace zev::platform {

// The path of the running program (from /proc/self/exe).
std::optional<std::filesystem::path> own_program_path();

}  // namespace zev::platform
