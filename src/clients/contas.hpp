// The saved game accounts: contas.dat in the launcher folder, sealed for
// this user, with the rules for logins, ids and password hashes, the lock
// around every read and change, and the one-time move of login.dat.
//
// Lock order: whoever holds the game-client table's lock may take the store
// lock; nobody takes the table's lock while holding the store lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/env.hpp"

namespace zev::clients {

struct Conta {
  // 1 to 16 of A-Z a-z 0-9 _ -; the launcher makes "c1" to "c99".
  std::string id;
  // The display name.
  std::string apelido;
  // The game login: 1 to 32 characters from '!' to '~'.
  std::string conta;
  // 64 hexadecimal digits, or empty when no password is kept.
  std::string hash;
  bool principal = false;
  // "leve" or "normal".
  std::string perfil = "normal";
  bool reabrir = false;
  bool marcada = false;
  // The game client refused the password; cleared by a new one.
  bool senhaErrada = false;

  bool operator==(const Conta&) const = default;
};

// The document inside contas.dat.
struct Arquivo {
  int32_t versao = 1;
  std::vector<Conta> contas;
};

inline constexpr std::size_t kMaxContas = 10;

// Bound to every sealed blob of the store (contas.dat and login.dat) as
// associated data, so a blob sealed for another purpose does not open here.
// Not a key: the key never leaves the user's key store.
inline constexpr std::string_view kContasSealContext = "zev-valdren/launcher/contas.dat#seal1";
static_assert(kContasSealContext.size() == 37);
inline constexpr std::string_view kPerfilLeve = "leve";
inline constexpr std::string_view kPerfilNormal = "normal";

std::string default_perfil();

std::filesystem::path contas_path(const std::filesystem::path& root);
std::filesystem::path login_dat_path(const std::filesystem::path& root);

// Object form (unknown keys skipped, repeated keys refused) or array form.
Conta parse_conta(json::Reader& r);
Arquivo parse_arquivo(json::Reader& r);
// Compact, keys in the store's order.
std::string arquivo_to_json(const Arquivo& a);

bool valid_login(std::string_view login);
bool valid_conta_id(std::string_view id);

// BLAKE2s-256 of the Latin-1 bytes, 64 upper-case hexadecimal digits.
// "login-char" for a character outside U+0020..U+00FF, then "login-empty"
// for an empty password or one of more than 64 characters.
Result<std::string> hash_password(std::string_view senha);

// "c1" .. "c99", the first not taken; "c0" when all are.
std::string new_conta_id(const std::vector<Conta>& contas);

// Exactly one principal in a non-empty list (the first flagged, else the
// first account); every perfil other than "leve" becomes "normal".
void normalize_contas(std::vector<Conta>& contas);

// The process-wide account-store lock. Every read and every
// read-modify-write of the store runs under it, from the first read to the
// end of the write.
std::mutex& contas_mutex();
[[nodiscard]] std::unique_lock<std::mutex> lock_contas();

// The list as stored; never fails (anything unreadable is an empty list).
// Takes no lock: the caller holds lock_contas().
std::vector<Conta> load_contas(const Env& env);

// The list for a change that will be saved: fails with the read's error
// when contas.dat exists but could not be read this time (a read error, or
// a sealing key that cannot be reached now), so that a save never drops the
// accounts it could not see. A file that opens with no key or holds no
// valid document reads as an empty list, as in load_contas. No lock taken.
Result<std::vector<Conta>> load_contas_for_change(const Env& env);

// Whether contas.dat is there but its accounts cannot be read now (another
// key, damaged, not ours, or a key that cannot be reached). Under the store
// lock.
bool contas_unreadable(const Env& env);

// load_contas under the store lock.
std::vector<Conta> load_contas_locked(const Env& env);

// Normalised, sealed, written to contas.tmp, flushed, renamed over
// contas.dat. A contas.dat that nothing can open is first moved to
// "contas.dat.ilegivel-<unix time>" (the newest three such copies are
// kept), so no save ever destroys accounts it could not read. Takes no
// lock: the caller holds lock_contas().
Status save_contas(const Env& env, const std::vector<Conta>& contas);

// Under the store lock: reads for a change, lets `change` edit the list
// (its error stops everything and nothing is written), normalises and saves.
Status change_contas(const Env& env, const std::function<Status(std::vector<Conta>&)>& change);

// The first account with exactly this id (under the store lock).
std::optional<Conta> find_conta(const Env& env, std::string_view id);

// The login of the principal account, none without accounts (under the
// store lock).
std::optional<std::string> principal_login(const Env& env);

}  // namespace zev::clients
