// What the machine says of itself: processor, memory, display adapters,
// system name, processor times and the processes with their times, memory
// and graphics-engine use. Everything is read from /proc, /sys and /etc
// under a root folder, so tests hand in a tree of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zev::platform {

struct CpuTimes {
  // In 100-ns units. Idle includes I/O wait; total is every state's time.
  uint64_t idle = 0;
  uint64_t total = 0;
};

struct ProcessEntry {
  std::string name;
  // User plus system time, 100-ns units.
  uint64_t time = 0;
  uint64_t rss_bytes = 0;
  // Busy time per graphics engine ("render", "video", ...) in nanoseconds,
  // from the DRM client information; empty when the driver gives none.
  std::map<std::string, uint64_t> engine_ns;
};

// Process id (never 0) to its entry.
using ProcessSnapshot = std::map<uint32_t, ProcessEntry>;

class SystemReader {
 public:
  // `root` is "/" on the real machine.
  explicit SystemReader(std::filesystem::path root = "/");

  // "model name" of the first processor of /proc/cpuinfo.
  std::optional<std::string> cpu_name() const;
  // The online logical processors.
  std::optional<uint32_t> online_cpus() const;
  // MemTotal and MemAvailable of /proc/meminfo, in bytes.
  std::optional<std::pair<uint64_t, uint64_t>> memory() const;
  // Display adapters in card order: the PCI id database's names of vendor
  // and device, else the driver's name.
  std::vector<std::string> display_adapters() const;
  // PRETTY_NAME of os-release, then the kernel release in parentheses.
  std::string system_name() const;
  std::optional<CpuTimes> cpu_times() const;
  // A process that ends while it is read is left out.
  ProcessSnapshot processes() const;

 private:
  std::filesystem::path at(std::string_view rel) const;
  std::filesystem::path root_;
  uint64_t ticks_per_second_;
};

// At most the last `max` bytes of a regular file, and whether anything
// before them was left unread. A link is never followed: none.
struct FileTail {
  std::string bytes;
  bool cut = false;
};
std::optional<FileTail> read_file_tail(const std::filesystem::path& p, std::size_t max);

// Reads a regular file (no link followed, no wait) from its end to its start
// in pieces of at most `piece` bytes, handing each to `fn` in that order with
// whether it is the file's first piece; `fn` answering false stops the read.
// False when the file cannot be opened or read.
bool read_backwards(const std::filesystem::path& p, std::size_t piece,
                    const std::function<bool(std::string_view, bool first)>& fn);

}  // namespace zev::platform
