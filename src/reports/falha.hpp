// Update-failure records: built when a check gives up downloading the
// manifest, delivered to the web service, kept on disk until delivered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/errors.hpp"
#include "core/json.hpp"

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

}  // namespace zev::reports
