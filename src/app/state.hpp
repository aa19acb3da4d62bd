// The one state that every command, task and background thread shares.
#pragma once

#include <memory>

#include "clients/jogos.hpp"
#include "clients/jogos_contas.hpp"
#include "clients/jogos_supervisor.hpp"
#include "core/env.hpp"
#include "patcher/shared.hpp"
#include "reports/ping.hpp"

namespace zev {

// The scan's view of the game settings and preferences, read from the files
// of the installation each time it is asked.
class SettingsScanNeeds final : public patcher::ScanNeeds {
 public:
  explicit SettingsScanNeeds(const Env& env) : env_(env) {}
  bool hd_enabled() const override;
  std::vector<std::string> selected_tweaks() const override;

 private:
  const Env& env_;
};

// The updater's view of the game clients: a copy of this installation's
// client program runs, whoever started it.
class InstallationClients final : public patcher::ClientActivity {
 public:
  InstallationClients(const Env& env, patcher::UpdateShared& shared) : env_(env), shared_(shared) {}
  std::optional<std::filesystem::path> running_client() const override;

 private:
  const Env& env_;
  patcher::UpdateShared& shared_;
};

// The launch queue's view of the updater (busy flag, the game section in
// force) and of the crash reports.
class AppJogosNeeds final : public clients::JogosNeeds {
 public:
  AppJogosNeeds(Env& env, patcher::UpdateShared& shared, clients::StoreContas& contas)
      : env_(env), shared_(shared), contas_(contas) {}
  bool update_running() override;
  Result<clients::GameProgram> program() override;
  void collect_crash(std::optional<bool> fechou, std::optional<std::string> conta) override;
  void rotate_perf_log() override;

 private:
  Env& env_;
  patcher::UpdateShared& shared_;
  clients::StoreContas& contas_;
};

// The client windows through the desktop's window system; without a
// display nothing is found and nothing moves.
class DesktopClientWindows final : public clients::ClientWindows {
 public:
  explicit DesktopClientWindows(Env& env) : env_(env) {}
  bool focus(uint32_t pid) override;
  void close_windows(uint32_t pid) override;
  void arrange_after_batch(const std::vector<uint32_t>& pids, const std::string& layout, uint32_t monitor) override;

 private:
  Env& env_;
};

// The background ping's view of the patcher: a check or an update runs
// while the busy flag is set.
class PatcherActivity final : public reports::UpdateActivity {
 public:
  explicit PatcherActivity(const patcher::UpdateShared& shared) : shared_(shared) {}
  bool running() const override { return shared_.busy.load(); }

 private:
  const patcher::UpdateShared& shared_;
};

struct AppState : Env {
  patcher::UpdateShared update_shared;
  SettingsScanNeeds scan_needs{*this};
  InstallationClients installation_clients{*this, update_shared};
  PatcherActivity update_activity{update_shared};

  clients::JogosState jogos;
  clients::StoreContas contas{*this};
  AppJogosNeeds jogos_needs{*this, update_shared, contas};
  DesktopClientWindows desktop_windows{*this};
  clients::ClientWindows* client_windows = &desktop_windows;

  using Env::Env;

  patcher::Host patcher() { return patcher::Host{*this, update_shared, scan_needs, installation_clients}; }
  clients::Jogos jogos_table() { return clients::Jogos{*this, jogos, jogos_needs, contas, *client_windows}; }

  // Last, so it stops before anything it uses goes.
  std::unique_ptr<clients::ClientMonitor> monitor;
};

// Starts the client monitor thread (re-adoption, then a pass every 250 ms);
// the window's set-up calls it once the state is built.
void start_client_monitor(AppState& s, std::shared_ptr<AppHandle> app);

}  // namespace zev
