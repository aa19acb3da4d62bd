// Small helpers shared by every subsystem.
#pragma once

#include "base/clock.hpp"
#include "base/hex.hpp"
#include "base/version.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zev {

// The application's identity towards the desktop (single-instance guard,
// window class): the maker's domain reversed, then ".launcher".
inline constexpr std::string_view kAppIdentifier = "example.zev-valdren.launcher";

// <root>/user/launcher, where the launcher keeps its own files.
std::filesystem::path launcher_dir(const std::filesystem::path& root);

// Path text for the page: parts that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& p);

}  // namespace zev
