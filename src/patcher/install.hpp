// Placing verified files over the installation: a temporary sibling, then a
// rename, so a destination is only ever its old or its new version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/clock.hpp"
#include "base/errors.hpp"
#include "patcher/manifest.hpp"
#include "patcher/objects.hpp"

namespace zev::platform {
class Files;
}

namespace zev::patcher {

inline constexpr std::string_view kTempSuffix = ".zevnew";
inline constexpr std::string_view kAsideSuffix = ".zevold";
inline constexpr std::string_view kWriteProbe = ".zev-teste-gravacao";
inline constexpr auto kRenameRetryWait = std::chrono::milliseconds(400);
inline constexpr int kRenameRetries = 4;

// "<dest>.zevnew" beside the destination.
std::filesystem::path make_temp_path(const std::filesystem::path& dest);

// Renames `tmp` over `dest`. A destination held open (EBUSY, ETXTBSY) or
// refused (EACCES, EPERM) is tried 4 more times 400 ms apart, then moved
// aside to "<dest>.zevold" for the rename. On failure `tmp` is removed and
// the error reads "<dest> (<system text>)".
Status place_file(platform::Files& files, Clock& clock, const std::filesystem::path& tmp,
                  const std::filesystem::path& dest);

// Where a group's compressed object is read from: a whole downloaded
// object, or a range of a downloaded block.
struct ObjectSource {
  std::filesystem::path file;
  uint64_t offset = 0;
  std::optional<uint64_t> length;  // none: to the end of the file
};

// The first entry's destination, resolved under `root`, with its folder
// made. `entries` is not empty.
Result<std::filesystem::path> first_destination(platform::Files& files, const std::filesystem::path& root,
                                                const std::vector<FileEntry>& entries);
// The rest of a group's install once the first destination's sibling is
// decoded and flushed: it is placed over `dest0`, copied to the other
// entries, and every entry gets its record.
Result<std::vector<CacheRecord>> place_decoded(platform::Files& files, Clock& clock, const std::filesystem::path& root,
                                               const std::filesystem::path& dest0,
                                               const std::vector<FileEntry>& entries);

// Installs one object for every entry that carries it: the first entry is
// decoded from `source`, the others are copies of it. Records of the group
// come back only when all of it succeeded.
Result<std::vector<CacheRecord>> install_group(platform::Files& files, Clock& clock, const std::filesystem::path& root,
                                               const ObjectSource& source, const std::vector<FileEntry>& entries);

// Installing many small groups at once (a block): every group is written to
// its siblings first, the siblings are flushed together (their writeback was
// started as they were written, so one pass waits for all), and only then
// are they renamed into place. A crash at any point leaves every
// destination old or new.
struct StagedGroup {
  std::vector<std::filesystem::path> dests;  // in entry order
};

// Writes the group's siblings ("<dest>.zevnew"), not yet flushed. On failure
// none of them is left.
Status stage_group(platform::Files& files, const std::filesystem::path& root, const ObjectSource& source,
                   const std::vector<FileEntry>& entries, StagedGroup& out);
// Flushes the group's siblings to the disk.
Status flush_group(platform::Files& files, const StagedGroup& group);
// Removes the group's siblings.
void discard_group(platform::Files& files, const StagedGroup& group);
// Renames the flushed siblings over their destinations; the records when
// all of them were placed (on failure the siblings not placed are removed).
Result<std::vector<CacheRecord>> place_group(platform::Files& files, Clock& clock, const StagedGroup& group,
                                             const std::vector<FileEntry>& entries);

}  // namespace zev::patcher
