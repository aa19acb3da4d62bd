// A folder that only this user can write, for scratch files with fixed
// names: a shared temporary folder would let another user plant the file
// or a link in its place, or take the name first.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/errors.hpp"

namespace zev::platform {

// The user's cache folder: XDG_CACHE_HOME when it is an absolute path, else
// ".cache" in the home folder (HOME, else the password database's); none
// without either.
std::optional<std::filesystem::path> user_cache_dir();

// The user's runtime folder (XDG_RUNTIME_DIR) when it is a real folder of
// this user closed to others; otherwise "zev-launcher-<uid>" in the user's
// cache folder, created 0700 and checked the same way.
Result<std::filesystem::path> private_temp_dir();

// The same with the runtime folder and the cache folder given.
Result<std::filesystem::path> private_temp_dir(const std::optional<std::string>& runtime_dir,
                                               const std::optional<std::filesystem::path>& cache_dir);

}  // namespace zev::platform
