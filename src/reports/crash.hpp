// Collection of the game client's crash files into the launcher's crash
// store, and the copy of its previous performance log.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zev::reports {

struct Meta {
  std::optional<bool> fechou;
  std::optional<std::string> versaoCliente;
  std::optional<uint64_t> seq;
  std::optional<std::string> conta;
  std::optional<std::string> dmp;
  bool operator==(const Meta&) const = default;
};

std::string meta_to_json(const Meta& m);

// <launcher folder>/crash
std::filesystem::path crash_store(const std::filesystem::path& root);

// The login of the principal account, asked only when no login is given.
using PrincipalLogin = std::function<std::optional<std::string>()>;

// Copies a new crash (root/log/crash.txt and its companions) into a folder
// of the store named by the SHA-256 of crash.txt. The folder is built under
// a temporary name and renamed into place, so a reader of the store never
// sees it half-written. Every failure is silent.
void collect_crash(const std::filesystem::path& root, std::optional<bool> fechou, std::optional<std::string> conta,
                   const PrincipalLogin& principal_login);

// Keeps a copy of root/log/desempenho.log (when above 20 bytes) as the
// launcher folder's desempenho-anterior.log. Errors ignored.
void rotate_perf_log(const std::filesystem::path& root);

// The store's crash folders (64-byte names, links followed), listing order.
std::vector<std::filesystem::path> list_crash_dirs(const std::filesystem::path& root);

}  // namespace zev::reports
