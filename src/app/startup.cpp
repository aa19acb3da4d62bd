#include "app/startup.hpp"

#include <unistd.h>

#include "base/text.hpp"
#include "core/helpers.hpp"
#include "core/http.hpp"
#include "platform/process.hpp"
#include "platform/seal.hpp"

namespace zev {

std::expected<std::unique_ptr<AppState>, std::string> build_app_state(Runtime& rt, Clock& clock, Services services) {
  auto cfg = read_config(builtin_config_text());
  if (!cfg) return std::unexpected("config/launcher.json inválido: " + cfg.error());
  apply_env_overrides(*cfg);
  auto root = install_root(platform::own_program_path());
  auto client = http::make_client();
  if (!client) return std::unexpected("cliente http: " + client.error());
  auto list_client = http::make_list_client();
  if (!list_client) return std::unexpected("cliente http da lista: " + list_client.error());
  if (!services.sealer) services.sealer = &platform::user_sealer(kAppIdentifier);
  auto state = std::make_unique<AppState>(std::move(*cfg), std::move(root), rt, clock, services);
  state->client = std::move(*client);
  state->list_client = std::move(*list_client);
  return state;
}

std::optional<uint32_t> parse_wait_pid(std::string_view arg) {
  constexpr std::string_view prefix = "--wait-pid=";
  if (!arg.starts_with(prefix)) return std::nullopt;
  std::string_view rest = arg.substr(prefix.size());
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::vector<uint32_t> wait_pids(std::span<const std::string> args) {
  std::vector<uint32_t> pids;
  for (const auto& a : args) {
    if (!text::is_valid_utf8(a)) continue;
    if (auto pid = parse_wait_pid(a)) pids.push_back(*pid);
  }
  return pids;
}

void wait_for_earlier_copies(std::span<const uint32_t> pids, std::chrono::milliseconds bound) {
  for (uint32_t pid : pids) platform::wait_for_process(pid, bound);
}

void remove_old_copies(const std::optional<std::filesystem::path>& program) {
  if (!program || !program->has_filename()) return;
  // The name as bytes: on Linux every name is readable, so no name can turn
  // into a bare ".old".
  for (const char* suffix : {".old", ".new"}) {
    std::filesystem::path copy = *program;
    copy += suffix;
    // unlink, not remove: a folder of that name is not ours to delete.
    (void)::unlink(copy.c_str());
  }
}

}  // namespace zev
