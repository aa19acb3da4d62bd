// The account commands: list, save, remove and tick saved accounts.
#pragma once

#include <string>
#include <vector>

#include "app/state.hpp"
#include "clients/conta_edit.hpp"

namespace zev::commands {

std::vector<clients::ContaView> contas_listar(AppState& s);
Result<clients::ContaView> conta_salvar(AppState& s, const clients::ContaEdit& v);
Status conta_remover(AppState& s, const std::string& id);
Status contas_marcar(AppState& s, const std::vector<std::string>& ids);

}  // namespace zev::commands
