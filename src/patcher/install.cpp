/*
 * Installs decoded objects by writing a sibling next to each destination and renaming it over.
 * install_group does a group in one go: it decodes the first entry, places it and copies the
 * placed file to the others. stage_group, flush_group and place_group split the same work into
 * steps, to be called in that order, with discard_group for a staged group that is given up. Both
 * routes end in place_file, and neither rolls back: files placed before a failure stay, and the
 * caller gets the error without their records.
 */
#include "patcher/install.hpp"

#include <cerrno>

#include "core/helpers.hpp"
#include "patcher/cache.hpp"
#include "platform/files.hpp"

namespace zev::patcher {

namespace fs = std::filesystem;

// The suffix is appended to the whole name, so "data/a.pak" gives "data/a.pak.zevnew". Staying in
// the same folder keeps the later rename within one directory. The staging steps recompute this
// name from the destination instead of storing it, so they must all use this function.
fs::path make_temp_path(const fs::path& dest) {
  auto t = dest;
  t += kTempSuffix;
  return t;
}

namespace {

// The errors a file in use or a refused access give on Linux.
bool is_held(int e) { return e == EBUSY || e == ETXTBSY || e == EACCES || e == EPERM; }

fs::path aside_path(const fs::path& dest) {
  auto t = dest;
  t += kAsideSuffix;
  return t;
}

// Whether a file can be made in the folder at all.
bool probe_folder(platform::Files& files, const fs::path& folder) {
  fs::path probe = folder / kWriteProbe;
  auto f = files.open_write(probe);
  if (!f) return false;
  (void)(*f)->close();
  f->reset();
  (void)files.remove_file(probe);
  return true;
}

}  // namespace

Status place_file(platform::Files& files, Clock& clock, const fs::path& tmp, const fs::path& dest) {
  // A read-only destination loses that mark; the new file keeps the
  // other permission bits of the one it replaces.
  constexpr uint32_t kOwnerWrite = 0200;
  // The destination itself, never a link's target.
  if (auto st = files.lstat(dest); st && st->regular()) {
    // A destination with mode 0555 gives 0755 here. Failures to set the mode are ignored, and the
    // rename is tried regardless.
    uint32_t mode = st->mode | kOwnerWrite;
    if ((st->mode & kOwnerWrite) == 0) (void)files.set_mode(dest, mode);
    (void)files.set_mode(tmp, mode);
  }

  int e = files.rename_errno(tmp, dest);
  if (e == 0) return {};
  // Read before the retries, because it also decides the error code at the end. A destination that
  // does not exist cannot be held, so its failure skips the waits.
  bool dest_exists = files.exists(dest);
  if (is_held(e) && dest_exists) {
    // Blocks the calling thread for up to 4 x 400 ms = 1.6 s, and stops at the first rename that
    // works or leaves its last error in `e`.
    for (int i = 0; i < kRenameRetries && e != 0; ++i) {
      clock.sleep(kRenameRetryWait);
      e = files.rename_errno(tmp, dest);
    }
    if (e == 0) return {};
    fs::path aside = aside_path(dest);
    (void)files.remove_file(aside);
    // Moving the old file away frees the name for the new one. If the second rename still fails,
    // the old file is renamed back and the error of that second rename is reported.
    if (files.rename_errno(dest, aside) == 0) {
      e = files.rename_errno(tmp, dest);
      if (e == 0) {
        (void)files.remove_file(aside);
        return {};
      }
      (void)files.rename_errno(aside, dest);
    }
  }

  (void)files.remove_file(tmp);
  // Tells a held file from a folder that refuses writes, since both can give EACCES. Only when a
  // new file can be made in the folder does the error become in_use; otherwise it keeps the code
  // from to_io_error.
  bool probed = probe_folder(files, dest.parent_path());
  AppError err = to_io_error(e);
  if (is_held(e) && dest_exists && probed) err.code = std::string(err::in_use);
  err.detail = path_text(dest) + " (" + err.detail + ")";
  return std::unexpected(std::move(err));
}

namespace {

// Copies `from` to `to` through the file services, flushed (or, without
// `flush`, with its writeback only started).
Status copy_flushed(platform::Files& files, const fs::path& from, const fs::path& to, bool flush = true) {
  auto opened = files.open_read(from);
  if (!opened) return std::unexpected(opened.error());
  platform::UniqueFd in(*opened);
  auto out = files.open_write(to);
  if (!out) return std::unexpected(to_io_error(out.error()));
  int e = platform::read_pieces(in.get(), platform::read_buffer(),
                                [&](std::string_view piece) { return (*out)->write(piece); });
  in.reset();
  // Without `flush` the data may not be on the disk yet when this returns; flush_group must wait
  // for it before the rename.
  if (!e) e = flush ? (*out)->sync() : (*out)->start_writeback();
  // The output is closed even after a failed write, and the earliest error is the one reported.
  int ce = (*out)->close();
  if (!e) e = ce;
  if (e) {
    (void)files.remove_file(to);
    return std::unexpected(to_io_error(e));
  }
  return {};
}

Result<CacheRecord> record_of(platform::Files& files, const FileEntry& entry, const fs::path& dest) {
  // Size and modification time come from the file on disk, not the manifest, so this must run
  // after the file is placed.
  auto sm = file_size_and_mtime(files, dest);
  if (!sm) return std::unexpected(sm.error());
  return CacheRecord{entry.p, entry.h.str(), sm->first, sm->second};
}

}  // namespace

Result<std::filesystem::path> first_destination(platform::Files& files, const fs::path& root,
                                                const std::vector<FileEntry>& entries) {
  auto dest0 = safe_join(root, entries.front().p);
  if (!dest0) return std::unexpected(dest0.error());
  if (auto d = files.create_dirs(dest0->parent_path()); !d) return std::unexpected(d.error());
  return dest0;
}

Result<std::vector<CacheRecord>> place_decoded(platform::Files& files, Clock& clock, const fs::path& root,
                                               const fs::path& dest0, const std::vector<FileEntry>& entries) {
  std::vector<CacheRecord> records;
  // The rename consumes the first sibling, so the copies below read from `dest0`.
  if (auto p = place_file(files, clock, make_temp_path(dest0), dest0); !p) return std::unexpected(p.error());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const FileEntry& e = entries[i];
    fs::path dest = dest0;
    if (i > 0) {
      auto d = safe_join(root, e.p);
      if (!d) return std::unexpected(d.error());
      dest = *d;
      if (auto c = files.create_dirs(dest.parent_path()); !c) return std::unexpected(c.error());
      fs::path tmp = make_temp_path(dest);
      // Flushed before its rename, so the destination's name does not come to point at data still
      // unwritten.
      if (auto c = copy_flushed(files, dest0, tmp); !c) return std::unexpected(c.error());
      if (auto p = place_file(files, clock, tmp, dest); !p) return std::unexpected(p.error());
    }
    auto r = record_of(files, e, dest);
    if (!r) return std::unexpected(r.error());
    records.push_back(std::move(*r));
  }
  return records;
}

