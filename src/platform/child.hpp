// Game client processes: starting one with its own environment, watching it
// through a pidfd, and what /proc tells about any process.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zev::platform {

// Changes to the launcher's environment for one start: a value sets the
// variable, none removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A copy of the launcher's environment with the changes applied; the
// launcher's own environment is never touched.
std::vector<std::string> environment_with(const EnvChanges& changes);

// How a process ended, as far as it can be read.
struct ExitInfo {
  bool ended = false;
  // The exit status of a child of ours that called exit; none for one ended
  // by a signal and for every process we did not start.
  std::optional<int> code;
};

// One watched process: a child we started or one found running (adopted).
// Move-only; the pidfd closes with it.
class Process {
 public:
  // Starts `argv` (argv[0] a path) in `cwd` with exactly `environment`, in a
  // session of its own, standard streams on /dev/null, no other descriptor.
  // Answers the errno of a failed start.
  static std::expected<Process, int> start(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                           const std::vector<std::string>& environment);
  // A running process that is not our child; none when it cannot be opened.
  static std::optional<Process> open(uint32_t pid);

  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // A child of ours that was not reaped yet is reaped in the background.
  ~Process();

  uint32_t pid() const { return pid_; }
  bool own_child() const { return own_; }
  // Never blocks. A child of ours is reaped once it has ended.
  ExitInfo poll();

 private:
  Process(uint32_t pid, int pidfd, bool own) : pid_(pid), pidfd_(pidfd), own_(own) {}
  void release();

  uint32_t pid_ = 0;
  int pidfd_ = -1;
  bool own_ = false;
  std::optional<ExitInfo> ended_;
};

// The start time of the process in 100-nanosecond units since 1601-01-01
// (the boot time plus the start in clock ticks from /proc/PID/stat): equal
// values mean the same process, a reused id differs.
std::optional<uint64_t> process_creation_time(uint32_t pid);
// Whether two creation times name the same start. The kernel's boot time is
// whole seconds computed from the wall clock and may read one second apart
// in two runs of the launcher, so a difference of exactly one second counts
// as the same; the start itself is exact to the clock tick.
bool same_creation_time(uint64_t a, uint64_t b);
// The program file the process runs (/proc/PID/exe), without the
// " (deleted)" the kernel adds once the file was replaced.
std::optional<std::filesystem::path> process_image_path(uint32_t pid);
// The process's arguments (/proc/PID/cmdline); empty when unreadable.
std::vector<std::string> process_command_line(uint32_t pid);
// Resident memory in bytes.
std::optional<uint64_t> process_memory(uint32_t pid);
// User plus system processor time in 100-nanosecond units.
std::optional<uint64_t> process_cpu_time(uint32_t pid);
// Every process id in /proc.
std::vector<uint32_t> process_ids();

// The machine's physical memory in bytes; 0 when unknown.
uint64_t total_physical_memory();
// Processors online; at least 1.
unsigned processor_count();

// Whether the file begins with the bytes "MZ" of a Windows program.
bool is_windows_program(const std::filesystem::path& program);

using EnvGet = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> getenv_text(const char* name);

// The argument vector that runs `program`: itself for a native program; for
// a Windows program the runner (ZEV_RUNNER when set, an absolute path, else
// "wine" on PATH) with the program and its arguments after it. Fails with a
// detail for the user when no runner can be used.
std::expected<std::vector<std::string>, std::string> program_argv(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& args,
                                                                  const EnvGet& env = getenv_text);

// Whether process `pid` is a copy of `program`: its image is the program.
// A Windows program runs inside its runner, whose image is the runner's own
// (wine's loader, a shell): such a process counts when one of its first three
// arguments names the program, as the path or in the "Z:\..." form that Wine
// gives Unix paths (letter case ignored there). Links in `program` are
// resolved first, as the kernel reports resolved image paths.
bool runs_program(uint32_t pid, const std::filesystem::path& program);

// The running copies of `program`, also those the launcher did not start.
// A runner that shows the program in its arguments and hands over to a
// child that does the same would count twice; the count is of processes.
std::size_t count_program_copies(const std::filesystem::path& program);

}  // namespace zev::platform
