#include "platform/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <cerrno>

namespace zev::platform {

std::expected<FolderLock, int> try_lock_folder(const std::filesystem::path& dir) {
  // Close-on-exec: a program we start must not keep the installation locked.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return std::unexpected(errno == EAGAIN ? EWOULDBLOCK : errno);
  }
  return FolderLock{std::move(fd)};
}

}  // namespace zev::platform
