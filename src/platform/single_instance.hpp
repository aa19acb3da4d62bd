// One launcher per user: the first process owns a lock file and listens on a
// local socket beside it; a later one hands over its arguments and working
// folder there and ends. Both live in a folder only this user can reach; the
// lock is released by the kernel however the owner ends, so a killed owner
// never blocks the next start.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/event_loop.hpp"

namespace zev::platform {

struct Handover {
  std::vector<std::string> args;  // the other process's whole argv, as bytes
  std::filesystem::path cwd;      // empty when it had none
  bool operator==(const Handover&) const = default;
};

// $XDG_RUNTIME_DIR/<app_id> when that folder is ours and closed to others,
// else <app_id> in the user's cache folder (user_cache_dir); /tmp/<app_id>-<uid>
// only without any home folder.
std::filesystem::path default_guard_folder(std::string_view app_id);

struct GuardOptions {
  std::filesystem::path folder;
  // What this process hands over when another owns the guard.
  Handover handover;
  // Owners that are about to end (an earlier copy replaced by a
  // self-update): wait for their guard instead of handing over to them.
  std::vector<uint32_t> wait_for;
  // How long such an owner is waited for; one that still holds the guard
  // after that (hung on its way out) is handed over to like any other.
  std::chrono::milliseconds wait_bound{15000};
  // How long an owner may take to answer before the start gives up.
  std::chrono::milliseconds answer_bound{10000};
};

class InstanceGuard {
 public:
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Starts taking hand-overs: each one runs `on_handover` on the loop's
  // thread. Call once; `loop` must outlive the guard. Starts arriving
  // earlier wait until then.
  void serve(EventLoop& loop, std::function<void(Handover)> on_handover);

 private:
  friend std::expected<std::unique_ptr<InstanceGuard>, std::string> acquire_instance(const GuardOptions& opt);
  InstanceGuard() = default;
  void accept_loop();
  void take(int conn);

  std::filesystem::path socket_path_;
  int dir_fd_ = -1;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  EventLoop* loop_ = nullptr;
  std::function<void(Handover)> on_handover_;
  std::thread thread_;
};

// The guard when this process owns it; null when another launcher took the
// hand-over (the caller then ends with status 0). An error text when the
// guard cannot be built or the owner never answers.
std::expected<std::unique_ptr<InstanceGuard>, std::string> acquire_instance(const GuardOptions& opt);

}  // namespace zev::platform
