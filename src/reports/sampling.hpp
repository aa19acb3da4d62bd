// The machine and its busiest processes, for the lag and crash reports, and
// the tails of the game client's performance logs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "platform/sysinfo.hpp"

namespace zev::reports {

struct SystemInfo {
  std::optional<std::string> cpu;
  std::optional<uint64_t> nucleos;
  std::vector<std::string> gpus;
  std::optional<uint64_t> ramMb;
  std::optional<uint64_t> ramLivreMb;
  // The key keeps its name: the web service reads the system's name there.
  std::string windows;
  std::optional<double> cpuUso;
  std::optional<double> gpuUso;
};

struct ProcessUsage {
  std::string n;
  double cpu = 0;
  std::optional<double> gpu;
  uint64_t mb = 0;
};

struct LagSample {
  SystemInfo system;
  std::vector<ProcessUsage> processes;
  bool game_seen = false;
};

inline constexpr std::size_t kMaxGpus = 4;
inline constexpr std::size_t kLogTailBytes = 61'440;
inline constexpr std::chrono::milliseconds kLagSampleTime{1500};
// The client's program name, as the process list shows it.
inline constexpr std::string_view kGameProcess = "game.exe";

std::string sysinfo_to_json(const SystemInfo& s);
std::string process_usage_to_json(const std::vector<ProcessUsage>& list);

// One decimal, halves away from zero.
double round1(double v);

SystemInfo system_info(const platform::SystemReader& reader);

// Two snapshots `kLagSampleTime` apart; blocks the calling thread.
LagSample sample_lag_data(const platform::SystemReader& reader, Clock& clock);

// The processor and graphics use between two snapshots, grouped and
// selected as the lag report lists them. `total_delta` is the machine's
// processor time between them (100-ns units, 0 when unknown); `wall_ns` the
// time between them.
struct UsageInput {
  const platform::ProcessSnapshot* before = nullptr;
  const platform::ProcessSnapshot* after = nullptr;
  std::optional<uint64_t> total_delta;
  std::optional<uint64_t> idle_delta;
  std::optional<uint64_t> nucleos;
  uint64_t wall_ns = 0;
};
struct UsageResult {
  std::optional<double> cpuUso;
  std::optional<double> gpuUso;
  std::vector<ProcessUsage> processes;
  bool game_seen = false;
};
UsageResult compute_usage(const UsageInput& in);

// The tail of a performance log, cleaned for a report; nothing when the
// file cannot be read or holds nothing.
std::optional<std::string> read_log_tail(const std::filesystem::path& p);

}  // namespace zev::reports
