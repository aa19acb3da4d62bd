// Game client processes: starting one with its own environment, watching it
// through a pidfd, and what /proc tells about any process.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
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
  // The exit status, when the process called exit and a parent that saw it
  // told us (we, or the waiter through its exit file).
  std::optional<int> code;
  // The signal that ended it, told the same way.
  std::optional<int> signal;
  // Neither is known: a process nobody reported on.
  bool unknown() const { return !code && !signal; }
};

// The exit file the waiter writes when its client ends: the client's pid,
// then "exit N" or "signal N", one a line.
std::string exit_file_text(uint32_t pid, const ExitInfo& e);
// How client `pid` ended, when the file is there, reads and is about it.
std::optional<ExitInfo> read_exit_file(const std::filesystem::path& file, uint32_t pid);

// The waiter program installed beside ours (zev-client-waiter), when it is
// there and executable.
std::optional<std::filesystem::path> waiter_program();

// One watched process: a child we started or one found running (adopted).
// Move-only; the pidfd closes with it.
class Process {
 public:
  // Starts `argv` (argv[0] a path) in `cwd` with exactly `environment`, in a
  // session of its own, standard streams on /dev/null, no other descriptor.
  // Answers the errno of a failed start.
  static std::expected<Process, int> start(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                           const std::vector<std::string>& environment);
  // The same start under the waiter `waiter` (a program of ours that
  // outlives the launcher, waits for the client and writes how it ended
  // into `exit_file`). The process is the client itself; how it ended is
  // read from the exit file once the waiter wrote it.
  static std::expected<Process, int> start_waited(const std::filesystem::path& waiter,
                                                  const std::vector<std::string>& argv,
                                                  const std::filesystem::path& cwd,
                                                  const std::vector<std::string>& environment,
                                                  const std::filesystem::path& exit_file);
  // A running process that is not our child; none when it cannot be opened.
  // With `exit_file`, how it ended is read from there once it has ended (a
  // client a waiter of an earlier launcher run watches).
  static std::optional<Process> open(uint32_t pid, std::optional<std::filesystem::path> exit_file = std::nullopt);

  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // A child of ours that was not reaped yet is reaped in the background.
  ~Process();

  uint32_t pid() const { return pid_; }
  bool own_child() const { return own_; }
  // Never blocks. A child of ours is reaped once it has ended. A watched
  // client counts as ended once its exit file is there, its waiter has
  // ended, or (without a waiter of ours) a few seconds after it ended.
  ExitInfo poll();

 private:
  Process(uint32_t pid, int pidfd, bool own) : pid_(pid), pidfd_(pidfd), own_(own) {}
  void release();
  bool gone();
  ExitInfo poll_watched();

  uint32_t pid_ = 0;
  int pidfd_ = -1;
  bool own_ = false;
  std::optional<ExitInfo> ended_;
  std::optional<std::filesystem::path> exit_file_;
  // The waiter, while it is our child.
  std::unique_ptr<Process> waiter_;
  std::optional<std::chrono::steady_clock::time_point> gone_at_;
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
// The same from a process's folder of /proc (or a copy of one).
std::optional<uint64_t> resident_memory(const std::filesystem::path& proc_dir);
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
// The machine type of a Windows program's PE header (0x14c for 32-bit x86,
// 0x8664 for x86-64); none when the file has no readable PE header.
std::optional<uint16_t> windows_machine(const std::filesystem::path& program);
inline constexpr uint16_t kMachineI386 = 0x14c;
// Whether the Wine that `runner` starts is known to lack its 32-bit part:
// Debian's wine script runs /usr/lib/wine/wine for 32-bit programs and, when
// only wine64 is installed, ends such a program at once with status 0.
bool wine_lacks_32bit(const std::filesystem::path& runner);

using EnvGet = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> getenv_text(const char* name);

// The argument vector that runs `program`: itself for a native program; for
// a Windows program the runner (ZEV_RUNNER when set, an absolute path, else
// "wine" on PATH) with the program and its arguments after it. Fails with a
// detail for the user when no runner can be used, or when the runner is a
// Wine without the 32-bit part that a 32-bit program needs.
std::expected<std::vector<std::string>, std::string> program_argv(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& args,
                                                                  const EnvGet& env = getenv_text);

// Whether process `pid` is a copy of `program`: its image is the program.
// A Windows program runs inside its runner, whose image is the runner's own
// (wine's loader, a shell): such a process counts when one of its first three
// arguments names the program, as the path, or as a Windows path ("Z:\..."
// or "C:\Games\...") that the drive mapping of the process's Wine prefix
// (WINEPREFIX, else ~/.wine) turns into the program (letter case ignored).
// Links in `program` are resolved first, as the kernel reports resolved
// image paths.
bool runs_program(uint32_t pid, const std::filesystem::path& program);

// The running copies of `program`, also those the launcher did not start.
// A runner that shows the program in its arguments and hands over to a
// child that does the same would count twice; the count is of processes.
std::size_t count_program_copies(const std::filesystem::path& program);

}  // namespace zev::platform
