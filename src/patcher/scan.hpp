// The last stage of a check: which files the installation should hold, how
// they compare with the disk (through the hash cache), and the plan or the
// "ready" answer that follows.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "core/runtime.hpp"
#include "patcher/cache.hpp"
#include "patcher/manifest.hpp"
#include "patcher/plan.hpp"
#include "patcher/progress.hpp"
#include "patcher/status.hpp"

namespace zev::platform {
class Files;
}  // namespace zev::platform

namespace zev::patcher {

// At most this many files are hashed at once.
inline constexpr std::size_t kHashJobs = 4;
// Hashed bytes are counted in steps of this size.
inline constexpr std::size_t kHashPiece = 1 << 20;
// Files are read in pieces of this size: small enough that a piece is still
// in the core's own cache when it is hashed, which makes the read nearly
// free beside the hardware SHA.
inline constexpr std::size_t kHashRead = 128 << 10;

// Positions in the effective list, not copies of its entries.
struct HashCandidate {
  std::size_t index = 0;
  std::filesystem::path path;
  uint64_t size = 0;
  uint64_t m = 0;
};

struct ScanResult {
  std::vector<std::size_t> to_download;
  std::vector<HashCandidate> candidates;
  Cache cache;
};

struct HashedFile {
  uint64_t size = 0;
  std::string h;  // lower-case hexadecimal SHA-256
};

// ---- effective file set

// Moves every entry whose `pk` is exactly "hd" out of `files`, appending its
// path to `excluded`.
void take_hd_files(std::vector<FileEntry>& files, std::vector<std::string>& excluded);

// Rewrites `m.files` into the effective list: selected tweaks overlaid (by
// ASCII-lower-cased path, higher `ordem` winning), their new files
// appended, and the files of unselected tweaks added to `excluded`.
void apply_tweaks(Manifest& m, const std::vector<std::string>& selected, std::vector<std::string>& excluded);

// ---- disk

// Size and SHA-256 of a file; when a `counter` is given, the bytes hashed
// are added to it in 1 MiB steps (and the rest at the end). An open or read failure is the
// system's error mapped as for every file error.
Result<HashedFile> hash_file(platform::Files& files, const std::filesystem::path& path, std::atomic<uint64_t>* counter);

// Compares the effective list with the disk; files the cache vouches for
// are not opened.
Result<ScanResult> scan_files(platform::Files& files, const std::vector<FileEntry>& effective, Cache cache,
                              const std::filesystem::path& root, bool full);
// The same over the cache's compact form; the result's cache is left empty.
Result<ScanResult> scan_files(platform::Files& files, const std::vector<FileEntry>& effective, const CacheIndex& cache,
                              const std::filesystem::path& root, bool full);

// Hashes the candidates, at most kHashJobs at once, with the "scan" ticker;
// each job tests `cancel` when it starts. Found hashes go into `scan.cache`
// and files that differ from the manifest onto `scan.to_download`.
// `effective` is the list the scan was made over.
asio::awaitable<Status> hash_candidates(const UpdateCtx& ctx, const std::vector<FileEntry>& effective,
                                        ScanResult& scan);

// "bad-path" naming the first link on the way to one of the paths that
// leads out of the root (links that stay inside are followed): nothing may
// be written or deleted through it.
Status check_links_beneath(const std::filesystem::path& root, const std::vector<FileEntry>& files,
                           const std::vector<FileEntry>& seed, const std::vector<std::string>& others);

// Whether the game program of the section in force is present.
bool is_client_installed(const Host& host);

// Whether the root holds anything but the launcher's own leftovers.
// `own_name` is the running program's file name, ignored when met.
bool folder_not_empty(platform::Files& files, const std::filesystem::path& root,
                      const std::optional<std::filesystem::path>& own_name);

// ---- plan

// Distinct objects counted once: `h` to `z`, a later entry replacing.
std::map<std::string, uint64_t> map_download_sizes(const std::vector<FileEntry>& a, const std::vector<FileEntry>& b);
uint64_t sum_download_bytes(const std::map<std::string, uint64_t>& sizes);
uint64_t sum_write_bytes(const std::vector<FileEntry>& a, const std::vector<FileEntry>& b);
// sum_download_bytes(map_download_sizes(a, b)) without a map of the hashes:
// the `z` of each hash's last entry, each hash counted once.
uint64_t distinct_download_bytes(const std::vector<FileEntry>& a, const std::vector<FileEntry>& b);
// The same with `a` given as positions in `files`.
uint64_t distinct_download_bytes(const std::vector<FileEntry>& files, const std::vector<std::size_t>& picked,
                                 const std::vector<FileEntry>& b);
uint64_t sum_write_bytes(const std::vector<FileEntry>& files, const std::vector<std::size_t>& picked,
                         const std::vector<FileEntry>& b);

// The status every answer before a plan starts from (state "offline").
CheckResult build_initial_status(const Host& host, const LocalState& local);

// cache.json read into its compact form on the blocking pool, started at
// the beginning of a check so that it runs while the manifest is fetched.
class CacheRead {
 public:
  static std::shared_ptr<CacheRead> start(Env& env);
  // Waits for the read; an unreadable or bad file gives the empty cache.
  asio::awaitable<CacheIndex> take();

 private:
  JoinLatch done_{1};
  CacheIndex index_;
};

// Effective set, scan, hashing, plan and decision. "ready" saves cache.json
// then state.json; "update" and "install" leave the plan in the slot.
// Without `cache` given, cache.json is read here.
asio::awaitable<Result<CheckResult>> scan_and_plan(const UpdateCtx& ctx, Manifest manifest, LocalState local, bool full,
                                                   std::shared_ptr<CacheRead> cache = nullptr);

}  // namespace zev::patcher
