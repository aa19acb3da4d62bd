#include "clients/contas.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "core/crypto.hpp"
#include "core/helpers.hpp"
#include "platform/files.hpp"
#include "platform/seal.hpp"

namespace zev::clients {

namespace {

namespace fs = std::filesystem;

// What failed, in words a player on a Linux desktop knows; the code stays "io".
AppError seal_error(platform::SealFailure why) {
  using platform::SealFailure;
  std::string detail;
  switch (why) {
    case SealFailure::KeyringUnavailable:
      detail =
          "o chaveiro da sessão (serviço de segredos) não respondeu; sem ele não consigo abrir nem proteger as "
          "contas salvas";
      break;
    case SealFailure::KeyFileUnusable:
      detail = "não consegui usar o arquivo de chave das contas (" + std::string(platform::KeyFile::kName) +
               " na pasta de configuração): ele não pode ser lido ou está aberto a outros usuários";
      break;
    case SealFailure::Refused:
    case SealFailure::SealingFailed:
      detail = "não consegui cifrar o arquivo de contas (o sistema não forneceu números aleatórios)";
      break;
  }
  return AppError::make(err::io, std::move(detail));
}

// Copies of unreadable stores kept beside it, the newest first to stay.
constexpr std::size_t kKeptUnreadable = 3;
constexpr std::string_view kUnreadableMark = ".ilegivel-";

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Overwrites text that held a secret before it is freed.
void wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

void write_conta(json::Writer& w, const Conta& c) {
  w.begin_object()
      .field("id", c.id)
      .field("apelido", c.apelido)
      .field("conta", c.conta)
      .field("hash", c.hash)
      .field("principal", c.principal)
      .field("perfil", c.perfil)
      .field("reabrir", c.reabrir)
      .field("marcada", c.marcada)
      .field("senhaErrada", c.senhaErrada)
      .end_object();
}

// The one-account list made from login.dat, saved; empty when there is no
// usable login.dat.
std::vector<Conta> migrate_login_dat(const Env& env) {
  auto& files = env.files();
  const fs::path old = login_dat_path(env.root);
  auto bytes = files.read(old);
  if (!bytes) return {};
  auto plain = env.sealer().open(*bytes, kContasSealContext);
  if (!plain) return {};
  std::vector<Conta> list;
  if (text::is_valid_utf8(*plain)) {
    std::string_view t(*plain);
    std::size_t tab = t.find('\t');
    if (tab != std::string_view::npos) {
      std::string_view login = t.substr(0, tab), hash = t.substr(tab + 1);
      if (valid_login(login) && hash.size() == 64 && std::all_of(hash.begin(), hash.end(), is_hex_digit)) {
        Conta c;
        c.id = "c1";
        c.apelido = std::string(login);
        c.conta = std::string(login);
        c.hash = std::string(hash);  // its case as stored
        c.principal = true;
        list.push_back(std::move(c));
      }
    }
  }
  wipe(*plain);
  if (list.empty()) return list;
  if (save_contas(env, list)) (void)files.remove_file(old);
  return list;
}

struct StoreRead {
  std::vector<Conta> contas;
  // Set when the store exists but could not be read this time.
  std::optional<AppError> error;
  // The store is there but nothing can open it (another key, damaged, not
  // ours): it reads as no accounts, and is kept aside before a save.
  bool unreadable = false;
};

StoreRead read_store(const Env& env) {
  auto& files = env.files();
  const fs::path path = contas_path(env.root);
  auto bytes = files.read(path);
  if (!bytes) {
    // Only a store that is not there is replaced by login.dat: a locked or
    // unreadable one still holds the accounts.
    if (files.exists(path)) return {{}, bytes.error()};
    return {migrate_login_dat(env), std::nullopt};
  }
  auto plain = env.sealer().open(*bytes, kContasSealContext);
  if (!plain) {
    if (platform::key_unavailable(plain.error())) return {{}, seal_error(plain.error()), false};
    return {{}, std::nullopt, true};
  }
  auto doc = json::parse<Arquivo>(*plain, parse_arquivo);
  wipe(*plain);
  if (!doc) return {{}, std::nullopt, true};
  std::vector<Conta> list = std::move(doc->contas);
  std::erase_if(list, [](const Conta& c) { return !valid_conta_id(c.id) || !valid_login(c.conta); });
  if (list.size() > kMaxContas) list.resize(kMaxContas);
  normalize_contas(list);
  return {std::move(list), std::nullopt};
}

uint64_t unreadable_copy_time(std::string_view name) {
  std::string_view rest = name.substr(name.find(kUnreadableMark) + kUnreadableMark.size());
  uint64_t t = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') break;
    t = t * 10 + static_cast<uint64_t>(c - '0');
  }
  return t;
}

// Moves an unreadable contas.dat to "contas.dat.ilegivel-<time>" and drops
// the oldest such copies past the few kept. A store that opens, or that is
// not there, stays. A failed move stops the save: the file it would have
// replaced may be the player's only copy of the accounts.
Status keep_unreadable_aside(const Env& env) {
  auto& files = env.files();
  const fs::path path = contas_path(env.root);
  if (!files.exists(path)) return {};
  if (!read_store(env).unreadable) return {};
  const std::string base = path.filename().string() + std::string(kUnreadableMark);
  const uint64_t now = env.clock.unix_now();
  fs::path aside = path.parent_path() / (base + std::to_string(now));
  for (int n = 2; files.exists(aside); ++n)
    aside = path.parent_path() / (base + std::to_string(now) + "-" + std::to_string(n));
  if (auto s = files.rename(path, aside); !s) return s;

  auto names = files.list_names(path.parent_path());
  if (!names) return {};
  struct Copy {
    uint64_t time;
    std::string name;
  };
  std::vector<Copy> copies;
  for (const std::string& n : *names)
    if (n.starts_with(base)) copies.push_back({unreadable_copy_time(n), n});
  // Newest first: by time, then by the longer (later) counter suffix.
  std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
    if (a.time != b.time) return a.time > b.time;
    if (a.name.size() != b.name.size()) return a.name.size() > b.name.size();
    return a.name > b.name;
  });
  for (std::size_t i = kKeptUnreadable; i < copies.size(); ++i)
    (void)files.remove_file(path.parent_path() / copies[i].name);
  return {};
}

}  // namespace

