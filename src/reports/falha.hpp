// Update-failure records: built when a check gives up downloading the
// manifest, delivered to the web service, kept on disk until delivered.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/env.hpp"

namespace zev::platform {
class Files;
}

namespace zev::reports {

struct Relato {
  std::string id;
  std::string versao;
  std::string motivo;
  std::string detalhe;
  std::optional<uint16_t> http;
  uint64_t recebidos = 0;
  uint64_t ms = 0;
  uint32_t tentativas = 1;
  bool instalado = false;
  std::optional<uint64_t> seq;
  uint64_t quando = 0;
  bool operator==(const Relato&) const = default;
};

// What the manifest download knew when it gave up with a "network" error.
struct FalhaInfo {
  std::optional<uint64_t> seq;
  uint64_t recebidos = 0;
  uint64_t ms = 0;
  uint32_t tentativas = 0;
};

std::string falha_to_json(const Relato& r);
Relato parse_relato(json::Reader& r);

std::filesystem::path falha_pendente_path(const std::filesystem::path& root);

// The record for a failed check, with the limits applied.
Relato build_relato(const AppError& e, const FalhaInfo& info, bool instalado, std::string id, uint64_t quando);

// The error's detail without control characters, at most 300 characters.
std::string clean_detail(std::string_view detail, std::size_t max_chars);

// Suppresses a record with the same reason within 600 s of the last one.
class FalhaRepeat {
 public:
  // True when a record with `motivo` at `now` should be made (and remembers it).
  bool admit(const std::string& motivo, uint64_t now);

 private:
  std::mutex m_;
  std::optional<std::pair<std::string, uint64_t>> last_;
};

// The repeat test of the process.
FalhaRepeat& last_falha();
// Set while a resend runs, so at most one runs at a time.
std::atomic<bool>& falha_resending();

// Deletes the pending file while it still holds `expected`.
void remove_pending_if(platform::Files& files, const std::filesystem::path& path, std::string_view expected);

// One delivery: true when the service took the record or refused it for
// good, false when it should be kept and sent again.
asio::awaitable<bool> post_failure_report(Env& state, Relato r);

// A new record: delivered, or kept in falha-pendente.json for later.
asio::awaitable<void> send_failure_report(Env& state, Relato r);

// The stored record again. On delivery the pending file is deleted only
// while it still holds `sent` (the bytes read), so a newer record written
// meanwhile stays. Clears falha_resending at the end.
asio::awaitable<void> resend_failure_report(Env& state, Relato r, std::filesystem::path path, std::string sent);

}  // namespace zev::reports
