// A program a test keeps running while it talks to it: lines of its
// standard output and error are read as they come; it is killed and reaped
// when the object goes.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zev::test {

class ChildProcess {
 public:
  // `env` as for run_program: NAME=VALUE adds or replaces, a bare NAME removes.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::optional<std::filesystem::path>& cwd = std::nullopt);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next whole line, without its line feed; nothing at the end of the
  // stream or when `timeout` passes first.
  std::optional<std::string> out_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::optional<std::string> err_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Exit code (128 + signal when killed); nothing when it still runs after
  // `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void kill(int sig);

 private:
  struct Stream {
    int fd = -1;
    std::string buf;
  };
  std::optional<std::string> line(Stream& s, std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  std::optional<int> status_;
  Stream out_, err_;
};

}  // namespace zev::test
