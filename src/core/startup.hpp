// Building the shared state as start-up does: the built-in configuration,
// the environment overrides, the installation root and the HTTP clients.
// The launcher and the command driver both go through here.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "core/state.hpp"

namespace zev {

// Fails with the stop message ("config/launcher.json inválido: ...",
// "cliente http: ...", "cliente http da lista: ...").
std::expected<std::unique_ptr<AppState>, std::string> build_app_state(Runtime& rt, Clock& clock,
                                                                     Services services);

}  // namespace zev
