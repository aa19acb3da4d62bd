// Process services of the operating system.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace zev::platform {

// The path of the running program (from /proc/self/exe).
std::optional<std::filesystem::path> own_program_path();
// The id of this process.
uint32_t own_pid();

enum class WaitOutcome {
  Ended,     // the process ended within the bound
  TimedOut,  // it still runs
  NotFound,  // no such process (or an id no process can have)
};

// Waits until process `pid` ends, at most `bound`. The process need not be
// a child of ours: a pidfd tells when any process ends.
WaitOutcome wait_for_process(uint32_t pid, std::chrono::milliseconds bound);

}  // namespace zev::platform
