// The download phase of an update: objects grouped by hash, whole blocks
// where enough of them is wanted, single objects for the rest, each
// verified and placed before it is recorded.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "patcher/manifest.hpp"
#include "patcher/objects.hpp"
#include "patcher/plan.hpp"

namespace zev::patcher {

inline constexpr std::size_t kBlocksInFlight = 6;
inline constexpr std::size_t kSinglesInFlight = 32;
// A block with this many wanted objects is fetched whole whatever its size.
inline constexpr std::size_t kWholeBlockGroups = 200;

// One object and every entry that carries it, in list order.
struct ObjectGroup {
  std::string h;
  std::vector<FileEntry> entries;
  uint64_t z() const { return entries.front().z; }
};

struct BlockGroup {
  ObjectGroup group;
  uint64_t offset = 0;
};

struct BlockJob {
  uint32_t index = 0;
  Bloco bloco;
  std::vector<BlockGroup> groups;
};

struct DownloadLayout {
  std::vector<BlockJob> blocks;
  std::vector<ObjectGroup> singles;
  // Sum of `z` over the whole blocks and the single objects.
  uint64_t base_total = 0;
  // Destinations to install.
  uint64_t files_total = 0;
};

// Groups the entries by hash and decides, block by block, whether it is
// fetched whole.
DownloadLayout layout_downloads(const std::vector<FileEntry>& entries, const std::vector<Bloco>& blocos);

// The records of every file the phase installed, shared by its jobs.
class CacheRecords {
 public:
  void append(std::vector<CacheRecord> records);
  std::vector<CacheRecord> take();

 private:
  std::mutex m_;
  std::vector<CacheRecord> list_;
};

// Gives a failed block's groups to the single phase, correcting the
// progress: its received bytes come out of bytes done and the total counts
// the objects instead of the block.
std::vector<ObjectGroup> split_failed_block(ProgressCounters& counters, const BlockJob& block, uint64_t received);

// Fetches and installs `entries`. The first failure sets the run's cancel
// token, and the phase returns only when every job it started has ended,
// each within one object.
asio::awaitable<Status> download_and_apply(const UpdateCtx& ctx, std::vector<FileEntry> entries,
                                           std::vector<Bloco> blocos, CacheRecords& records);

}  // namespace zev::patcher
