// Runs a program for a test and collects what it printed.
#pragma once

#include <chrono>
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

// `env` entries NAME=VALUE are added to (or replace in) the test's own
// environment; a bare NAME removes that variable.
RunResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                      std::chrono::seconds timeout = std::chrono::seconds(120));

// Runs the command driver with `args` (NAME JSON pairs and options).
RunResult run_driver(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                     std::chrono::seconds timeout = std::chrono::seconds(120));

// The same driver built over the test configuration: loopback addresses and
// the public key of build_test_key() (support/signing.hpp).
RunResult run_test_driver(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                          std::chrono::seconds timeout = std::chrono::seconds(120));

}  // namespace zev::test
