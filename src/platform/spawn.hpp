// Starting programs with an argument vector, never through a shell.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zev::platform {

struct SpawnOptions {
  std::optional<std::filesystem::path> cwd;
  // Extra NAME=VALUE entries on top of the launcher's environment.
  std::vector<std::string> env_add;
  // Looks argv[0] up on the launcher's PATH (see find_on_path) when it has
  // no slash.
  bool search_path = false;
  // Standard output and error go to /dev/null too instead of being shared.
  bool null_stdio = false;
  // The child's whole environment (NAME=VALUE entries) in place of the
  // launcher's own; `env_add` is then ignored.
  const std::vector<std::string>* environment = nullptr;
  // Standard output goes to this descriptor (a pipe the caller reads), and
  // standard error to /dev/null.
  int stdout_fd = -1;
};

// The first executable regular file `name` in an absolute entry of
// `path_var`: an empty or relative entry would pick a file from whatever the
// working folder is, so such entries are skipped.
std::optional<std::filesystem::path> find_on_path(std::string_view name, const std::optional<std::string>& path_var);

// Whether an environment entry (NAME=VALUE) configures the web engine's
// inspector: the launcher's own setting, never handed to another program.
bool is_inspector_setting(std::string_view entry);

// Starts the program in a session of its own; it inherits no descriptor but
// standard output and error (standard input is /dev/null), nor any
// inspector setting of the web engine. Answers the process id, or the errno
// of a failed start.
std::expected<pid_t, int> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& opt);

// How a child ended: its exit status, or the signal that ended it.
struct ChildEnd {
  std::optional<int> code;
  int signal = 0;
};
// Waits at most `bound` for the child to end and reaps it; none while it
// still runs (it is then still the caller's to reap).
std::optional<ChildEnd> wait_exit(pid_t pid, std::chrono::milliseconds bound);

// Reaps the child in the background so it leaves no zombie.
void reap_in_background(pid_t pid);

// Starts a program that outlives the launcher: a session of its own, the
// given working folder, every standard stream on /dev/null and no other
// descriptor; reaped in the background should the launcher outlive it.
std::expected<pid_t, int> start_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

}  // namespace zev::platform
