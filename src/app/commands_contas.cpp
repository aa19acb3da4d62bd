/*
 * Binds the saved-account functions to their command names: a table entry decodes the arguments,
 * calls the function here, which forwards to `clients`, and turns its result into JSON or an
 * error.
 */
#include "app/commands_contas.hpp"

#include "app/command_table.hpp"

namespace zev::commands {

std::vector<clients::ContaView> contas_listar(AppState& s) { return clients::list_contas(s); }

Result<clients::ContaView> conta_salvar(AppState& s, const clients::ContaEdit& v) { return clients::save_conta(s, v); }

Status conta_remover(AppState& s, const std::string& id) { return clients::remove_conta(s, id); }

Status contas_marcar(AppState& s, const std::vector<std::string>& ids) { return clients::mark_contas(s, ids); }

}  // namespace zev::commands

namespace zev {

namespace {
using namespace commands;

// The lambdas must capture nothing, as each is stored as a plain function pointer.
const CommandEntry kEntries[] = {
    {"contas_listar",
     [](AppState& s, Call&, const Args&) { return reply(contas_listar(s), clients::conta_views_to_json); }},
    {"conta_salvar",
     [](AppState& s, Call&, const Args& a) -> Outcome {
       // A failed decode returns a Refusal from the lambda before anything is saved. That return
       // and `reply` differ in type, hence the explicit `-> Outcome`.
       ZEV_ARG(v, a.record("v", clients::parse_conta_edit));
       return reply(conta_salvar(s, v), clients::conta_view_to_json);
     }},
    {"conta_remover",
     [](AppState& s, Call&, const Args& a) -> Outcome {
       ZEV_ARG(id, a.text("id"));
       return reply(conta_remover(s, id));
     }},
    {"contas_marcar",
     [](AppState& s, Call&, const Args& a) -> Outcome {
       ZEV_ARG(ids, a.texts("ids"));
       return reply(contas_marcar(s, ids));
     }},
};
}  // namespace

// The span only views the table, which has static storage and so stays valid.
std::span<const CommandEntry> contas_commands() { return kEntries; }

}  // namespace zev
