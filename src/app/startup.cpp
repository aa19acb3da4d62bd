#include "app/startup.hpp"

#include "base/text.hpp"
#include "core/helpers.hpp"
#include "core/http.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/seal.hpp"

namespace zev {

namespace {

std::expected<std::unique_ptr<AppState>, std::string> build_app_state(Runtime& rt, Clock& clock, Services services,
                                                                      const SetupOptions& options) {
  std::optional<Config> cfg = options.config;
  if (!cfg) {
    auto read = read_config(builtin_config_text());
    if (!read) return std::unexpected("config/launcher.json inválido: " + read.error());
    cfg = std::move(*read);
    apply_env_overrides(*cfg);
  }
  auto root = options.root ? *options.root : install_root(platform::own_program_path());
  if (options.files) services.files = options.files;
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

}  // namespace

std::expected<std::unique_ptr<LauncherParts>, std::string> set_up_launcher(const SetupOptions& options) {
  http::global_init();
  auto parts = std::make_unique<LauncherParts>();
  Services services;
  services.opener = &parts->opener;
  services.files = &platform::real_files();
  services.windows = &parts->windows;
  auto state = build_app_state(parts->runtime, system_clock(), services, options);
  if (!state) return std::unexpected(state.error());
  parts->state = std::move(*state);
  return parts;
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

void remove_old_copies(platform::Files& files, const std::optional<std::filesystem::path>& program) {
  if (!program || !program->has_filename()) return;
  // The name as bytes: on Linux every name is readable, so no name can turn
  // into a bare ".old".
  for (const char* suffix : {".old", ".new"}) {
    std::filesystem::path copy = *program;
    copy += suffix;
    // A file only: a folder of that name is not ours to delete.
    (void)files.remove_file(copy);
  }
}

}  // namespace zev
