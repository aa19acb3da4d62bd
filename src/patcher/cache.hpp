// cache.json (size, time and hash of every installed file) and state.json
// (the manifest the installation was last brought to). Writers go through a
// sibling and a rename; readers never fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// cache.json read for lookups by path: what parse_cache accepts, held as
// one block of text and a sorted table instead of a node per entry, so a
// check that only compares pays for neither. `to_cache` gives the map when
// the cache is to change.
class CacheIndex {
 public:
  struct Entry {
    uint64_t s = 0;
    uint64_t m = 0;
    std::string_view h;
  };

  CacheIndex() = default;
  CacheIndex(CacheIndex&&) = default;
  CacheIndex& operator=(CacheIndex&&) = default;
  // The slots point into text_: a copy would point into the original.
  CacheIndex(const CacheIndex&) = delete;
  CacheIndex& operator=(const CacheIndex&) = delete;

  // Empty on any failure, exactly as parse_cache.
  static CacheIndex parse(std::string_view text);
  static CacheIndex of(const Cache& cache);

  // The entry under exactly `p`. `hint` is the caller's own cursor: paths
  // looked up in the order the cache holds them are found without a search.
  const Entry* find(std::string_view p, std::size_t& hint) const;
  std::size_t size() const { return slots_.size(); }
  Cache to_cache() const;

 private:
  struct Slot {
    std::string_view key;
    Entry entry;
  };
  void reserve(std::size_t bytes);
  void add(std::string_view key, uint64_t s, uint64_t m, std::string_view h);
  void seal();

  // Keys and hashes the slots point into: one block, made once at its full
  // size, that moves with the index without being copied.
  std::unique_ptr<char[]> text_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
  std::vector<Slot> slots_;
};

// Size and last-write time of a file as the cache records them.
Result<std::pair<uint64_t, uint64_t>> file_size_and_mtime(platform::Files& files, const std::filesystem::path& p);

}  // namespace zev::patcher
