/*
 * Runs every step that can fail before the AppState is made, so a caller receives either a state
 * with both HTTP clients assigned or a message saying which step stopped it.
 */
#include "core/startup.hpp"

#include "core/http.hpp"
#include "platform/process.hpp"

namespace zev {

std::expected<std::unique_ptr<AppState>, std::string> build_app_state(Runtime& rt, Clock& clock,
                                                                     Services services) {
  auto cfg = read_config(builtin_config_text());
  if (!cfg) return std::unexpected("config/launcher.json inválido: " + cfg.error());
  apply_env_overrides(*cfg);
  auto root = install_root(platform::own_program_path());
  auto client = http::make_client();
  if (!client) return std::unexpected("cliente http: " + client.error());
  auto list_client = http::make_list_client();
  if (!list_client) return std::unexpected("cliente http da lista: " + list_client.error());
  // The state keeps references to rt and clock, so both must outlive it.
  auto state = std::make_unique<AppState>(std::move(*cfg), std::move(root), rt, clock, services);
  state->client = std::move(*client);
  state->list_client = std::move(*list_client);
  return state;
}

}  // namespace zev
