// The client supervisor: one pass every 250 ms starts the next queued
// client, notices clients that ended and decides on reopening them, reads the
// status files, runs the reopen timers, ends the batch, samples memory and
// processor use, and sends the panel.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "clients/jogos.hpp"

namespace zev::clients {

// What a client reports in its status file.
struct ClientStatus {
  std::string estado;  // "entrou", "jogo", "saiu", "erro" or empty
  std::optional<int32_t> codigo;
  std::string texto;
  std::optional<std::string> personagem;
  std::optional<uint32_t> nivel;
  std::optional<std::string> mapa;
  bool operator==(const ClientStatus&) const = default;
};

// One file's bytes (Latin-1).
ClientStatus parse_client_status(std::string_view bytes);
std::filesystem::path status_path(const std::filesystem::path& root, std::string_view id);
// jogo-<id>.txt, else (only when `single`) jogo.txt, else the empty status.
ClientStatus read_client_status(const std::filesystem::path& root, platform::Files& files, std::string_view id,
                                bool single);

// The waiter's exit file beside the status file: jogo-<id>.fim.
std::filesystem::path exit_path(const std::filesystem::path& root, std::string_view id);

// The code an ended client is reported with. An end nobody could read (a
// client of an earlier run whose waiter left no word) is a normal quit.
int32_t exit_code_for(const ClientStatus& status, const platform::ExitInfo& exit);

// Whether the client left crash files (log/crash.txt or a crash-*.dmp)
// written at or after `criado` (its start, in 100-ns units since 1601).
bool crash_written_since(const std::filesystem::path& root, platform::Files& files, uint64_t criado);

struct MonitorState {
  std::optional<Instant> last_poll;  // none: the first pass polls at once
  unsigned processors = 1;
};

// Re-adopts the clients abertos.json lists whose process still runs the
// client program (same start time, same program).
void adopt_clients(Jogos& j);

void supervisor_tick(Jogos& j, AppHandle& app, MonitorState& m);

// Un-minimises, shows and focuses the launcher.
void raise_launcher(AppHandle& app);

// The monitor thread: adoption, then a pass every 250 ms until stopped.
class ClientMonitor {
 public:
  ClientMonitor(Jogos j, std::shared_ptr<AppHandle> app);
  ~ClientMonitor();
  ClientMonitor(const ClientMonitor&) = delete;
  ClientMonitor& operator=(const ClientMonitor&) = delete;

 private:
  Jogos j_;
  std::shared_ptr<AppHandle> app_;
  std::jthread thread_;
};

}  // namespace zev::clients
