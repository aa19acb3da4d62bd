#include "clients/jogos.hpp"

#include <algorithm>
#include <cmath>

#include "base/json.hpp"
#include "base/text.hpp"
#include "clients/prefs.hpp"
#include "clients/settings.hpp"
#include "core/helpers.hpp"
#include "platform/files.hpp"

namespace zev::clients {

using namespace std::chrono_literals;

ClientEntry new_client_entry(std::string conta, std::string apelido, std::string estado, Instant now) {
  ClientEntry e;
  e.conta = std::move(conta);
  e.apelido = std::move(apelido);
  e.estado = std::move(estado);
  e.since = now;
  return e;
}

// --- the panel -------------------------------------------------------------

std::string painel_to_json(const Painel& p) {
  json::Writer w;
  w.begin_object().key("jogos").begin_array();
  for (const auto& g : p.jogos) {
    w.begin_object()
        .field("contaId", g.contaId)
        .field("conta", g.conta)
        .field("apelido", g.apelido)
        .field("estado", g.estado)
        .field("personagem", g.personagem)
        .field("nivel", g.nivel)
        .field("mapa", g.mapa)
        .field("codigo", g.codigo)
        .field("texto", g.texto)
        .field("reabrirEm", g.reabrirEm)
        .field("tentativa", g.tentativa)
        .field("memoria", g.memoria)
        .field("cpu", static_cast<double>(g.cpu))
        .end_object();
  }
  w.end_array()
      .field("abertos", p.abertos)
      .field("limite", p.limite)
      .field("memoriaJogos", p.memoriaJogos)
      .field("memoriaPc", p.memoriaPc)
      .field("cpuJogos", static_cast<double>(p.cpuJogos))
      .end_object();
  return w.take();
}

bool compare_by_conta_order(const std::vector<std::string>& order, const std::string& a, const std::string& b) {
  auto pos = [&](const std::string& id) {
    auto it = std::find(order.begin(), order.end(), id);
    return static_cast<std::size_t>(it - order.begin());
  };
  auto pa = pos(a), pb = pos(b);
  if (pa != pb) return pa < pb;
  return a < b;
}

uint32_t recent_attempts(const std::vector<Instant>& attempts, Instant now) {
  uint32_t n = 0;
  for (auto t : attempts)
    if (now - t < 600s) ++n;
  return n;
}

Painel build_painel(Jogos& j, Instant now) {
  std::vector<std::string> order;
  for (const auto& c : j.contas.list()) order.push_back(c.id);
  std::vector<std::string> ids;
  for (const auto& [id, e] : j.state.entries) ids.push_back(id);
  std::sort(ids.begin(), ids.end(),
            [&](const std::string& a, const std::string& b) { return compare_by_conta_order(order, a, b); });

  Painel p;
  uint64_t with_process = 0;
  for (const auto& id : ids) {
    const auto& e = j.state.entries.at(id);
    Jogo g;
    g.contaId = id;
    g.conta = e.conta;
    g.apelido = e.apelido;
    g.estado = e.estado;
    g.personagem = e.personagem;
    g.nivel = e.nivel;
    g.mapa = e.mapa;
    g.codigo = e.codigo;
    g.texto = e.texto;
    if (e.reopen_deadline) {
      auto left = *e.reopen_deadline - now;
      g.reabrirEm = left <= Clock::duration::zero()
                        ? 0
                        : static_cast<uint64_t>(std::chrono::ceil<std::chrono::seconds>(left).count());
    }
    g.tentativa = recent_attempts(e.reopen_attempts, now);
    g.memoria = e.memoria;
    g.cpu = e.cpu;
    p.memoriaJogos += e.memoria;
    p.cpuJogos += e.cpu;
    if (e.has_process()) ++with_process;
    p.jogos.push_back(std::move(g));
  }
  p.abertos = std::max(j.state.counted_copies, with_process);
  p.memoriaPc = j.state.total_memory;
  return p;
}

// --- abertos.json ----------------------------------------------------------

std::filesystem::path abertos_path(const std::filesystem::path& root) { return launcher_dir(root) / "abertos.json"; }

void save_abertos(Jogos& j) {
  json::Writer w;
  w.begin_array();
  for (const auto& [id, e] : j.state.entries) {
    if (!e.has_process()) continue;
    w.begin_object()
        .field("id", id)
        .field("pid", e.pid)
        .field("criado", e.criado)
        .field("conta", e.conta)
        .field("apelido", e.apelido)
        .end_object();
  }
  w.end_array();
  auto& files = j.env.files();
  (void)files.create_private_dir(launcher_dir(j.env.root));
  (void)files.write_atomic(abertos_path(j.env.root), w.str());
}

namespace {

Aberto read_aberto(json::Reader& r) {
  Aberto a;
  json::read_record(r, "Aberto",
                    {
                        {"id", json::Presence::Required, [&](json::Reader& x) { a.id = x.read_string(); }},
                        {"pid", json::Presence::Required, [&](json::Reader& x) { a.pid = x.read_u32(); }},
                        {"criado", json::Presence::Required, [&](json::Reader& x) { a.criado = x.read_u64(); }},
                        {"conta", json::Presence::Required, [&](json::Reader& x) { a.conta = x.read_string(); }},
                        {"apelido", json::Presence::Required, [&](json::Reader& x) { a.apelido = x.read_string(); }},
                    });
  return a;
}

}  // namespace

std::vector<Aberto> load_abertos(const std::filesystem::path& root, platform::Files& files) {
  auto text = files.read(abertos_path(root));
  if (!text) return {};
  auto list = json::parse<std::vector<Aberto>>(*text, [](json::Reader& r) {
    std::vector<Aberto> out;
    r.begin_array();
    while (r.has_next_element()) out.push_back(read_aberto(r));
    return out;
  });
  return list ? *list : std::vector<Aberto>{};
}

// --- the queue -------------------------------------------------------------

Status prepare_launch(Jogos& j) {
  if (j.needs.update_running()) return fail(err::busy, std::string(err::busy_wait_update));
  migrate_fps(j.env.root, j.env.files());
  return {};
}

Result<uint64_t> enqueue_contas(Jogos& j, const std::vector<std::string>& ids, const std::string& lang) {
  auto contas = j.contas.list();
  std::vector<std::string> without_password;
  uint64_t counted = 0;
  {
    std::lock_guard l(j.state.mutex);
    auto now = j.env.clock.now();
    for (const auto& id : ids) {
      auto c = std::find_if(contas.begin(), contas.end(), [&](const ContaInfo& x) { return x.id == id; });
      if (c == contas.end()) continue;
      auto old = j.state.entries.find(id);
      if (old != j.state.entries.end() &&
          (old->second.has_process() || old->second.estado == "fila" || old->second.estado == "abrindo"))
        continue;
      if (c->hash.empty() || c->senhaErrada) {
        without_password.push_back(c->apelido);
        continue;
      }
      auto entry = new_client_entry(c->conta, c->apelido, "fila", now);
      if (old != j.state.entries.end()) entry.reopen_attempts = std::move(old->second.reopen_attempts);
      j.state.entries.insert_or_assign(id, std::move(entry));
      j.state.queue.push_back(OpenRequest{id, lang, std::nullopt});
      ++counted;
    }
    if (counted >= 2) {
      OpenBatch b;
      for (const auto& r : j.state.queue) b.ids.push_back(r.id);
      b.deadline = now + 45s + 4s * static_cast<int64_t>(counted);
      j.state.batch = std::move(b);
    }
    j.state.changed = true;
  }
  if (!without_password.empty()) {
    std::string names;
    for (const auto& n : without_password) names += (names.empty() ? "" : ", ") + n;
    return fail(err::sem_senha, std::move(names));
  }
  return counted;
}

void apply_after_launch(Jogos& j, AppHandle& app) {
  auto prefs = load_prefs(j.env.root, j.env.files());
  if (prefs.afterLaunch == "keep") return;
  app.window(WindowOp::Minimize);
}

void close_client(Jogos& j, const std::string& id) {
  uint32_t pid = 0;
  {
    std::lock_guard l(j.state.mutex);
    auto it = j.state.entries.find(id);
    if (it == j.state.entries.end()) return;
    if (!it->second.has_process()) {
      j.state.entries.erase(it);
      std::erase_if(j.state.queue, [&](const OpenRequest& r) { return r.id == id; });
      j.state.changed = true;
      return;
    }
    it->second.closed_by_user = true;
    it->second.reopen_deadline.reset();
    pid = it->second.pid;
  }
  j.windows.close_windows(pid);
}

// --- the commands ----------------------------------------------------------

Result<uint64_t> jogos_abrir(Jogos& j, AppHandle& app, const std::vector<std::string>& ids, const std::string& lang,
                             bool automatic) {
  if (auto p = prepare_launch(j); !p) return std::unexpected(p.error());
  auto n = enqueue_contas(j, ids, lang);
  if (n && *n > 0 && !automatic) apply_after_launch(j, app);
  return n;
}

Status jogo_abrir_login(Jogos& j, AppHandle& app, const std::string& lang, const std::string& conta,
                        const std::string& senha, bool lembrar) {
  if (auto p = prepare_launch(j); !p) return p;
  std::string login(text::is_valid_utf8(conta) ? text::trim(conta) : std::string_view(conta));
  if (login.empty()) return fail(err::login_empty, "");
  if (!j.contas.valid_login(login)) return fail(err::login_account, "");
  if (lembrar) {
    auto id = j.contas.remember(login, senha);
    if (!id) return std::unexpected(id.error());
    auto n = enqueue_contas(j, {*id}, lang);
    if (!n) return std::unexpected(n.error());
    apply_after_launch(j, app);
    return {};
  }
  auto hash = j.contas.hash_password(senha);
  if (!hash) return std::unexpected(hash.error());
  {
    std::lock_guard l(j.state.mutex);
    std::string id(kAvulsa);
    auto it = j.state.entries.find(id);
    if (it == j.state.entries.end() || !it->second.has_process()) {
      j.state.entries.insert_or_assign(id, new_client_entry(login, login, "fila", j.env.clock.now()));
      // A one-off login queued again replaces its waiting request.
      std::erase_if(j.state.queue, [&](const OpenRequest& r) { return r.id == id; });
      j.state.queue.push_back(OpenRequest{id, lang, DirectLogin{login, std::move(*hash)}});
      j.state.changed = true;
    }
  }
  apply_after_launch(j, app);
  return {};
}

void jogo_aguardar(Jogos& j, const std::string& id) {
  std::lock_guard l(j.state.mutex);
  auto it = j.state.entries.find(id);
  if (it == j.state.entries.end() || it->second.has_process()) return;
  it->second.estado = "aguardando";
  it->second.reopen_deadline = j.env.clock.now() + 30s;
  j.state.changed = true;
}

bool jogo_mostrar(Jogos& j, const std::string& id) {
  uint32_t pid = 0;
  {
    std::lock_guard l(j.state.mutex);
    auto it = j.state.entries.find(id);
    if (it == j.state.entries.end() || !it->second.has_process()) return false;
    pid = it->second.pid;
  }
  return j.windows.focus(pid);
}

void jogos_fechar_todos(Jogos& j) {
  std::vector<std::string> ids;
  {
    std::lock_guard l(j.state.mutex);
    for (const auto& [id, e] : j.state.entries) ids.push_back(id);
  }
  for (const auto& id : ids) close_client(j, id);
}

std::vector<uint32_t> running_client_pids(Jogos& j) {
  std::vector<std::string> order;
  for (const auto& c : j.contas.list()) order.push_back(c.id);
  order.emplace_back(kAvulsa);
  std::vector<uint32_t> pids;
  std::lock_guard l(j.state.mutex);
  for (const auto& id : order) {
    auto it = j.state.entries.find(id);
    if (it != j.state.entries.end() && it->second.has_process()) pids.push_back(it->second.pid);
  }
  return pids;
}

Painel jogos_painel(Jogos& j) {
  std::lock_guard l(j.state.mutex);
  return build_painel(j, j.env.clock.now());
}

}  // namespace zev::clients
