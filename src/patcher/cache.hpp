// cache.json (size, time and hash of every installed file) and state.json
// (the manifest the installation was last brought to). Writers go through a
// sibling and a rename; readers never fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/errors.hpp"

namespace zev::platform {
class Files;
}

namespace zev::patcher {

struct CacheEntry {
  uint64_t s = 0;
  uint64_t m = 0;
  std::string h;
  bool operator==(const CacheEntry&) const = default;
};

// Manifest-relative path (as the manifest writes it) to entry.
using Cache = std::map<std::string, CacheEntry>;

struct LocalState {
  std::optional<std::string> version;
  uint64_t seq = 0;
  bool installed = false;
  bool operator==(const LocalState&) const = default;
};

inline constexpr std::string_view kCacheFile = "cache.json";
inline constexpr std::string_view kStateFile = "state.json";

std::string cache_to_json(const Cache& cache);
std::string local_state_to_json(const LocalState& st);

Status save_cache(platform::Files& files, const std::filesystem::path& path, const Cache& cache);
Status save_local_state(platform::Files& files, const std::filesystem::path& path, const LocalState& st);

// Empty on any failure; a single bad entry discards the whole file.
Cache load_cache(platform::Files& files, const std::filesystem::path& path);
// The defaults (no version, seq 0, not installed) on any failure.
LocalState load_local_state(platform::Files& files, const std::filesystem::path& path);

Cache parse_cache(std::string_view text);
LocalState parse_local_state(std::string_view text);

// Size and last-write time of a file as the cache records them.
Result<std::pair<uint64_t, uint64_t>> file_size_and_mtime(platform::Files& files, const std::filesystem::path& p);

}  // namespace zev::patcher
