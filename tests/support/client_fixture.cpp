#include "support/client_fixture.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <thread>

#include "core/crypto.hpp"
#include "core/helpers.hpp"
#include "support/temp_dir.hpp"

namespace zev::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<clients::ContaInfo> MemoryContas::list() {
  std::lock_guard l(m);
  return contas;
}

std::optional<clients::ContaInfo> MemoryContas::find(std::string_view id) {
  std::lock_guard l(m);
  for (const auto& c : contas)
    if (c.id == id) return c;
  return std::nullopt;
}

void MemoryContas::mark_wrong_password(std::string_view id) {
  std::lock_guard l(m);
  for (auto& c : contas)
    if (c.id == id) c.senhaErrada = true;
}

Result<std::string> MemoryContas::remember(const std::string& login, const std::string& senha) {
  auto h = hash_password(senha);
  if (!h) return std::unexpected(h.error());
  std::lock_guard l(m);
  std::string id = "c";
  id += std::to_string(contas.size() + 1);
  contas.push_back(clients::ContaInfo{id, "", login, *h, false, false, false});
  return id;
}

Result<std::string> MemoryContas::hash_password(std::string_view senha) {
  if (senha.empty()) return fail(err::login_empty, "");
  auto hex = crypto::blake2s256_hex(senha);
  for (auto& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

bool MemoryContas::valid_login(std::string_view login) {
  if (login.empty() || login.size() > 32) return false;
  for (char c : login)
    if (c < '!' || c > '~') return false;
  return true;
}

bool MemoryContas::valid_conta_id(std::string_view id) {
  if (id.empty() || id.size() > 16) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

void MemoryContas::add(const std::string& id, bool reabrir, const std::string& hash) {
  std::lock_guard l(m);
  contas.push_back(clients::ContaInfo{id, "Apelido " + id, "login_" + id, hash, false, reabrir, false});
}

std::optional<clients::ContaInfo> MemoryContas::get(const std::string& id) { return find(id); }

bool RecordingWindows::focus(uint32_t pid) {
  std::lock_guard l(m);
  focused.push_back(pid);
  return true;
}

void RecordingWindows::close_windows(uint32_t pid) {
  std::lock_guard l(m);
  closed.push_back(pid);
}

void RecordingWindows::arrange_after_batch(const std::vector<uint32_t>& pids, const std::string&, uint32_t) {
  std::lock_guard l(m);
  arranged.push_back(pids);
}

fs::path fake_client_program() { return ZEV_FAKE_CLIENT_PATH; }

ClientBench::ClientBench() { t.state->jogos.total_memory = 0; }

ClientBench::~ClientBench() { kill_clients(); }

void ClientBench::install_native() {
  fs::create_directories(program().parent_path());
  fs::copy_file(fake_client_program(), program(), fs::copy_options::overwrite_existing);
  fs::permissions(program(), fs::perms::owner_all);
}

fs::path ClientBench::install_windows() {
  fs::create_directories(program().parent_path());
  write_file(program(), std::string("MZ\x90\x00 not really a Windows program", 34));
  auto runner = root() / "runner.sh";
  write_file(runner, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$PWD/runner-args.txt\"\nexec '" +
                         fake_client_program().string() + "' \"$@\"\n");
  fs::permissions(runner, fs::perms::owner_all);
  return runner;
}

void ClientBench::plan(const std::string& id, const std::string& steps, int run) {
  std::string name = run == 0 ? "fake-plan-" + id + ".txt" : "fake-plan-" + id + "-" + std::to_string(run) + ".txt";
  write_file(root() / name, steps);
}

void ClientBench::tick() {
  auto j = jogos();
  clients::supervisor_tick(j, *t.app, monitor);
}

bool ClientBench::tick_until(const std::function<bool()>& done, std::chrono::milliseconds step,
                             std::chrono::milliseconds real) {
  auto until = std::chrono::steady_clock::now() + real;
  while (std::chrono::steady_clock::now() < until) {
    t.clock.advance(step);
    tick();
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::optional<nlohmann::json> ClientBench::record(const std::string& id, int run, std::chrono::milliseconds wait) {
  auto p = root() / ("fake-record-" + id + "-" + std::to_string(run) + ".json");
  auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(p)) return nlohmann::json::parse(read_file(p));
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

std::vector<nlohmann::json> ClientBench::events(const std::string& name) {
  std::vector<nlohmann::json> out;
  for (const auto& e : t.app->events())
    if (e.name == name) out.push_back(nlohmann::json::parse(e.payload));
  return out;
}

std::optional<std::string> ClientBench::estado(const std::string& id) {
  std::lock_guard l(t.state->jogos.mutex);
  auto it = t.state->jogos.entries.find(id);
  if (it == t.state->jogos.entries.end()) return std::nullopt;
  return it->second.estado;
}

bool ClientBench::has_process(const std::string& id) {
  std::lock_guard l(t.state->jogos.mutex);
  auto it = t.state->jogos.entries.find(id);
  return it != t.state->jogos.entries.end() && it->second.has_process();
}

uint32_t ClientBench::pid_of(const std::string& id) {
  std::lock_guard l(t.state->jogos.mutex);
  auto it = t.state->jogos.entries.find(id);
  return it == t.state->jogos.entries.end() ? 0 : it->second.pid;
}

void ClientBench::kill_clients() {
  std::lock_guard l(t.state->jogos.mutex);
  for (auto& [id, e] : t.state->jogos.entries)
    if (e.has_process()) ::kill(static_cast<pid_t>(e.pid), SIGKILL);
}

}  // namespace zev::test
