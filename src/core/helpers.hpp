// Small helpers shared by every subsystem.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace zev {

inline constexpr std::string_view kVersion = "1.0.16";
// The application's identity towards the desktop (single-instance guard,
// window class): the maker's domain reversed, then ".launcher".
inline constexpr std::string_view kAppIdentifier = "example.zev-valdren.launcher";
inline constexpr std::string_view kUserAgent = "ZEVValdrenLauncher/1.0.16";

inline constexpr std::string_view kHexLower = "0123456789abcdef";
inline constexpr std::string_view kHexUpper = "0123456789ABCDEF";

std::string encode_hex(std::string_view alphabet, std::span<const unsigned char> bytes);
std::string encode_hex(std::string_view alphabet, std::string_view bytes);

// Whole seconds since 1970-01-01 UTC; 0 for earlier times.
uint64_t unix_seconds(std::chrono::system_clock::time_point t);
uint64_t unix_now();

// <root>/user/launcher, where the launcher keeps its own files.
std::filesystem::path launcher_dir(const std::filesystem::path& root);

// Path text for the page: parts that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& p);

}  // namespace zev