Result<std::vector<CacheRecord>> install_group(platform::Files& files, Clock& clock, const fs::path& root,
                                               const ObjectSource& source, const std::vector<FileEntry>& entries) {
  // Must come before front(), which is undefined on an empty list.
  if (entries.empty()) return std::vector<CacheRecord>{};
  const FileEntry& first = entries.front();
  auto dest0 = first_destination(files, root, entries);
  if (!dest0) return std::unexpected(dest0.error());
  if (auto u = unpack_object_range(files, source.file, source.offset, source.length, make_temp_path(*dest0), first.s,
                                   first.h.str());
      !u)
    return std::unexpected(u.error());
  return place_decoded(files, clock, root, *dest0, entries);
}

Status stage_group(platform::Files& files, const fs::path& root, const ObjectSource& source,
                   const std::vector<FileEntry>& entries, StagedGroup& out) {
  out.dests.clear();
  // Every path is resolved before anything is written, so a refused path in the last entry leaves
  // no sibling behind. `dests` keeps the order of `entries`, and place_group pairs the two by
  // index.
  for (const FileEntry& e : entries) {
    auto dest = safe_join(root, e.p);
    if (!dest) return std::unexpected(dest.error());
    out.dests.push_back(std::move(*dest));
  }
  if (entries.empty()) return {};
  const FileEntry& first = entries.front();
  if (auto d = files.create_dirs(out.dests[0].parent_path()); !d) return std::unexpected(d.error());
  fs::path tmp0 = make_temp_path(out.dests[0]);
  if (auto u =
          unpack_object_range_unflushed(files, source.file, source.offset, source.length, tmp0, first.s, first.h.str());
      !u)
    return std::unexpected(u.error());
  // The other entries are copies of the first sibling, made before anything
  // is placed.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    Status st = files.create_dirs(out.dests[i].parent_path());
    if (st) st = copy_flushed(files, tmp0, make_temp_path(out.dests[i]), false);
    if (!st) {
      // copy_flushed removes its own partial output, so only the earlier siblings are left to
      // clear: a failure at index 2 removes 0 and 1.
      for (std::size_t k = 0; k < i; ++k) (void)files.remove_file(make_temp_path(out.dests[k]));
      return st;
    }
  }
  return {};
}

// Stops at the first failure and leaves the siblings in place; discard_group removes them.
Status flush_group(platform::Files& files, const StagedGroup& group) {
  for (const fs::path& dest : group.dests)
    if (int e = files.flush(make_temp_path(dest))) return std::unexpected(to_io_error(e));
  return {};
}

void discard_group(platform::Files& files, const StagedGroup& group) {
  for (const fs::path& dest : group.dests) (void)files.remove_file(make_temp_path(dest));
}

// `entries` must be the list the group was staged from, in the same order.
Result<std::vector<CacheRecord>> place_group(platform::Files& files, Clock& clock, const StagedGroup& group,
                                             const std::vector<FileEntry>& entries) {
  std::vector<CacheRecord> records;
  for (std::size_t i = 0; i < group.dests.size(); ++i) {
    const fs::path& dest = group.dests[i];
    Status st = place_file(files, clock, make_temp_path(dest), dest);
    Result<CacheRecord> r = st ? record_of(files, entries[i], dest) : Result<CacheRecord>(std::unexpected(st.error()));
    if (!r) {
      // Starts after `i` because place_file has already renamed or removed that sibling. With four
      // files and a failure at index 1, siblings 2 and 3 are removed and file 0 stays installed.
      for (std::size_t k = i + 1; k < group.dests.size(); ++k) (void)files.remove_file(make_temp_path(group.dests[k]));
      return std::unexpected(r.error());
    }
    records.push_back(std::move(*r));
  }
  return records;
}

}  // namespace zev::patcher
