/*
 * Looks for writers by walking /proc: the descriptors of each process whose folder can be opened
 * are compared with the file's device and inode, and a match is then judged by its access mode.
 * The settled test puts a sleep between two such scans and two snapshots of the file, and any
 * failed step ends it with false.
 */
#include "platform/file_writers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace zev::platform {

namespace {

bool all_digits(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The access mode of an open descriptor, from the "flags:" line (octal) of
// its fdinfo; none when unreadable.
std::optional<int> access_mode(int fdinfo_dir, const char* fd) {
  int f = ::openat(fdinfo_dir, fd, O_RDONLY | O_CLOEXEC);
  if (f < 0) return std::nullopt;
  char buf[256];
  ssize_t n = ::read(f, buf, sizeof buf - 1);
  ::close(f);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  std::string text(buf);
  auto at = text.find("flags:");
  if (at == std::string::npos) return std::nullopt;
  char* end = nullptr;
  // strtol skips the blank after the six characters of "flags:"; "0100001" in octal masks down to
  // 1, O_WRONLY.
  long flags = std::strtol(text.c_str() + at + 6, &end, 8);
  if (end == text.c_str() + at + 6) return std::nullopt;
  return static_cast<int>(flags) & O_ACCMODE;
}

bool process_writes(const std::string& pid, const struct stat& target) {
  std::string base = "/proc/" + pid;
  int fds = ::open((base + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fds < 0) return false;
  int infos = ::open((base + "/fdinfo").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // On success the stream owns fds and closedir closes it; only the failure path closes it by
  // hand.
  DIR* d = ::fdopendir(fds);
  if (!d) {
    ::close(fds);
    if (infos >= 0) ::close(infos);
    return false;
  }
  bool writes = false;
  while (auto* e = ::readdir(d)) {
    if (!all_digits(e->d_name)) continue;
    struct stat st {};
    // Following the descriptor's link reaches the open file itself.
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0) continue;
    if (st.st_dev != target.st_dev || st.st_ino != target.st_ino) continue;
    auto mode = infos >= 0 ? access_mode(infos, e->d_name) : std::nullopt;
    // A descriptor whose mode cannot be read may be writing.
    if (!mode || *mode != O_RDONLY) {
      writes = true;
      break;
    }
  }
  ::closedir(d);
  if (infos >= 0) ::close(infos);
  return writes;
}

}  // namespace

// False also covers a file or a /proc that cannot be opened or looked up, so it is no proof that
// there is no writer.
bool open_for_writing(const std::filesystem::path& p) {
  struct stat target {};
  if (::stat(p.c_str(), &target) != 0) return false;
  DIR* d = ::opendir("/proc");
  if (!d) return false;
  bool found = false;
  while (auto* e = ::readdir(d)) {
    if (!all_digits(e->d_name)) continue;
    if (process_writes(e->d_name, target)) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

namespace {

struct Look {
  dev_t dev;
  ino_t ino;
  off_t size;
  struct timespec mtime;
  bool operator==(const Look& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// A link, a folder or a missing file gives none, which file_settled takes as not settled.
std::optional<Look> look(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Look{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

}  // namespace

bool file_settled(const std::filesystem::path& p, std::chrono::milliseconds apart) {
  auto first = look(p);
  // The cheap snapshot comes first: without a regular file there, /proc is not walked.
  if (!first || open_for_writing(p)) return false;
  std::this_thread::sleep_for(apart);
  auto second = look(p);
  // The device and inode in the comparison catch a file replaced during the sleep, even by one of
  // equal size and time; the second scan catches a writer that opened it meanwhile but has written
  // nothing yet.
  return second && *second == *first && !open_for_writing(p);
}

}  // namespace zev::platform
