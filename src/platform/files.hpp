// File services behind an interface, so tests can inject the faults the
// system will not produce on demand (a full disk, a file in use, a refused
// write) even when they run as root.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"

struct timespec;

namespace zev::platform {

enum class FileKind { Regular, Directory, Link, Other };

// What the system says of a file: its kind, size, last-write time and
// permission bits.
struct FileInfo {
  FileKind kind = FileKind::Other;
  uint64_t size = 0;
  // Nanoseconds since 1970 (see unix_nanos).
  uint64_t mtime_ns = 0;
  uint32_t mode = 0;  // permission bits, 07777
  bool regular() const { return kind == FileKind::Regular; }
  bool directory() const { return kind == FileKind::Directory; }
};

// Last-write time as nanoseconds since 1970; 0 before it, saturating far after.
uint64_t unix_nanos(const struct timespec& t);

// An open descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// A file open for writing. Each call answers 0 or the errno of the failure.
class OutFile {
 public:
  virtual ~OutFile() = default;
  virtual int write(std::string_view bytes) = 0;
  // Flushes the contents to the disk, before the rename that commits them.
  virtual int sync() = 0;
  virtual int close() = 0;
  // Starts writing what was written so far to the disk without waiting for
  // it, so that a later flush finds most of it done. A hint: 0 when unsure.
  virtual int start_writeback() { return 0; }
};

class Files {
 public:
  virtual ~Files() = default;

  // The whole file; an error when it is missing or unreadable. Only a
  // regular file is read: a link, a fifo or a device is unreadable, and the
  // open never waits.
  virtual Result<std::string> read(const std::filesystem::path& p) = 0;
  // Whether the file's metadata can be read (links followed).
  virtual bool exists(const std::filesystem::path& p) = 0;
  // Writes the bytes to a sibling whose extension is replaced by "tmp",
  // flushes it to the disk, renames it over `p` and flushes the folder: a
  // crash leaves either the old or the new file, never a torn one.
  virtual Status write_atomic(const std::filesystem::path& p, std::string_view bytes) = 0;
  virtual Status create_dirs(const std::filesystem::path& p) = 0;
  // Removing a file that does not exist succeeds.
  virtual Status remove_file(const std::filesystem::path& p) = 0;
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // The same, answering 0 or the errno, for callers that decide by it.
  virtual int rename_errno(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Creates or truncates `p` (0644 before the umask) for a file of our own:
  // a link, fifo or device in its place is removed, never written through.
  virtual std::expected<std::unique_ptr<OutFile>, int> open_write(const std::filesystem::path& p) = 0;
  // Opens a regular file for reading as `read` does (no link followed, no
  // wait, nothing but a regular file); the descriptor is the caller's to
  // close. Streaming readers (hashing) go through here.
  virtual Result<int> open_read(const std::filesystem::path& p);
  // Creates the folder 0700, its missing parents through create_dirs; an
  // existing folder is left as it is.
  virtual Status create_private_dir(const std::filesystem::path& p);
  // Flushes a regular file written and closed earlier to the disk (as
  // OutFile::sync would have), so that many files can be written first and
  // flushed together; 0 or the errno.
  virtual int flush(const std::filesystem::path& p);

  // Metadata of `p`, links followed; the errno when it cannot be read.
  virtual std::expected<FileInfo, int> stat(const std::filesystem::path& p);
  // The same for `p` itself: a link answers FileKind::Link.
  virtual std::expected<FileInfo, int> lstat(const std::filesystem::path& p);
  // lstat of each '/'-separated `rels[i]` under `root` into `out[i]`, as
  // lstat(root / rels[i]) answers it; the real files open each folder once
  // and look the names up in it instead of walking every whole path.
  virtual void lstat_under(const std::filesystem::path& root, std::span<const std::string_view> rels,
                           std::span<std::expected<FileInfo, int>> out);
  // Sets the permission bits (links followed); 0 or the errno.
  virtual int set_mode(const std::filesystem::path& p, uint32_t mode);
  // The names in a folder ("." and ".." left out), in the system's order.
  virtual std::expected<std::vector<std::string>, int> list_names(const std::filesystem::path& dir);
  // Free bytes for the calling user on the file system of `p` or of its
  // nearest ancestor that exists.
  virtual std::optional<uint64_t> free_space(const std::filesystem::path& p);
};

// The sibling written before the rename: "cache.json" -> "cache.tmp".
std::filesystem::path tmp_sibling(const std::filesystem::path& p);

// A rename over a file is not stopped by that file's own permissions: an
// existing file this user may not write answers the error that writing it in
// place would give. A missing file, or any other outcome, passes.
Status refuse_unwritable(const std::filesystem::path& p);

class RealFiles : public Files {
 public:
  Result<std::string> read(const std::filesystem::path& p) override;
  bool exists(const std::filesystem::path& p) override;
  Status write_atomic(const std::filesystem::path& p, std::string_view bytes) override;
  Status create_dirs(const std::filesystem::path& p) override;
  Status remove_file(const std::filesystem::path& p) override;
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  int rename_errno(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::expected<std::unique_ptr<OutFile>, int> open_write(const std::filesystem::path& p) override;
  void lstat_under(const std::filesystem::path& root, std::span<const std::string_view> rels,
                   std::span<std::expected<FileInfo, int>> out) override;
};

// The process's real file services.
RealFiles& real_files();

// A 1 MiB read buffer of the calling thread, not cleared: files are read in
// large pieces, and zeroing a fresh buffer for every small file would cost
// more than reading it.
std::span<char> read_buffer();

// Reads `fd` to its end in pieces of at most `buf.size()` bytes, handing
// each to `piece`; stops at the first non-zero errno that a read or `piece`
// gives and answers it (0 at the end of the file).
int read_pieces(int fd, std::span<char> buf, const std::function<int(std::string_view)>& piece);

// Reads up to `buf.size()` bytes at `offset` of an open descriptor (fewer
// at its end, 0 past it); the errno on failure.
std::expected<std::size_t, int> read_at(int fd, std::span<char> buf, uint64_t offset);

// Writes all bytes to an open descriptor; errno on failure.
int write_all(int fd, std::string_view bytes);
// Starts the writeback of `length` bytes of an open file from `offset` (0:
// to its end) without waiting for it; 0 or the errno.
int start_writeback(int fd, uint64_t offset, uint64_t length);
// Flushes the folder that holds `p`, so a rename in it survives a power cut.
void sync_parent(const std::filesystem::path& p);
// Gives `p` the permission bits of `like` (set-id bits left out: a
// downloaded program gains no privilege) and flushes `p` to the disk.
Status take_mode_and_flush(const std::filesystem::path& p, const std::filesystem::path& like);

}  // namespace zev::platform
