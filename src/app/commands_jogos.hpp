// The game clients' commands: the launch queue, one client, all clients, the panel.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "clients/jogos.hpp"
#include "core/app_handle.hpp"

namespace zev::commands {

Result<uint64_t> jogos_abrir(AppState& s, std::shared_ptr<AppHandle> app, const std::vector<std::string>& ids,
                             const std::string& lang, bool automatic);
Status jogo_abrir_login(AppState& s, std::shared_ptr<AppHandle> app, const std::string& lang, const std::string& conta,
                        const std::string& senha, bool lembrar);
Status jogo_aguardar(AppState& s, const std::string& id);
bool jogo_mostrar(AppState& s, const std::string& id);
Status jogo_fechar(AppState& s, const std::string& id);
Status jogos_fechar_todos(AppState& s);
clients::Painel jogos_painel(AppState& s);

}  // namespace zev::commands
