#include "clients/jogos_contas.hpp"

#include "clients/conta_edit.hpp"
#include "clients/contas.hpp"

namespace zev::clients {

namespace {

ContaInfo info_of(const Conta& c) {
  return ContaInfo{c.id, c.apelido, c.conta, c.hash, c.perfil == kPerfilLeve, c.reabrir, c.senhaErrada};
}

}  // namespace

std::vector<ContaInfo> StoreContas::list() {
  std::vector<ContaInfo> out;
  for (const auto& c : load_contas_locked(env_)) out.push_back(info_of(c));
  return out;
}

std::optional<ContaInfo> StoreContas::find(std::string_view id) {
  auto c = find_conta(env_, id);
  if (!c) return std::nullopt;
  return info_of(*c);
}

void StoreContas::mark_wrong_password(std::string_view id) {
  (void)change_contas(env_, [&](std::vector<Conta>& contas) -> Status {
    for (auto& c : contas)
      if (c.id == id) c.senhaErrada = true;
    return {};
  });
}

Result<std::string> StoreContas::remember(const std::string& login, const std::string& senha) {
  ContaEdit edit;
  edit.conta = login;
  edit.senha = senha;
  edit.perfil = std::string(kPerfilNormal);
  edit.principal = load_contas_locked(env_).empty();
  auto saved = save_conta(env_, edit);
  if (!saved) return std::unexpected(saved.error());
  return saved->id;
}

Result<std::string> StoreContas::hash_password(std::string_view senha) { return clients::hash_password(senha); }

bool StoreContas::valid_login(std::string_view login) { return clients::valid_login(login); }

bool StoreContas::valid_conta_id(std::string_view id) { return clients::valid_conta_id(id); }

std::optional<std::string> StoreContas::principal_login() { return clients::principal_login(env_); }

}  // namespace zev::clients
