// Creating, editing, removing and ticking saved accounts, and the view of
// an account that the page gets: never its password hash.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "clients/contas.hpp"
#include "core/env.hpp"

namespace zev::clients {

// An account as the page sends it for saving.
struct ContaEdit {
  // None creates a new account.
  std::optional<std::string> id;
  std::string apelido;
  std::string conta;
  // None or empty: the password is not changed.
  std::optional<std::string> senha;
  std::string perfil;
  bool reabrir = false;
  bool principal = false;
};

struct ContaView {
  std::string id;
  std::string apelido;
  std::string conta;
  bool principal = false;
  std::string perfil;
  bool reabrir = false;
  bool marcada = false;
  bool senhaErrada = false;
  // A password is kept and the game client has not refused it.
  bool temSenha = false;

  bool operator==(const ContaView&) const = default;
};

inline constexpr std::size_t kMaxApelidoChars = 24;

ContaEdit parse_conta_edit(json::Reader& r);

ContaView conta_view(const Conta& c);
std::string conta_view_to_json(const ContaView& v);
std::string conta_views_to_json(const std::vector<ContaView>& views);

// Every account, in store order (under the store lock); never fails.
std::vector<ContaView> list_contas(const Env& env);

// Creates or edits one account under the store lock, by the rules in
// order: the first that fails answers and nothing is written.
Result<ContaView> save_conta(const Env& env, const ContaEdit& edit);

// Removes every account with exactly this id and saves, also when none
// matched.
Status remove_conta(const Env& env, const std::string& id);

// Ticks exactly the accounts whose ids are listed, unticks the rest, saves.
Status mark_contas(const Env& env, const std::vector<std::string>& ids);

}  // namespace zev::clients
