#include "clients/conta_edit.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace zev::clients {

namespace {

bool same_login(std::string_view a, std::string_view b) { return text::to_ascii_lower(a) == text::to_ascii_lower(b); }

// Trimmed, without control characters of either range, at most 24 characters.
std::string clean_apelido(std::string_view typed) {
  std::string_view t = text::trim(typed);
  std::string out;
  std::size_t i = 0, kept = 0;
  while (i < t.size() && kept < kMaxApelidoChars) {
    char32_t c = text::next_code_point(t, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    text::append_utf8(out, c);
    ++kept;
  }
  return out;
}

void write_view(json::Writer& w, const ContaView& v) {
  w.begin_object()
      .field("id", v.id)
      .field("apelido", v.apelido)
      .field("conta", v.conta)
      .field("principal", v.principal)
      .field("perfil", v.perfil)
      .field("reabrir", v.reabrir)
      .field("marcada", v.marcada)
      .field("senhaErrada", v.senhaErrada)
      .field("temSenha", v.temSenha)
      .end_object();
}

}  // namespace

ContaEdit parse_conta_edit(json::Reader& r) {
  ContaEdit e;
  using json::Presence;
  using json::Reader;
  constexpr auto req = Presence::Required;
  constexpr auto opt = Presence::Optional;
  auto text_or_null = [](Reader& x) -> std::optional<std::string> {
    if (x.peek() == json::Kind::Null) {
      x.read_null();
      return std::nullopt;
    }
    return x.read_string();
  };
  json::read_record(r, "ContaEdit",
                    {{"id", opt, [&](Reader& x) { e.id = text_or_null(x); }},
                     {"apelido", req, [&](Reader& x) { e.apelido = x.read_string(); }},
                     {"conta", req, [&](Reader& x) { e.conta = x.read_string(); }},
                     {"senha", opt, [&](Reader& x) { e.senha = text_or_null(x); }},
                     {"perfil", req, [&](Reader& x) { e.perfil = x.read_string(); }},
                     {"reabrir", req, [&](Reader& x) { e.reabrir = x.read_bool(); }},
                     {"principal", req, [&](Reader& x) { e.principal = x.read_bool(); }}});
  return e;
}

ContaView conta_view(const Conta& c) {
  return ContaView{c.id,        c.apelido,     c.conta,
                   c.principal, c.perfil,      c.reabrir,
                   c.marcada,   c.senhaErrada, !c.hash.empty() && !c.senhaErrada};
}

std::string conta_view_to_json(const ContaView& v) {
  json::Writer w;
  write_view(w, v);
  return w.take();
}

std::string conta_views_to_json(const std::vector<ContaView>& views) {
  json::Writer w;
  w.begin_array();
  for (const ContaView& v : views) write_view(w, v);
  w.end_array();
  return w.take();
}

std::vector<ContaView> list_contas(const Env& env) {
  std::vector<ContaView> out;
  for (const Conta& c : load_contas_locked(env)) out.push_back(conta_view(c));
  return out;
}

Result<ContaView> save_conta(const Env& env, const ContaEdit& edit) {
  auto lock = lock_contas();
  auto read = load_contas_for_change(env);
  if (!read) return std::unexpected(std::move(read.error()));
  std::vector<Conta>& list = *read;

  const std::string login(text::trim(edit.conta));
  if (login.empty()) return fail(err::login_empty, "");
  if (!valid_login(login)) return fail(err::login_account, "");
  const bool new_password = edit.senha && !edit.senha->empty();
  for (const Conta& c : list)
    if ((!edit.id || c.id != *edit.id) && same_login(c.conta, login)) return fail(err::conta_repetida, login);
  const std::string perfil(edit.perfil == kPerfilLeve ? kPerfilLeve : kPerfilNormal);

  std::size_t at = 0;
  if (!edit.id) {
    if (list.size() >= kMaxContas) return fail(err::contas_cheias, std::to_string(kMaxContas));
    if (!new_password) return fail(err::login_empty, "");
    auto hash = hash_password(*edit.senha);
    if (!hash) return std::unexpected(hash.error());
    Conta c;
    c.id = new_conta_id(list);
    c.conta = login;
    c.hash = std::move(*hash);
    list.push_back(std::move(c));
    at = list.size() - 1;
  } else {
    auto it = std::find_if(list.begin(), list.end(), [&](const Conta& c) { return c.id == *edit.id; });
    if (it == list.end()) return fail(err::conta_sumiu, *edit.id);
    at = static_cast<std::size_t>(it - list.begin());
    if (!same_login(it->conta, login) && !new_password) return fail(err::login_empty, "");
    if (new_password) {
      auto hash = hash_password(*edit.senha);
      if (!hash) return std::unexpected(hash.error());
      it->hash = std::move(*hash);
      it->senhaErrada = false;
    }
    it->conta = login;
  }

  Conta& c = list[at];
  c.apelido = clean_apelido(edit.apelido);
  if (c.apelido.empty()) c.apelido = login;
  c.perfil = perfil;
  c.reabrir = edit.reabrir;
  if (edit.principal) {
    for (Conta& o : list) o.principal = false;
    c.principal = true;
  } else if (c.principal && list.size() >= 2) {
    c.principal = false;
    list[at == 0 ? 1 : 0].principal = true;
  }
  normalize_contas(list);
  if (auto s = save_contas(env, list); !s) return std::unexpected(s.error());
  return conta_view(list[at]);
}

Status remove_conta(const Env& env, const std::string& id) {
  return change_contas(env, [&](std::vector<Conta>& list) -> Status {
    std::erase_if(list, [&](const Conta& c) { return c.id == id; });
    return {};
  });
}

Status mark_contas(const Env& env, const std::vector<std::string>& ids) {
  return change_contas(env, [&](std::vector<Conta>& list) -> Status {
    for (Conta& c : list) c.marcada = std::find(ids.begin(), ids.end(), c.id) != ids.end();
    return {};
  });
}

}  // namespace zev::clients
