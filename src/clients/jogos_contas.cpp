#include "clients/jogos_contas.hpp"

// Until the account store is merged in, no account is stored.

namespace zev::clients {

std::vector<ContaInfo> StoreAccounts::list() { return {}; }
std::optional<ContaInfo> StoreAccounts::find(std::string_view) { return std::nullopt; }
void StoreAccounts::mark_wrong_password(std::string_view) {}
Result<std::string> StoreAccounts::remember(const std::string&, const std::string&) {
  return fail(err::io, "sem contas");
}
Result<std::string> StoreAccounts::hash_password(std::string_view) { return fail(err::login_empty, ""); }
bool StoreAccounts::valid_login(std::string_view login) {
  if (login.empty() || login.size() > 32) return false;
  for (char c : login)
    if (c < '!' || c > '~') return false;
  return true;
}
bool StoreAccounts::valid_account_id(std::string_view) { return false; }
std::optional<std::string> StoreAccounts::principal_login() { return std::nullopt; }

}  // namespace zev::clients
