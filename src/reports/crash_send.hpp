// Sending the collected crashes to the web service, one report per crash
// folder, or discarding them when the player turned crash reports off.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/env.hpp"
#include "reports/crash.hpp"

namespace zev::reports {

// The compressed dump is sent only up to this size.
inline constexpr uint64_t kMaxCompressedDump = 2'097'152;
inline constexpr int kDumpLevel = 19;
inline constexpr std::size_t kEnviadosMaxLines = 100;

struct CrashReport {
  std::string id;
  std::optional<std::string> conta;
  std::string versao;
  std::optional<std::string> versaoCliente;
  std::optional<uint64_t> seq;
  std::optional<bool> fechou;
  std::string hash;
  std::string crash;
  std::optional<std::string> excecao;
  std::optional<std::string> logFps;
  std::optional<std::string> sistema;
  std::optional<std::string> dmpNome;
  std::optional<uint64_t> dmpTam;
  std::optional<std::string> dmp;
};
std::string crash_report_to_json(const CrashReport& r);

struct CrashSent {
  std::optional<int64_t> relato;
  std::optional<bool> fechou;
};
std::string crash_sent_to_json(const std::vector<CrashSent>& list);

// Set while a sending run is under way.
std::atomic<bool>& crash_sending();

// meta.json of a crash folder; every field null when it cannot be read.
Meta read_meta(const std::filesystem::path& folder);

// The file's text, cleaned (TAB, LF and characters from U+0020 up but
// U+007F..U+009F), trimmed, then at most its last `max_chars` characters;
// nothing when that leaves nothing. Only the end of a long file is read.
std::optional<std::string> read_text_tail(const std::filesystem::path& p, std::size_t max_chars);

// The dump as one zstd frame at level 19, compressed as a stream in pieces
// so memory does not grow with the dump; none as soon as the compressed
// bytes pass `limit`, or on any failure.
struct PackedDump {
  uint64_t size = 0;  // of the dump
  std::string compressed;
};
std::optional<PackedDump> pack_dump(const std::filesystem::path& dump, uint64_t limit = kMaxCompressedDump);

struct CrashSendNeeds {
  bool crash_auto = true;
  PrincipalLogin principal_login;
};

// One run: every crash folder listed at its start, in listing order; a
// transport failure or an unexpected status ends it, leaving the rest.
asio::awaitable<std::vector<CrashSent>> send_crash_reports(Env& env, CrashSendNeeds needs);

}  // namespace zev::reports
