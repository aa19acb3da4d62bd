// Runs a program for a test and collects what it printed.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zev::test {

struct RunResult {
  int status = -1;  // exit code, or 128 + signal
  std::string out;
  std::string err;
  std::vector<std::string> out_lines() const;
  std::vector<std::string> err_lines() const;
};

// The test's own environment with `env` applied: NAME=VALUE entries are
// added or replace, a bare NAME removes that variable.
std::vector<std::string> merged_environment(const std::vector<std::string>& env);

// `env` entries NAME=VALUE are added to (or replace in) the test's own
// environment; a bare NAME removes that variable.
RunResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                      std::chrono::seconds timeout = std::chrono::seconds(120));

// Runs the command driver with `args` (NAME JSON pairs and options).
RunResult run_driver(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                     std::chrono::seconds timeout = std::chrono::seconds(120));

// The command driver run by a user who does not own the files the test made:
// the test's own user, or, when the test runs as root (who may write any
// file), the user "nobody" through setpriv. Folders that driver must write
// in have to be opened to it (see open_to_other_users). Empty when the
// driver cannot be run so.
std::optional<RunResult> run_driver_as_other_user(const std::vector<std::string>& args,
                                                  const std::vector<std::string>& env = {});
// Lets every user create and rename files in `dir` when the test runs as
// root; a no-op otherwise.
void open_to_other_users(const std::filesystem::path& dir);

// The same driver built over the test configuration: loopback addresses and
// the public key of build_test_key() (support/signing.hpp).
RunResult run_test_driver(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                          std::chrono::seconds timeout = std::chrono::seconds(120));

}  // namespace zev::test
