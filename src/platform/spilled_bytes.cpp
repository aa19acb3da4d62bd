/*
 * Copies bytes into an unnamed temporary file, maps it read-only and unmaps it on destruction;
 * when a step fails, the descriptor is closed and the caller gets a null pointer.
 */
#include "platform/spilled_bytes.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zev::platform {

std::unique_ptr<SpilledBytes> SpilledBytes::make(const std::filesystem::path& dir, std::string_view bytes) {
  // mmap refuses a length of zero, so empty input gets no object.
  if (bytes.empty()) return nullptr;
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return nullptr;
    }
    done += static_cast<std::size_t>(n);
  }
  void* at = ::mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
  // The mapping keeps the file; nothing names it, so it goes with the mapping.
  ::close(fd);
  if (at == MAP_FAILED) return nullptr;
  return std::unique_ptr<SpilledBytes>(new SpilledBytes(static_cast<const char*>(at), bytes.size()));
}

SpilledBytes::~SpilledBytes() { ::munmap(const_cast<char*>(data_), size_); }

void SpilledBytes::drop_before(std::size_t n) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounded down to whole pages, as the page that holds byte n may still be read: with 4096-byte
  // pages, n = 10000 gives 8192.
  std::size_t end = std::min(n, size_) / page * page;
  if (end > 0) ::madvise(const_cast<char*>(data_), end, MADV_DONTNEED);
}

}  // namespace zev::platform
