#include "app/state.hpp"

#include "clients/janelas.hpp"
#include "clients/prefs.hpp"
#include "clients/settings.hpp"
#include "patcher/manifest.hpp"
#include "platform/child.hpp"
#include "reports/crash.hpp"

namespace zev {

bool SettingsScanNeeds::hd_enabled() const { return clients::ui_hd_enabled(env_.root, env_.files()); }

std::vector<std::string> SettingsScanNeeds::selected_tweaks() const {
  return clients::load_prefs(env_.root, env_.files()).tweaks;
}

std::optional<std::filesystem::path> InstallationClients::running_client() const {
  auto game = patcher::effective_game_cfg(env_.config, shared_);
  auto path = patcher::safe_join(env_.root, game.exe);
  if (!path || platform::count_program_copies(*path) == 0) return std::nullopt;
  return *path;
}

bool AppJogosNeeds::update_running() { return shared_.busy.load(); }

Result<clients::GameProgram> AppJogosNeeds::program() {
  auto game = patcher::effective_game_cfg(env_.config, shared_);
  auto path = patcher::safe_join(env_.root, game.exe);
  if (!path) return std::unexpected(path.error());
  return clients::GameProgram{std::move(*path), std::move(game.args)};
}

void AppJogosNeeds::collect_crash(std::optional<bool> fechou, std::optional<std::string> conta) {
  reports::collect_crash(env_.root, fechou, std::move(conta), [this] { return contas_.principal_login(); });
}

void AppJogosNeeds::rotate_perf_log() { reports::rotate_perf_log(env_.root); }

bool DesktopClientWindows::focus(uint32_t pid) {
  return env_.services.windows && clients::show_client_window(*env_.services.windows, pid);
}

void DesktopClientWindows::close_windows(uint32_t pid) {
  if (env_.services.windows) clients::close_client_windows(*env_.services.windows, pid);
}

void DesktopClientWindows::arrange_after_batch(const std::vector<uint32_t>& pids, const std::string& layout,
                                               uint32_t monitor) {
  // After a batch only two or more windows are arranged.
  if (env_.services.windows) clients::arrange_client_windows(*env_.services.windows, pids, layout, monitor, 2);
}

void start_client_monitor(AppState& s, std::shared_ptr<AppHandle> app) {
  if (s.monitor) return;
  s.monitor = std::make_unique<clients::ClientMonitor>(s.jogos_table(), std::move(app));
}

}  // namespace zev
