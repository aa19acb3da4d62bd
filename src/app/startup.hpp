// Building the shared state as start-up does: the built-in configuration,
// the environment overrides, the installation root and the HTTP clients.
// The launcher, the command driver and the benchmarks all go through here.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "platform/opener.hpp"
#include "platform/windows.hpp"

namespace zev {

// What a set-up takes instead of what start-up finds by itself.
struct SetupOptions {
  // Else the built-in configuration with the environment's overrides.
  std::optional<Config> config;
  // Else the folder the program lies in (or the override of the environment).
  std::optional<std::filesystem::path> root;
  // Else the process's real file services.
  platform::Files* files = nullptr;
};

// Everything a running launcher holds below its window: the task runtime,
// the system's services and the shared state over them.
struct LauncherParts {
  Runtime runtime{4, 8};
  platform::SystemOpener opener;
  platform::X11WindowSystem windows;
  std::unique_ptr<AppState> state;

  // Background tasks (the ping run, a check) may still be running: their
  // threads end before the state they use goes.
  ~LauncherParts() { runtime.stop(); }
};

// Initialises HTTP (before any thread of ours starts), then builds the
// runtime, the services and the state. Fails with the stop message
// ("config/launcher.json inválido: ...", "cliente http: ...", "cliente http
// da lista: ...").
std::expected<std::unique_ptr<LauncherParts>, std::string> set_up_launcher(const SetupOptions& options = {});

// The process id of a "--wait-pid=" argument: an optional "+", then ASCII
// digits only, at most 4294967295. Nothing for any other argument.
std::optional<uint32_t> parse_wait_pid(std::string_view arg);

// The ids of every "--wait-pid=" argument, in order. Arguments are bytes
// here: one that is not UTF-8 cannot be such an argument and is skipped.
std::vector<uint32_t> wait_pids(std::span<const std::string> args);

// How long start-up waits for each earlier copy.
inline constexpr std::chrono::milliseconds kWaitPidBound{15000};

// Waits for each process by itself, at most `bound` each; a process that
// cannot be found is skipped.
void wait_for_earlier_copies(std::span<const uint32_t> pids, std::chrono::milliseconds bound);

// Deletes "<program>.old", then "<program>.new", beside the program; every
// failure is ignored.
void remove_old_copies(platform::Files& files, const std::optional<std::filesystem::path>& program);

}  // namespace zev