std::string default_perfil() { return std::string(kPerfilNormal); }

fs::path contas_path(const fs::path& root) { return launcher_dir(root) / "contas.dat"; }
fs::path login_dat_path(const fs::path& root) { return launcher_dir(root) / "login.dat"; }

Conta parse_conta(json::Reader& r) {
  Conta c;
  using json::Presence;
  using json::Reader;
  constexpr auto req = Presence::Required;
  constexpr auto opt = Presence::Optional;
  json::read_record(r, "Conta",
                    {{"id", req, [&](Reader& x) { c.id = x.read_string(); }},
                     {"apelido", req, [&](Reader& x) { c.apelido = x.read_string(); }},
                     {"conta", req, [&](Reader& x) { c.conta = x.read_string(); }},
                     {"hash", opt, [&](Reader& x) { c.hash = x.read_string(); }},
                     {"principal", opt, [&](Reader& x) { c.principal = x.read_bool(); }},
                     {"perfil", opt, [&](Reader& x) { c.perfil = x.read_string(); }},
                     {"reabrir", opt, [&](Reader& x) { c.reabrir = x.read_bool(); }},
                     {"marcada", opt, [&](Reader& x) { c.marcada = x.read_bool(); }},
                     {"senhaErrada", opt, [&](Reader& x) { c.senhaErrada = x.read_bool(); }}});
  return c;
}

Arquivo parse_arquivo(json::Reader& r) {
  Arquivo a;
  using json::Presence;
  using json::Reader;
  constexpr auto req = Presence::Required;
  json::read_record(
      r, "Arquivo",
      {{"versao", req, [&](Reader& x) { a.versao = x.read_i32(); }}, {"contas", req, [&](Reader& x) {
                                                                        if (x.peek() != json::Kind::Array)
                                                                          x.fail_type("a sequence");
                                                                        a.contas.clear();
                                                                        x.begin_array();
                                                                        while (x.has_next_element())
                                                                          a.contas.push_back(parse_conta(x));
                                                                      }}});
  return a;
}

