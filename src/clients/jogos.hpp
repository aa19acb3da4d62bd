// The game-client table: one entry per account that is queued, starting,
// running or waiting to be reopened, the launch queue and the current batch,
// the panel the page shows, and abertos.json. The supervisor
// (jogos_supervisor.hpp) works the queue and moves entries between states.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/errors.hpp"
#include "core/app_handle.hpp"
#include "core/env.hpp"
#include "platform/child.hpp"

namespace zev::clients {

using Instant = Clock::time_point;

inline constexpr std::string_view kAvulsa = "avulsa";
inline constexpr uint32_t kClientLimit = 5;

struct DirectLogin {
  std::string conta;
  std::string hash;
};

struct OpenRequest {
  std::string id;
  std::string lang;
  // Only for "avulsa".
  std::optional<DirectLogin> direct;
};

struct OpenBatch {
  std::vector<std::string> ids;
  Instant deadline;
};

struct CpuSample {
  uint64_t total = 0;  // 100-ns units
  Instant at;
};

struct ClientEntry {
  std::string conta;
  std::string apelido;
  std::string estado;
  std::string texto;
  std::optional<int32_t> codigo;
  std::optional<std::string> personagem;
  std::optional<std::string> mapa;
  std::optional<uint32_t> nivel;
  std::vector<Instant> reopen_attempts;
  std::optional<Instant> reopen_deadline;
  Instant since;
  // Shared so that the supervisor can poll it without holding the lock.
  std::shared_ptr<platform::Process> process;
  uint32_t pid = 0;
  uint64_t criado = 0;
  uint64_t memoria = 0;
  float cpu = 0;
  std::optional<CpuSample> previous_cpu;
  bool closed_by_user = false;
  bool reached_play = false;

  bool has_process() const { return process != nullptr; }
};

ClientEntry new_client_entry(std::string conta, std::string apelido, std::string estado, Instant now);

struct JogosState {
  std::mutex mutex;
  // Everything below is under `mutex`.
  std::deque<OpenRequest> queue;
  std::optional<OpenBatch> batch;
  std::optional<Instant> last_launch;
  std::optional<Instant> last_sample;
  std::map<std::string, ClientEntry> entries;
  uint64_t counted_copies = 0;
  uint64_t total_memory = 0;
  bool changed = false;
};

// What the table needs of a saved account.
struct ContaInfo {
  std::string id;
  std::string apelido;
  std::string conta;
  std::string hash;
  bool leve = false;
  bool reabrir = false;
  bool senhaErrada = false;
};

// The account store as the table and the supervisor use it. Every call takes
// the store's lock itself; the table's lock may be held around a call, never
// the reverse.
class ContasAccess {
 public:
  virtual ~ContasAccess() = default;
  // Store order.
  virtual std::vector<ContaInfo> list() = 0;
  virtual std::optional<ContaInfo> find(std::string_view id) = 0;
  // Marks the account's password as wrong and saves; errors ignored.
  virtual void mark_wrong_password(std::string_view id) = 0;
  // Saves a new account for a one-off login the player asked to keep; its id.
  virtual Result<std::string> remember(const std::string& login, const std::string& senha) = 0;
  virtual Result<std::string> hash_password(std::string_view senha) = 0;
  virtual bool valid_login(std::string_view login) = 0;
  virtual bool valid_conta_id(std::string_view id) = 0;
};

// The client windows, as the window arrangement gives them.
class ClientWindows {
 public:
  virtual ~ClientWindows() = default;
  // Brings the process's largest window forward; whether it worked.
  virtual bool focus(uint32_t pid) = 0;
  // Asks every visible top-level window of the process to close.
  virtual void close_windows(uint32_t pid) = 0;
  // Places the windows of these processes (in this order) when there are
  // two or more.
  virtual void arrange_after_batch(const std::vector<uint32_t>& pids, const std::string& layout, uint32_t monitor) = 0;
};

struct GameProgram {
  std::filesystem::path path;
  std::vector<std::string> args;
};

// What the launch queue needs of the updater and of the crash reports.
class JogosNeeds {
 public:
  virtual ~JogosNeeds() = default;
  // A check or an update runs.
  virtual bool update_running() = 0;
  // The effective game section, its exe joined safely under the root.
  virtual Result<GameProgram> program() = 0;
  virtual void collect_crash(std::optional<bool> fechou, std::optional<std::string> conta) = 0;
  virtual void rotate_perf_log() = 0;
};

// Everything the table's operations and the supervisor run against.
struct Jogos {
  Env& env;
  JogosState& state;
  JogosNeeds& needs;
  ContasAccess& contas;
  ClientWindows& windows;
};

// --- the panel -------------------------------------------------------------

struct Jogo {
  std::string contaId;
  std::string conta;
  std::string apelido;
  std::string estado;
  std::optional<std::string> personagem;
  std::optional<uint32_t> nivel;
  std::optional<std::string> mapa;
  std::optional<int32_t> codigo;
  std::string texto;
  std::optional<uint64_t> reabrirEm;
  uint32_t tentativa = 0;
  uint64_t memoria = 0;
  float cpu = 0;
};

struct Painel {
  std::vector<Jogo> jogos;
  uint64_t abertos = 0;
  uint32_t limite = kClientLimit;
  uint64_t memoriaJogos = 0;
  uint64_t memoriaPc = 0;
  float cpuJogos = 0;
};

std::string painel_to_json(const Painel& p);

// By position in the account list; others after, in byte order.
bool compare_by_conta_order(const std::vector<std::string>& order, const std::string& a, const std::string& b);

// Called with the table's lock held; reads the accounts (store lock inside).
Painel build_painel(Jogos& j, Instant now);

// Reopen attempts less than 600 s old.
uint32_t recent_attempts(const std::vector<Instant>& attempts, Instant now);

// --- abertos.json ----------------------------------------------------------

struct Aberto {
  std::string id;
  uint32_t pid = 0;
  uint64_t criado = 0;
  std::string conta;
  std::string apelido;
  bool operator==(const Aberto&) const = default;
};

std::filesystem::path abertos_path(const std::filesystem::path& root);
// With the table's lock held; a write error is ignored.
void save_abertos(Jogos& j);
// A missing or invalid file is an empty list.
std::vector<Aberto> load_abertos(const std::filesystem::path& root, platform::Files& files);

// --- the queue and the commands ---------------------------------------------

// "busy" while a check or an update runs; else the one-time frame-rate fix.
Status prepare_launch(Jogos& j);
// The number queued; "sem-senha" names the accounts without a usable
// password (the others stay queued).
Result<uint64_t> enqueue_contas(Jogos& j, const std::vector<std::string>& ids, const std::string& lang);
// Minimises the launcher unless the preferences say "keep".
void apply_after_launch(Jogos& j, AppHandle& app);
void close_client(Jogos& j, const std::string& id);

Result<uint64_t> jogos_abrir(Jogos& j, AppHandle& app, const std::vector<std::string>& ids, const std::string& lang,
                             bool automatic);
Status jogo_abrir_login(Jogos& j, AppHandle& app, const std::string& lang, const std::string& conta,
                        const std::string& senha, bool lembrar);
void jogo_aguardar(Jogos& j, const std::string& id);
bool jogo_mostrar(Jogos& j, const std::string& id);
void jogos_fechar_todos(Jogos& j);
// The running clients' process ids: the saved accounts' in store order, then
// the one-off login's (the accounts are read before the table's lock).
std::vector<uint32_t> running_client_pids(Jogos& j);
Painel jogos_painel(Jogos& j);

}  // namespace zev::clients
