#include "platform/files.hpp"

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <unordered_map>

#include "base/numeric.hpp"

namespace zev::platform {

std::filesystem::path tmp_sibling(const std::filesystem::path& p) {
  auto t = p;
  t.replace_extension("tmp");
  return t;
}

Status refuse_unwritable(const std::filesystem::path& p) {
  if (::access(p.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    return std::unexpected(to_io_error(errno));
  return {};
}

uint64_t unix_nanos(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  uint64_t ns = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(t.tv_sec), uint64_t{1'000'000'000}, &ns)) return UINT64_MAX;
  return saturating_add(ns, static_cast<uint64_t>(t.tv_nsec));
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::span<char> read_buffer() {
  constexpr std::size_t kSize = 1 << 20;
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  // Page-aligned: the kernel's copy into a buffer that is not even
  // cache-line aligned runs at two thirds of its speed.
  thread_local std::unique_ptr<char, Free> buf(static_cast<char*>(std::aligned_alloc(4096, kSize)));
  if (!buf) throw std::bad_alloc();
  return {buf.get(), kSize};
}

int read_pieces(int fd, std::span<char> buf, const std::function<int(std::string_view)>& piece) {
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (int e = piece(std::string_view(buf.data(), static_cast<std::size_t>(n)))) return e;
  }
}

std::expected<std::size_t, int> read_at(int fd, std::span<char> buf, uint64_t offset) {
  while (true) {
    ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

int write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int start_writeback(int fd, uint64_t offset, uint64_t length) {
  // Queues the pages for writing and returns; the flush that follows only
  // waits for what is still under way.
  if (::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE) == 0)
    return 0;
  return errno;
}

void sync_parent(const std::filesystem::path& p) {
  auto parent = p.parent_path();
  int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

Status take_mode_and_flush(const std::filesystem::path& p, const std::filesystem::path& like) {
  struct stat st {};
  if (::stat(like.c_str(), &st) != 0) return std::unexpected(to_io_error(errno));
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(to_io_error(errno));
  int e = 0;
  if (::fchmod(fd, st.st_mode & 0777) != 0 || ::fsync(fd) != 0) e = errno;
  ::close(fd);
  if (e != 0) return std::unexpected(to_io_error(e));
  return {};
}

namespace {

// Opens a regular file for reading. The open neither follows a link nor
// waits (a fifo would block it), and anything but a regular file is refused
// (a device or a fifo could be read for ever).
std::expected<int, int> open_regular(const std::filesystem::path& p, struct stat& st) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  int e = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (e != 0) {
    ::close(fd);
    return std::unexpected(e);
  }
  // Reads of a regular file never wait; the flag is cleared all the same.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

namespace {

// Creates or truncates a file of our own (a sibling or a download) for
// writing. Whatever else stands at the path (a link, a fifo that would block
// the open, a device) is removed and a fresh file made in its place.
int open_own_file(const std::filesystem::path& p, mode_t mode) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      return fd;
    }
    ::close(fd);
  } else if (errno != ELOOP && errno != ENXIO && errno != EWOULDBLOCK) {
    return -1;
  }
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return -1;
  return ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
}

}  // namespace

Result<std::string> RealFiles::read(const std::filesystem::path& p) {
  struct stat st {};
  auto fd = open_regular(p, st);
  if (!fd) return std::unexpected(to_io_error(fd.error()));
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  int e = read_pieces(*fd, read_buffer(), [&](std::string_view piece) {
    out.append(piece);
    return 0;
  });
  ::close(*fd);
  if (e) return std::unexpected(to_io_error(e));
  return out;
}

Result<int> Files::open_read(const std::filesystem::path& p) {
  struct stat st {};
  auto fd = open_regular(p, st);
  if (!fd) return std::unexpected(to_io_error(fd.error()));
  return *fd;
}

Status Files::create_private_dir(const std::filesystem::path& p) {
  if (p.has_parent_path())
    if (auto s = create_dirs(p.parent_path()); !s) return s;
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(to_io_error(errno));
  return {};
}

int Files::flush(const std::filesystem::path& p) {
  struct stat st {};
  auto fd = open_regular(p, st);
  if (!fd) return fd.error();
  int e = ::fdatasync(*fd) == 0 ? 0 : errno;
  ::close(*fd);
  return e;
}

namespace {

FileInfo info_of(const struct stat& st) {
  FileInfo i;
  if (S_ISREG(st.st_mode))
    i.kind = FileKind::Regular;
  else if (S_ISDIR(st.st_mode))
    i.kind = FileKind::Directory;
  else if (S_ISLNK(st.st_mode))
    i.kind = FileKind::Link;
  i.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  i.mtime_ns = unix_nanos(st.st_mtim);
  i.mode = st.st_mode & 07777;
  return i;
}

}  // namespace

std::expected<FileInfo, int> Files::stat(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::unexpected(errno);
  return info_of(st);
}

std::expected<FileInfo, int> Files::lstat(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::unexpected(errno);
  return info_of(st);
}

void Files::lstat_under(const std::filesystem::path& root, std::span<const std::string_view> rels,
                        std::span<std::expected<FileInfo, int>> out) {
  for (std::size_t i = 0; i < rels.size() && i < out.size(); ++i) out[i] = lstat(root / rels[i]);
}

void RealFiles::lstat_under(const std::filesystem::path& root, std::span<const std::string_view> rels,
                            std::span<std::expected<FileInfo, int>> out) {
  // Folders stay open while they are met again; past this many they are all
  // closed and opened anew as needed (a few scans run at once: together they
  // stay far below the descriptor limit). When names hop between more
  // folders than that, a folder met again is soon closed: past one open per
  // four names, a folder not open is looked up by its whole path instead.
  constexpr std::size_t kOpenFolders = 32;
  std::size_t opened = 0;
  // Folder to its descriptor, or -1 and the errno its open gave.
  std::unordered_map<std::string_view, std::pair<int, int>> folders;
  auto close_all = [&] {
    for (auto& [name, fd] : folders)
      if (fd.first >= 0) ::close(fd.first);
    folders.clear();
  };
  std::string whole = root.native();
  if (!whole.empty() && whole.back() != '/') whole += '/';
  const std::size_t base = whole.size();
  auto plain = [&](std::string_view rel) -> std::expected<FileInfo, int> {
    whole.resize(base);
    whole += rel;
    struct stat st {};
    if (::lstat(whole.c_str(), &st) != 0) return std::unexpected(errno);
    return info_of(st);
  };
  int root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (std::size_t i = 0; i < rels.size() && i < out.size(); ++i) {
    std::string_view rel = rels[i];
    auto slash = rel.rfind('/');
    std::string_view folder = slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash);
    std::string_view leaf = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
    int dfd = -1;
    int folder_err = 0;
    if (folder.empty()) {
      dfd = root_fd;
    } else if (auto it = folders.find(folder); it != folders.end()) {
      std::tie(dfd, folder_err) = it->second;
    } else if (root_fd >= 0 && (folders.size() < kOpenFolders || opened * 4 <= i)) {
      if (folders.size() >= kOpenFolders) close_all();
      ++opened;
      std::string name(folder);
      // Links on the way are followed, as a walk of the whole path does.
      dfd = ::openat(root_fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      folder_err = dfd < 0 ? errno : 0;
      folders.emplace(folder, std::pair{dfd, folder_err});
    }
    struct stat st {};
    if (folder_err == ENOENT || folder_err == ENOTDIR) {
      // The walk of the whole path stops at the same folder with the same error.
      out[i] = std::unexpected(folder_err);
    } else if (dfd < 0 || leaf.empty() || leaf.size() >= 256) {
      // No folder to look in (missing, not a folder, no descriptor left): the
      // whole path answers as it would have.
      out[i] = plain(rel);
    } else {
      char name[256];
      std::memcpy(name, leaf.data(), leaf.size());
      name[leaf.size()] = '\0';
      if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        out[i] = info_of(st);
      else
        out[i] = std::unexpected(errno);
    }
  }
  close_all();
  if (root_fd >= 0) ::close(root_fd);
}

int Files::set_mode(const std::filesystem::path& p, uint32_t mode) {
  return ::chmod(p.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

std::expected<std::vector<std::string>, int> Files::list_names(const std::filesystem::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::unexpected(errno);
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    dirent* ent = ::readdir(d);
    if (!ent) break;
    std::string_view name(ent->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int e = errno;
  ::closedir(d);
  if (e) return std::unexpected(e);
  return names;
}

std::optional<uint64_t> Files::free_space(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  while (true) {
    std::filesystem::path probe = p.empty() ? std::filesystem::path(".") : p;
    struct stat st {};
    if (::stat(probe.c_str(), &st) == 0) {
      struct statvfs vfs {};
      if (::statvfs(probe.c_str(), &vfs) != 0) return std::nullopt;
      unsigned __int128 bytes = static_cast<unsigned __int128>(vfs.f_bavail) * vfs.f_frsize;
      return bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
    }
    if (p.empty()) return std::nullopt;
    auto parent = p.parent_path();
    if (parent == p) return std::nullopt;
    p = parent;
  }
}

bool RealFiles::exists(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

namespace {

// Writes, flushes to the disk and closes.
Status write_fd_and_close(int fd, std::string_view bytes) {
  int e = write_all(fd, bytes);
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e) return std::unexpected(to_io_error(e));
  return {};
}

}  // namespace

namespace {

// Two writers of one file in this process would share its sibling; one lock
// per path (striped) keeps their bytes from mixing.
std::mutex& sibling_lock(const std::filesystem::path& p) {
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<std::string>{}(p.lexically_normal().string()) % locks.size()];
}

}  // namespace

Status RealFiles::write_atomic(const std::filesystem::path& p, std::string_view bytes) {
  std::lock_guard serial(sibling_lock(p));
  auto tmp = tmp_sibling(p);
  int fd = open_own_file(tmp, 0600);
  if (fd < 0) return std::unexpected(to_io_error(errno));
  // A replaced file keeps its permission bits; a new one is private.
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
  if (auto s = write_fd_and_close(fd, bytes); !s) {
    ::unlink(tmp.c_str());
    return s;
  }
  if (::rename(tmp.c_str(), p.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(to_io_error(e));
  }
  sync_parent(p);
  return {};
}

Status RealFiles::create_dirs(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec) return std::unexpected(to_io_error(ec));
  return {};
}

Status RealFiles::remove_file(const std::filesystem::path& p) {
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return std::unexpected(to_io_error(errno));
  return {};
}

Status RealFiles::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(to_io_error(errno));
  return {};
}

int RealFiles::rename_errno(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

namespace {

class FdOutFile final : public OutFile {
 public:
  explicit FdOutFile(int fd) : fd_(fd) {}
  ~FdOutFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  int write(std::string_view bytes) override { return fd_ < 0 ? EBADF : write_all(fd_, bytes); }
  int sync() override {
    if (fd_ < 0) return EBADF;
    return ::fsync(fd_) == 0 ? 0 : errno;
  }
  int close() override {
    if (fd_ < 0) return 0;
    int r = ::close(fd_);
    fd_ = -1;
    return r == 0 ? 0 : errno;
  }
  int start_writeback() override { return fd_ < 0 ? EBADF : platform::start_writeback(fd_, 0, 0); }

 private:
  int fd_;
};

}  // namespace

std::expected<std::unique_ptr<OutFile>, int> RealFiles::open_write(const std::filesystem::path& p) {
  int fd = open_own_file(p, 0644);
  if (fd < 0) return std::unexpected(errno);
  return std::make_unique<FdOutFile>(fd);
}

RealFiles& real_files() {
  static RealFiles f;
  return f;
}

}  // namespace zev::platform