std::string arquivo_to_json(const Arquivo& a) {
  json::Writer w;
  w.begin_object().field("versao", a.versao).key("contas").begin_array();
  for (const Conta& c : a.contas) write_conta(w, c);
  w.end_array().end_object();
  return w.take();
}

bool valid_login(std::string_view login) {
  if (login.empty() || login.size() > 32) return false;
  return std::all_of(login.begin(), login.end(), [](char c) { return c >= '!' && c <= '~'; });
}

bool valid_conta_id(std::string_view id) {
  if (id.empty() || id.size() > 16) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

Result<std::string> hash_password(std::string_view senha) {
  std::string latin1;
  latin1.reserve(senha.size());
  std::size_t i = 0;
  while (i < senha.size()) {
    char32_t c = 0;
    if (!text::decode_utf8(senha, i, c) || c < 0x20 || c > 0xFF) {
      wipe(latin1);
      return fail(err::login_char, "");
    }
    latin1.push_back(static_cast<char>(static_cast<unsigned char>(c)));
  }
  if (latin1.empty() || latin1.size() > 64) {
    wipe(latin1);
    return fail(err::login_empty, "");
  }
  auto digest = crypto::blake2s256(latin1);
  wipe(latin1);
  return encode_hex(kHexUpper, digest);
}

std::string new_conta_id(const std::vector<Conta>& contas) {
  for (int n = 1; n <= 99; ++n) {
    std::string id(1, 'c');
    id.append(std::to_string(n));
    if (std::none_of(contas.begin(), contas.end(), [&](const Conta& c) { return c.id == id; })) return id;
  }
  return "c0";
}

void normalize_contas(std::vector<Conta>& contas) {
  bool seen = false;
  for (Conta& c : contas) {
    if (c.principal && seen) c.principal = false;
    seen = seen || c.principal;
    if (c.perfil != kPerfilLeve) c.perfil = default_perfil();
  }
  if (!seen && !contas.empty()) contas.front().principal = true;
}

std::mutex& contas_mutex() {
  static std::mutex m;
  return m;
}

std::unique_lock<std::mutex> lock_contas() { return std::unique_lock(contas_mutex()); }

std::vector<Conta> load_contas(const Env& env) { return read_store(env).contas; }

Result<std::vector<Conta>> load_contas_for_change(const Env& env) {
  StoreRead r = read_store(env);
  if (r.error) return std::unexpected(std::move(*r.error));
  return std::move(r.contas);
}

bool contas_unreadable(const Env& env) {
  auto lock = lock_contas();
  StoreRead r = read_store(env);
  return r.unreadable || r.error.has_value();
}

std::vector<Conta> load_contas_locked(const Env& env) {
  auto lock = lock_contas();
  return load_contas(env);
}

Status save_contas(const Env& env, const std::vector<Conta>& contas) {
  Arquivo a;
  a.contas = contas;
  normalize_contas(a.contas);
  std::string doc = arquivo_to_json(a);
  auto sealed = env.sealer().seal(doc, kContasSealContext);
  wipe(doc);
  for (Conta& c : a.contas) wipe(c.hash);
  if (!sealed) return std::unexpected(seal_error(sealed.error()));
  auto& files = env.files();
  // The folder is private to whoever creates it: the store is sealed, but
  // nobody else needs to see it.
  if (auto s = files.create_private_dir(launcher_dir(env.root)); !s) return s;
  if (auto s = keep_unreadable_aside(env); !s) return s;
  return files.write_atomic(contas_path(env.root), *sealed);
}

Status change_contas(const Env& env, const std::function<Status(std::vector<Conta>&)>& change) {
  auto lock = lock_contas();
  auto list = load_contas_for_change(env);
  if (!list) return std::unexpected(std::move(list.error()));
  if (auto s = change(*list); !s) return s;
  normalize_contas(*list);
  return save_contas(env, *list);
}

std::optional<Conta> find_conta(const Env& env, std::string_view id) {
  for (Conta& c : load_contas_locked(env))
    if (c.id == id) return std::move(c);
  return std::nullopt;
}

std::optional<std::string> principal_login(const Env& env) {
  for (const Conta& c : load_contas_locked(env))
    if (c.principal) return c.conta;
  return std::nullopt;
}

}  // namespace zev::clients
