// Starting programs with an argument vector, never through a shell.
#pragma once

#include <sys/types.h>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zev::platform {

struct SpawnOptions {
  std::optional<std::filesystem::path> cwd;
  // Extra NAME=VALUE entries on top of the launcher's environment.
  std::vector<std::string> env_add;
  // Searches PATH for argv[0] when it has no slash.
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

// Starts the program in a session of its own; it inherits no descriptor but
// standard output and error (standard input is /dev/null). Answers the
// process id, or the errno of a failed start.
std::expected<pid_t, int> spawn_process(const std::vector<std::string>& argv, const SpawnOptions& opt);

// Reaps the child in the background so it leaves no zombie.
void reap_in_background(pid_t pid);

// Starts a program that outlives the launcher: a session of its own, the
// given working folder, every standard stream on /dev/null and no other
// descriptor; reaped in the background should the launcher outlive it.
std::expected<pid_t, int> start_detached(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

}  // namespace zev::platform
