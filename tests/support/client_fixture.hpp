// The game clients' fixtures: an in-memory account store, a recording
// window service, and a bench that installs the fake game client under a
// test root and runs the supervisor's passes against it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clients/jogos.hpp"
#include "clients/jogos_supervisor.hpp"
#include "support/test_state.hpp"

namespace zev::test {

class MemoryContas final : public clients::ContasAccess {
 public:
  std::vector<clients::ContaInfo> list() override;
  std::optional<clients::ContaInfo> find(std::string_view id) override;
  void mark_wrong_password(std::string_view id) override;
  Result<std::string> remember(const std::string& login, const std::string& senha) override;
  Result<std::string> hash_password(std::string_view senha) override;
  bool valid_login(std::string_view login) override;
  bool valid_conta_id(std::string_view id) override;

  // An account with a password hash unless told otherwise.
  void add(const std::string& id, bool reabrir = false, const std::string& hash = std::string(64, 'A'));
  std::optional<clients::ContaInfo> get(const std::string& id);

  std::mutex m;
  std::vector<clients::ContaInfo> contas;
};

class RecordingWindows final : public clients::ClientWindows {
 public:
  bool focus(uint32_t pid) override;
  void close_windows(uint32_t pid) override;
  void arrange_after_batch(const std::vector<uint32_t>& pids, const std::string& layout, uint32_t monitor) override;

  std::mutex m;
  std::vector<uint32_t> focused, closed;
  std::vector<std::vector<uint32_t>> arranged;
};

// The path of the fake client program.
std::filesystem::path fake_client_program();

struct ClientBench {
  ClientBench();
  ~ClientBench();

  TestState t;
  MemoryContas contas;
  RecordingWindows windows;
  clients::MonitorState monitor;

  clients::Jogos jogos() { return clients::Jogos{*t.state, t.state->jogos, t.state->jogos_needs, contas, windows}; }
  const std::filesystem::path& root() const { return t.dir.path(); }
  std::filesystem::path program() const { return root() / "system" / "Game.exe"; }

  // The fake client copied to the client's path (its own copy, so copies of
  // other tests never count as this installation's).
  void install_native();
  // A file beginning with "MZ" at the client's path, and a runner script
  // that records its arguments and runs the fake client with them.
  std::filesystem::path install_windows();
  // Plan for every start of `id` (run 0), or only for its run-th start.
  void plan(const std::string& id, const std::string& steps, int run = 0);

  void tick();
  // Ticks (the fake clock moving `step` before each) until `done` holds or
  // `real` passes; whether it held.
  bool tick_until(const std::function<bool()>& done, std::chrono::milliseconds step = std::chrono::milliseconds(100),
                  std::chrono::milliseconds real = std::chrono::milliseconds(20000));

  // The record the fake client wrote at its run-th start, once it is there.
  std::optional<nlohmann::json> record(const std::string& id, int run = 1,
                                       std::chrono::milliseconds wait = std::chrono::milliseconds(10000));
  std::vector<nlohmann::json> events(const std::string& name);
  std::optional<std::string> estado(const std::string& id);
  bool has_process(const std::string& id);
  uint32_t pid_of(const std::string& id);
  // Ends every client of the table (SIGKILL).
  void kill_clients();
};

}  // namespace zev::test
