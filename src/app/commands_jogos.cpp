#include "app/commands_jogos.hpp"

#include "app/command_table.hpp"

namespace zev::commands {

Result<uint64_t> jogos_abrir(AppState& s, std::shared_ptr<AppHandle> app, const std::vector<std::string>& ids,
                             const std::string& lang, bool automatic) {
  auto j = s.jogos_table();
  return clients::jogos_abrir(j, *app, ids, lang, automatic);
}

Status jogo_abrir_login(AppState& s, std::shared_ptr<AppHandle> app, const std::string& lang, const std::string& conta,
                        const std::string& senha, bool lembrar) {
  auto j = s.jogos_table();
  return clients::jogo_abrir_login(j, *app, lang, conta, senha, lembrar);
}

Status jogo_aguardar(AppState& s, const std::string& id) {
  auto j = s.jogos_table();
  clients::jogo_aguardar(j, id);
  return {};
}

bool jogo_mostrar(AppState& s, const std::string& id) {
  auto j = s.jogos_table();
  return clients::jogo_mostrar(j, id);
}

Status jogo_fechar(AppState& s, const std::string& id) {
  auto j = s.jogos_table();
  clients::close_client(j, id);
  return {};
}

Status jogos_fechar_todos(AppState& s) {
  auto j = s.jogos_table();
  clients::jogos_fechar_todos(j);
  return {};
}

clients::Painel jogos_painel(AppState& s) {
  auto j = s.jogos_table();
  return clients::jogos_painel(j);
}

}  // namespace zev::commands

namespace zev {

namespace {
using namespace commands;

std::string write_count(uint64_t n) { return std::to_string(n); }
std::string write_bool(bool b) { return b ? "true" : "false"; }

const CommandEntry kEntries[] = {
    {"jogos_abrir",
     [](AppState& s, Call& c, const Args& a) -> Outcome {
       ZEV_ARG(ids, a.texts("ids"));
       ZEV_ARG(lang, a.text("lang"));
       ZEV_ARG(automatic, a.boolean("auto"));
       return reply(jogos_abrir(s, c.app, ids, lang, automatic), write_count);
     }},
    {"jogo_abrir_login",
     [](AppState& s, Call& c, const Args& a) -> Outcome {
       ZEV_ARG(lang, a.text("lang"));
       ZEV_ARG(conta, a.text("conta"));
       ZEV_ARG(senha, a.text("senha"));
       ZEV_ARG(lembrar, a.boolean("lembrar"));
       return reply(jogo_abrir_login(s, c.app, lang, conta, senha, lembrar));
     }},
    {"jogo_aguardar",
     [](AppState& s, Call&, const Args& a) -> Outcome {
       ZEV_ARG(id, a.text("id"));
       return reply(jogo_aguardar(s, id));
     }},
    {"jogo_mostrar",
     [](AppState& s, Call&, const Args& a) -> Outcome {
       ZEV_ARG(id, a.text("id"));
       return reply(jogo_mostrar(s, id), write_bool);
     }},
    {"jogo_fechar",
     [](AppState& s, Call&, const Args& a) -> Outcome {
       ZEV_ARG(id, a.text("id"));
       return reply(jogo_fechar(s, id));
     }},
    {"jogos_fechar_todos", [](AppState& s, Call&, const Args&) { return reply(jogos_fechar_todos(s)); }},
    {"jogos_painel", [](AppState& s, Call&, const Args&) { return reply(jogos_painel(s), clients::painel_to_json); }},
};
}  // namespace

std::span<const CommandEntry> jogos_commands() { return kEntries; }

}  // namespace zev
