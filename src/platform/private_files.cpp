/*
 * Creates, fills, lists, renames and removes files and folders with modes closed to other users.
 * Modes are set on open descriptors, so the object changed is the one that was opened, and both
 * writers share one routine that opens the target. Errors travel as errno values and become the
 * project's error type on return.
 */
#include "platform/private_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include "platform/files.hpp"

namespace zev::platform {

Status make_private_dir(const std::filesystem::path& p) {
  std::error_code ec;
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(to_io_error(errno));
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(to_io_error(errno));
  // The umask can take bits from mkdir's mode, and an existing folder keeps its own; this settles
  // both.
  int e = ::fchmod(fd, 0700) == 0 ? 0 : errno;
  ::close(fd);
  if (e != 0) return std::unexpected(to_io_error(e));
  return {};
}

namespace {

Result<int> open_private(const std::filesystem::path& p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(to_io_error(errno));
  // A file that was there keeps its old bits unless told.
  if (::fchmod(fd, 0600) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return std::unexpected(to_io_error(e));
  }
  // The caller owns the descriptor and must close it.
  return fd;
}

}  // namespace

Status write_private_file(const std::filesystem::path& p, std::string_view bytes) {
  auto fd = open_private(p);
  if (!fd) return std::unexpected(fd.error());
  int e = write_all(*fd, bytes);
  // A late write error can surface at close; an earlier error takes precedence.
  if (::close(*fd) != 0 && e == 0) e = errno;
  if (e != 0) return std::unexpected(to_io_error(e));
  return {};
}

Status copy_private_file(const std::filesystem::path& from, const std::filesystem::path& to,
                         const std::function<void(std::string_view)>& seen) {
  // The source is a file another program left: a link there could name any
  // file this user may read.
  int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return std::unexpected(to_io_error(errno));
  struct stat st {};
  // Tested on the open descriptor, so the file checked is the file copied. O_NONBLOCK lets the
  // open return on a fifo without a writer, which is then refused here.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return std::unexpected(to_io_error(EINVAL));
  }
  // Opened only after the source has passed, so a refused source leaves an existing target
  // untruncated.
  auto out = open_private(to);
  if (!out) {
    ::close(in);
    return std::unexpected(out.error());
  }
  int e = read_pieces(in, read_buffer(), [&](std::string_view piece) {
    // Called before the write, so a piece whose write fails has been seen too.
    if (seen) seen(piece);
    return write_all(*out, piece);
  });
  ::close(in);
  if (::close(*out) != 0 && e == 0) e = errno;
  if (e != 0) return std::unexpected(to_io_error(e));
  return {};
}

std::vector<ListedEntry> list_folder(const std::filesystem::path& p) {
  std::vector<ListedEntry> out;
  DIR* d = ::opendir(p.c_str());
  if (!d) return out;
  int dfd = ::dirfd(d);
  while (auto* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    ListedEntry entry{name, false, std::nullopt};
    struct stat st {};
    // Flag 0 follows links. A dangling link fails here and stays listed, as no folder and without
    // a time.
    if (::fstatat(dfd, e->d_name, &st, 0) == 0) {
      entry.is_dir = S_ISDIR(st.st_mode);
      // 2 s and 5 ns give 2'000'000'005.
      entry.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    }
    out.push_back(std::move(entry));
  }
  ::closedir(d);
  return out;
}

bool is_folder(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a folder rename never replaces a
  // non-empty folder, and ours always holds crash.txt.
  struct stat st {};
  // lstat, so a dangling link at the target also counts as taken.
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void remove_tree(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
}

}  // namespace zev::platform
