// A folder that only this user can write, for scratch files with fixed
// names: a shared temporary folder would let another user plant the file
// or a link in its place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/errors.hpp"

namespace zev::platform {

// The user's runtime folder (XDG_RUNTIME_DIR) when it is a real folder of
// this user closed to others; otherwise "zev-launcher-<uid>" in TMPDIR (or
// /tmp), created 0700 and checked the same way.
Result<std::filesystem::path> private_temp_dir();

// The same with the two variables given.
Result<std::filesystem::path> private_temp_dir(const std::optional<std::string>& runtime_dir,
                                               const std::optional<std::string>& tmp_dir);

}  // namespace zev::platform
