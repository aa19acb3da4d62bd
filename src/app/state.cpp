#include "app/state.hpp"

#include "clients/prefs.hpp"
#include "clients/settings.hpp"
#include "patcher/manifest.hpp"
#include "reports/crash.hpp"

namespace zev {

bool SettingsScanNeeds::hd_enabled() const { return clients::ui_hd_enabled(env_.root, env_.files()); }

std::vector<std::string> SettingsScanNeeds::selected_tweaks() const {
  return clients::load_prefs(env_.root, env_.files()).tweaks;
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

void start_client_monitor(AppState& s, std::shared_ptr<AppHandle> app) {
  if (s.monitor) return;
  s.monitor = std::make_unique<clients::ClientMonitor>(s.clients_table(), std::move(app));
}

}  // namespace zev
