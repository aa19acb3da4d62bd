#include "core/startup.hpp"

#include "platform/process.hpp"

namespace zev {

std::expected<std::unique_ptr<AppState>, std::string> build_app_state(Runtime& rt, Clock& clock,
                                                                     Services services) {
  auto cfg = read_config(builtin_config_text());
  if (!cfg) return std::unexpected("config/launcher.json inválido: " + cfg.error());
  apply_env_overrides(*cfg);
  auto root = install_root(platform::own_program_path());
  return std::make_unique<AppState>(std::move(*cfg), std::move(root), rt, clock, services);
}

}  // namespace zev
