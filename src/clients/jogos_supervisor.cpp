#include "clients/jogos_supervisor.hpp"

#include <algorithm>
#include <cmath>

#include "base/json.hpp"
#include "base/text.hpp"
#include "clients/prefs.hpp"
#include "clients/settings.hpp"
#include "core/helpers.hpp"
#include "platform/files.hpp"
#include "platform/ini.hpp"

namespace zev::clients {

using namespace std::chrono_literals;

// --- status files ----------------------------------------------------------

namespace {

std::optional<int64_t> parse_decimal(std::string_view s, bool allow_minus) {
  if (!s.empty() && (s[0] == '+' || (allow_minus && s[0] == '-'))) {
    bool neg = s[0] == '-';
    auto v = parse_decimal(s.substr(1), false);
    if (!v) return std::nullopt;
    return neg ? -*v : *v;
  }
  if (s.empty() || s.size() > 11) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::optional<std::string> non_empty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

}  // namespace

ClientStatus parse_client_status(std::string_view bytes) {
  std::string text = text::latin1_to_utf8(bytes);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (lines.size() < 6) {
    auto nl = rest.find('\n');
    lines.push_back(text::trim(rest.substr(0, nl)));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  auto line = [&](std::size_t i) { return i < lines.size() ? lines[i] : std::string_view(); };
  ClientStatus s;
  auto estado = line(0);
  if (estado == "entrou" || estado == "jogo" || estado == "saiu" || estado == "erro") s.estado = std::string(estado);
  if (auto c = parse_decimal(line(1), true); c && *c >= INT32_MIN && *c <= INT32_MAX)
    s.codigo = static_cast<int32_t>(*c);
  s.texto = std::string(text::first_chars(line(2), 300));
  s.personagem = non_empty(text::first_chars(line(3), 48));
  if (auto n = parse_decimal(line(4), false); n && *n >= 0 && *n <= UINT32_MAX) s.nivel = static_cast<uint32_t>(*n);
  s.mapa = non_empty(text::first_chars(line(5), 48));
  return s;
}

std::filesystem::path status_path(const std::filesystem::path& root, std::string_view id) {
  return launcher_dir(root) / ("jogo-" + std::string(id) + ".txt");
}

namespace {

// Only the first six lines count, and they are short: a status file of any
// size costs one small read on every pass.
constexpr std::size_t kStatusPrefix = 4096;

std::optional<std::string> read_status_prefix(platform::Files& files, const std::filesystem::path& p) {
  auto fd = files.open_read(p);
  if (!fd) return std::nullopt;
  platform::UniqueFd owned(*fd);
  std::string buf(kStatusPrefix, '\0');
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = platform::read_at(owned.get(), std::span<char>(buf.data() + got, buf.size() - got), got);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    got += *n;
  }
  buf.resize(got);
  return buf;
}

}  // namespace

ClientStatus read_client_status(const std::filesystem::path& root, platform::Files& files, std::string_view id,
                                bool single) {
  if (auto t = read_status_prefix(files, status_path(root, id))) return parse_client_status(*t);
  if (single)
    if (auto t = read_status_prefix(files, launcher_dir(root) / "jogo.txt")) return parse_client_status(*t);
  return {};
}

std::filesystem::path exit_path(const std::filesystem::path& root, std::string_view id) {
  return launcher_dir(root) / ("jogo-" + std::string(id) + ".fim");
}

int32_t exit_code_for(const ClientStatus& status, const platform::ExitInfo& exit) {
  if (status.estado == "saiu") return 0;
  if (status.estado == "erro") return status.codigo.value_or(9);
  if (exit.signal) return -1;
  // Reopening a game the player quit, or reporting a crash that never was,
  // is worse than missing a crash nobody saw.
  if (!exit.code) return 0;
  if (*exit.code == 0 || (*exit.code >= 2 && *exit.code <= 9)) return *exit.code;
  return -1;
}

bool crash_written_since(const std::filesystem::path& root, platform::Files& files, uint64_t criado) {
  if (criado == 0) return false;
  auto log = root / "log";
  // The start time may read up to a second apart from the file clock.
  constexpr uint64_t kEpochDelta = 11644473600ULL * 10'000'000ULL;
  constexpr uint64_t kSlack = 2 * 10'000'000ULL;
  auto written_since = [&](const std::filesystem::path& p) {
    auto info = files.stat(p);
    if (!info || !info->regular() || info->mtime_ns == 0) return false;
    return info->mtime_ns / 100 + kEpochDelta + kSlack >= criado;
  };
  if (written_since(log / "crash.txt")) return true;
  auto names = files.list_names(log);
  if (!names) return false;
  for (const auto& n : *names) {
    std::string lower = n;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.starts_with("crash-") && lower.ends_with(".dmp") && written_since(log / n)) return true;
  }
  return false;
}

void raise_launcher(AppHandle& app) {
  app.window(WindowOp::Unminimize);
  app.window(WindowOp::Show);
  app.window(WindowOp::Focus);
}

// --- events ----------------------------------------------------------------

namespace {

void send_erro(AppHandle& app, const std::string& id, const std::string& apelido, const AppError& e) {
  json::Writer w;
  w.begin_object()
      .field("contaId", id)
      .field("apelido", apelido)
      .field("code", e.code)
      .field("detail", e.detail)
      .end_object();
  app.emit("jogo-erro", w.take());
}

void send_fim(AppHandle& app, const std::string& id, const std::string& apelido, int32_t codigo,
              const std::string& texto, bool reabre) {
  json::Writer w;
  w.begin_object()
      .field("contaId", id)
      .field("apelido", apelido)
      .field("codigo", codigo)
      .field("texto", texto)
      .field("reabre", reabre)
      .end_object();
  app.emit("jogo-fim", w.take());
}

constexpr std::string_view kEndedAtStart =
    "o jogo fechou logo ao abrir, antes da seleção de personagem; veja se o Wine consegue rodá-lo";

void send_reabrir(AppHandle& app, const std::string& id) {
  json::Writer w;
  w.begin_object().field("contaId", id).end_object();
  app.emit("reabrir", w.take());
}

// --- the launch ------------------------------------------------------------

struct Started {
  std::shared_ptr<platform::Process> process;
  uint32_t pid = 0;
  uint64_t criado = 0;
};

Result<Started> launch(Jogos& j, const OpenRequest& req) {
  if (j.needs.update_running()) return fail(err::busy, std::string(err::busy_wait_update));
  auto program = j.needs.program();
  if (!program) return std::unexpected(program.error());
  std::error_code ec;
  if (!std::filesystem::is_regular_file(program->path, ec)) return fail(err::not_installed, path_text(program->path));
  auto copies = platform::count_program_copies(program->path);
  if (copies >= kClientLimit) return fail(err::limite, std::to_string(kClientLimit));

  std::string login, hash;
  bool leve = false;
  if (req.direct) {
    login = req.direct->conta;
    hash = req.direct->hash;
  } else {
    auto c = j.contas.find(req.id);
    if (!c) return fail(err::conta_sumiu, req.id);
    if (c->hash.empty() || c->senhaErrada) return fail(err::login_empty, "");
    login = c->conta;
    hash = c->hash;
    leve = c->leve;
  }
  auto prefs = load_prefs(j.env.root, j.env.files());
  auto ini = ensure_system_ini(j.env.root, j.env.files());
  if (!ini) return std::unexpected(ini.error());
  auto lang = ini_write(j.env.files(), *ini, "Language", "lang", req.lang.starts_with("pt") ? "pt" : "en");
  if (!lang) return std::unexpected(lang.error());

  (void)j.env.files().remove_file(status_path(j.env.root, req.id));
  (void)j.env.files().remove_file(exit_path(j.env.root, req.id));
  (void)j.env.files().remove_file(launcher_dir(j.env.root) / "jogo.txt");
  if (copies == 0) j.needs.rotate_perf_log();
  j.needs.collect_crash(std::nullopt, std::nullopt);

  auto argv = platform::program_argv(program->path, program->args);
  if (!argv) return fail(err::launch, argv.error());
  platform::EnvChanges changes = {
      {"ZEV_LOGIN", login + "\t" + hash},
      {"ZEV_JOGO", req.id},
      {"ZEV_ATALHO", prefs.atalho ? "1" : "0"},
      {"ZEV_PERFIL", leve ? std::optional<std::string>("leve") : std::nullopt},
      {"ZEV_FPS_FUNDO", prefs.fpsFundo ? std::optional<std::string>("20") : std::nullopt},
  };
  auto environment = platform::environment_with(changes);
  // Under the waiter the exit code outlives a restart of the launcher; an
  // installation without it starts the client directly.
  auto waiter = platform::waiter_program();
  // The waiter writes its exit file there, maybe before anything else does.
  if (waiter) (void)j.env.files().create_private_dir(launcher_dir(j.env.root));
  auto proc =
      waiter ? platform::Process::start_waited(*waiter, *argv, j.env.root, environment, exit_path(j.env.root, req.id))
             : platform::Process::start(*argv, j.env.root, environment);
  if (!proc) return fail(err::launch, os_error_text(proc.error()));
  Started s;
  s.pid = proc->pid();
  s.criado = platform::process_creation_time(s.pid).value_or(0);
  s.process = std::make_shared<platform::Process>(std::move(*proc));
  return s;
}

void launch_step(Jogos& j, AppHandle& app) {
  OpenRequest req;
  {
    std::lock_guard l(j.state.mutex);
    auto now = j.env.clock.now();
    if (j.state.last_launch && (now < *j.state.last_launch || now - *j.state.last_launch < 4s)) return;
    for (;;) {
      if (j.state.queue.empty()) return;
      req = std::move(j.state.queue.front());
      j.state.queue.pop_front();
      // A request whose entry went, or whose account already has a client,
      // would start an unsupervised or a second copy.
      auto it = j.state.entries.find(req.id);
      if (it != j.state.entries.end() && !it->second.has_process()) break;
    }
  }
  auto r = launch(j, req);
  std::string apelido;
  {
    std::lock_guard l(j.state.mutex);
    auto now = j.env.clock.now();
    j.state.last_launch = now;
    auto it = j.state.entries.find(req.id);
    if (r) {
      if (it != j.state.entries.end()) {
        auto& e = it->second;
        e.estado = "abrindo";
        e.process = r->process;
        e.pid = r->pid;
        e.criado = r->criado;
        e.since = now;
        e.codigo.reset();
        e.texto.clear();
        e.closed_by_user = false;
        e.reached_play = false;
        // Closed and queued again while it started: this client serves the
        // new request, which must not start a second one.
        std::erase_if(j.state.queue, [&](const OpenRequest& q) { return q.id == req.id; });
      }
      j.state.changed = true;
      save_abertos(j);
      return;
    }
    if (it != j.state.entries.end()) {
      apelido = it->second.apelido;
      j.state.entries.erase(it);
    }
    // A request queued again meanwhile would fail the same way, and without
    // its entry it would start a client nobody supervises.
    std::erase_if(j.state.queue, [&](const OpenRequest& q) { return q.id == req.id; });
    if (r.error().code == err::limite) {
      for (const auto& q : j.state.queue) {
        auto e = j.state.entries.find(q.id);
        if (e != j.state.entries.end() && !e->second.has_process()) j.state.entries.erase(e);
      }
      j.state.queue.clear();
    }
    j.state.changed = true;
  }
  send_erro(app, req.id, apelido, r.error());
  raise_launcher(app);
}

// --- the exit poll ---------------------------------------------------------

bool reopening_code(int32_t code) { return code == -1 || code == 2 || code == 6 || code == 8 || code == 9; }

void drop_old_attempts(std::vector<Instant>& attempts, Instant now) {
  std::erase_if(attempts, [&](Instant t) { return now - t >= 600s; });
}

// Launches that will still happen: the "close" preference must wait for them.
bool launches_pending(const JogosState& s) {
  if (!s.queue.empty()) return true;
  for (const auto& [id, e] : s.entries)
    if (e.estado == "fila" || e.estado == "caiu" || e.estado == "aguardando" || e.estado == "reabrindo") return true;
  return false;
}

// Within this time of its start, a client that ends with 0 before it ever
// reached character selection did not start at all (a Wine that cannot run
// it ends it so).
constexpr auto kFailedStartWindow = 10s;

void client_ended(Jogos& j, AppHandle& app, const std::string& id, const platform::ExitInfo& exit, bool single) {
  auto status = read_client_status(j.env.root, j.env.files(), id, single);
  int32_t code = exit_code_for(status, exit);
  uint64_t criado = 0;
  {
    std::lock_guard l(j.state.mutex);
    if (auto it = j.state.entries.find(id); it != j.state.entries.end()) criado = it->second.criado;
  }
  // Wine hands on only the low 8 bits of a Windows exit code, so a crash
  // (0xC0000005) reads as 5, and an end nobody saw has no code at all: the
  // crash files written during the run tell, unless the client said how it
  // ended.
  if (code != -1 && status.estado != "saiu" && status.estado != "erro") {
    auto program = j.needs.program();
    bool ambiguous = exit.unknown() || (program && platform::is_windows_program(program->path));
    if (ambiguous && crash_written_since(j.env.root, j.env.files(), criado)) code = -1;
  }
  std::optional<ContaInfo> conta;
  if (id != kAvulsa) conta = j.contas.find(id);
  std::optional<std::string> login;
  if (conta)
    login = conta->conta;
  else {
    std::lock_guard l(j.state.mutex);
    auto it = j.state.entries.find(id);
    if (it != j.state.entries.end() && !it->second.conta.empty()) login = it->second.conta;
  }
  j.needs.collect_crash(code == -1, login);
  if (code == 3 && id != kAvulsa) j.contas.mark_wrong_password(id);
  (void)j.env.files().remove_file(status_path(j.env.root, id));
  (void)j.env.files().remove_file(exit_path(j.env.root, id));

  bool others = false, reopen = false, failed_start = false;
  std::string apelido;
  {
    std::lock_guard l(j.state.mutex);
    auto now = j.env.clock.now();
    for (const auto& [oid, e] : j.state.entries)
      if (oid != id && e.has_process()) others = true;
    auto it = j.state.entries.find(id);
    if (it != j.state.entries.end() && exit.code == 0 && status.estado.empty() && !it->second.reached_play &&
        now >= it->second.since && now - it->second.since < kFailedStartWindow) {
      failed_start = true;
      apelido = it->second.apelido;
      j.state.entries.erase(it);
      it = j.state.entries.end();
    }
    if (it != j.state.entries.end()) {
      auto& e = it->second;
      apelido = e.apelido;
      e.process.reset();
      e.memoria = 0;
      e.pid = 0;
      e.cpu = 0;
      e.previous_cpu.reset();
      e.personagem.reset();
      e.mapa.reset();
      e.nivel.reset();
      e.codigo = code;
      e.texto = status.texto;
      reopen = conta && conta->reabrir && code != 3 && !e.closed_by_user && reopening_code(code);
      drop_old_attempts(e.reopen_attempts, now);
      if (reopen) {
        if (code == 2 || code == 6) {
          e.estado = "aguardando";
          e.reopen_deadline = now + 30s;
        } else if (e.reopen_attempts.size() > 2) {
          e.estado = "desistiu";
          e.reopen_deadline.reset();
          reopen = false;
        } else {
          e.estado = "caiu";
          e.reopen_deadline = now + 10s;
        }
      }
      if (!reopen && e.estado != "desistiu") j.state.entries.erase(it);
    }
    // The last count of copies still holds this one: count again in this
    // pass, so the panel that drops its entry does not go on counting it.
    j.state.last_sample.reset();
    j.state.changed = true;
    save_abertos(j);
  }
  if (failed_start) {
    send_erro(app, id, apelido, AppError::make(err::launch, std::string(kEndedAtStart)));
    raise_launcher(app);
    return;
  }
  send_fim(app, id, apelido, code, status.texto, reopen);
  if (!reopen && (!others || code == 3 || code == 4 || code == 5 || code == 7)) raise_launcher(app);
}

void client_running(Jogos& j, AppHandle& app, const std::string& id, bool single) {
  auto status = read_client_status(j.env.root, j.env.files(), id, single);
  bool first_play = false;
  {
    std::lock_guard l(j.state.mutex);
    auto it = j.state.entries.find(id);
    if (it == j.state.entries.end()) return;
    auto& e = it->second;
    std::string estado = status.estado == "entrou" ? "selecao" : status.estado == "jogo" ? "jogo" : e.estado;
    std::optional<std::string> personagem, mapa;
    std::optional<uint32_t> nivel;
    if (estado == "jogo") {
      personagem = status.personagem;
      mapa = status.mapa;
      nivel = status.nivel;
    }
    if (estado == e.estado && personagem == e.personagem && mapa == e.mapa && nivel == e.nivel) return;
    e.estado = estado;
    e.personagem = personagem;
    e.mapa = mapa;
    e.nivel = nivel;
    j.state.changed = true;
    if ((estado == "selecao" || estado == "jogo") && !e.reached_play) {
      e.reached_play = true;
      first_play = true;
    }
  }
  if (!first_play) return;
  if (load_prefs(j.env.root, j.env.files()).afterLaunch != "close") return;
  if (auto c = j.contas.find(id); c && c->reabrir) return;
  std::lock_guard l(j.state.mutex);
  std::size_t with_process = 0;
  for (const auto& [oid, e] : j.state.entries)
    if (e.has_process()) ++with_process;
  if (with_process == 1 && !launches_pending(j.state)) app.request_exit(0);
}

void exit_poll(Jogos& j, AppHandle& app, MonitorState& m) {
  auto now = j.env.clock.now();
  if (m.last_poll && now - *m.last_poll < 400ms && now >= *m.last_poll) return;
  m.last_poll = now;
  std::vector<std::pair<std::string, std::shared_ptr<platform::Process>>> list;
  {
    std::lock_guard l(j.state.mutex);
    for (const auto& [id, e] : j.state.entries)
      if (e.has_process()) list.emplace_back(id, e.process);
  }
  bool single = list.size() == 1;
  bool any_ended = false;
  for (auto& [id, proc] : list) {
    auto exit = proc->poll();
    if (exit.ended) {
      client_ended(j, app, id, exit, single);
      any_ended = true;
    } else {
      client_running(j, app, id, single);
    }
  }
  // The panel sent with this end counts the copies without it.
  if (any_ended) {
    uint64_t copies = 0;
    if (auto p = j.needs.program()) copies = platform::count_program_copies(p->path);
    std::lock_guard l(j.state.mutex);
    j.state.counted_copies = copies;
  }
}

// --- timers, batch, sampling, panel ---------------------------------------

void timers_and_batch(Jogos& j, AppHandle& app) {
  std::vector<std::string> reabrir;
  std::vector<uint32_t> pids;
  bool batch_ended = false;
  {
    std::lock_guard l(j.state.mutex);
    auto now = j.env.clock.now();
    auto enter_reabrindo = [&](const std::string& id, ClientEntry& e) {
      e.estado = "reabrindo";
      e.reopen_deadline.reset();
      e.since = now;
      reabrir.push_back(id);
      j.state.changed = true;
    };
    for (auto& [id, e] : j.state.entries) {
      if (e.estado == "reabrindo" && now - e.since > 120s) {
        e.estado = "aguardando";
        e.reopen_deadline = now + 30s;
        j.state.changed = true;
      } else if (e.estado == "caiu" && e.reopen_deadline && now >= *e.reopen_deadline) {
        e.reopen_attempts.push_back(now);
        enter_reabrindo(id, e);
      } else if (e.estado == "aguardando" && e.reopen_deadline && now >= *e.reopen_deadline) {
        enter_reabrindo(id, e);
      }
    }
    if (j.state.batch) {
      bool starting = false;
      for (const auto& id : j.state.batch->ids) {
        auto it = j.state.entries.find(id);
        if (it == j.state.entries.end()) continue;
        const auto& e = it->second;
        if (e.estado != "selecao" && e.estado != "jogo" &&
            (e.has_process() || e.estado == "fila" || e.estado == "abrindo"))
          starting = true;
      }
      if (!starting || now > j.state.batch->deadline) {
        j.state.batch.reset();
        batch_ended = true;
        for (const auto& c : j.contas.list()) {
          auto it = j.state.entries.find(c.id);
          if (it != j.state.entries.end() && it->second.has_process()) pids.push_back(it->second.pid);
        }
      }
    }
  }
  for (const auto& id : reabrir) send_reabrir(app, id);
  if (batch_ended && !pids.empty()) {
    auto prefs = load_prefs(j.env.root, j.env.files());
    if (prefs.organizarAuto) j.windows.arrange_after_batch(pids, prefs.layout, prefs.monitor);
  }
}

void sample(Jogos& j, MonitorState& m) {
  auto now = j.env.clock.now();
  {
    std::lock_guard l(j.state.mutex);
    if (j.state.last_sample && (now < *j.state.last_sample || now - *j.state.last_sample < 2s)) return;
  }
  uint64_t copies = 0;
  if (auto p = j.needs.program()) copies = platform::count_program_copies(p->path);
  struct Reading {
    std::string id;
    uint32_t pid;
    std::optional<uint64_t> memory, cpu;
  };
  std::vector<Reading> readings;
  {
    std::lock_guard l(j.state.mutex);
    for (const auto& [id, e] : j.state.entries)
      if (e.has_process()) readings.push_back({id, e.pid, std::nullopt, std::nullopt});
  }
  for (auto& r : readings) {
    r.memory = platform::process_memory(r.pid);
    r.cpu = platform::process_cpu_time(r.pid);
  }
  std::lock_guard l(j.state.mutex);
  j.state.last_sample = now;
  // Copies the launcher did not start count in the panel too.
  if (copies != j.state.counted_copies) j.state.changed = true;
  j.state.counted_copies = copies;
  for (const auto& r : readings) {
    auto it = j.state.entries.find(r.id);
    if (it == j.state.entries.end() || !it->second.has_process() || it->second.pid != r.pid) continue;
    auto& e = it->second;
    e.memoria = r.memory.value_or(0);
    if (!r.cpu) continue;
    if (e.previous_cpu) {
      float elapsed = std::chrono::duration<float>(now - e.previous_cpu->at).count() * 10'000'000.0f;
      if (elapsed > 0) {
        float used = r.cpu > e.previous_cpu->total ? static_cast<float>(*r.cpu - e.previous_cpu->total) : 0.0f;
        float v = used / elapsed / static_cast<float>(m.processors) * 100.0f;
        e.cpu = std::clamp(v, 0.0f, 100.0f);
      }
    }
    e.previous_cpu = CpuSample{*r.cpu, now};
  }
  if (!j.state.entries.empty()) j.state.changed = true;
}

void send_panel(Jogos& j, AppHandle& app) {
  std::string payload;
  {
    std::lock_guard l(j.state.mutex);
    if (!j.state.changed) return;
    j.state.changed = false;
    payload = painel_to_json(build_painel(j, j.env.clock.now()));
  }
  app.emit("jogos", std::move(payload));
}

}  // namespace

// --- adoption and the thread ------------------------------------------------

void adopt_clients(Jogos& j) {
  std::lock_guard l(j.state.mutex);
  auto list = load_abertos(j.env.root, j.env.files());
  auto program = j.needs.program();
  if (program) {
    for (const auto& a : list) {
      if (a.id != kAvulsa && !j.contas.valid_conta_id(a.id)) continue;
      auto proc = platform::Process::open(a.pid, exit_path(j.env.root, a.id));
      if (!proc || proc->poll().ended) continue;
      // A reused id belongs to a process started later, or running another program.
      auto created = platform::process_creation_time(a.pid);
      if (!created || !platform::same_creation_time(*created, a.criado)) continue;
      if (!platform::runs_program(a.pid, program->path)) continue;
      if (proc->poll().ended) continue;
      auto e = new_client_entry(a.conta, a.apelido, "abrindo", j.env.clock.now());
      e.process = std::make_shared<platform::Process>(std::move(*proc));
      e.pid = a.pid;
      e.criado = a.criado;
      e.reached_play = true;
      j.state.entries.insert_or_assign(a.id, std::move(e));
    }
    j.state.changed = true;
  }
  j.state.total_memory = platform::total_physical_memory();
}

void supervisor_tick(Jogos& j, AppHandle& app, MonitorState& m) {
  launch_step(j, app);
  exit_poll(j, app, m);
  timers_and_batch(j, app);
  sample(j, m);
  send_panel(j, app);
}

ClientMonitor::ClientMonitor(Jogos j, std::shared_ptr<AppHandle> app) : j_(j), app_(std::move(app)) {
  thread_ = std::jthread([this](std::stop_token stop) {
    adopt_clients(j_);
    MonitorState m;
    m.processors = platform::processor_count();
    while (!stop.stop_requested()) {
      j_.env.clock.sleep_or_stop(250ms, stop);
      if (stop.stop_requested()) break;
      supervisor_tick(j_, *app_, m);
    }
  });
}

ClientMonitor::~ClientMonitor() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace zev::clients
