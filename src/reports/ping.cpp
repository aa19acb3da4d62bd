#include "reports/ping.hpp"

#include <mutex>

#include "core/helpers.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"

namespace zev::reports {

namespace {

constexpr std::array kEstadoKeys{json::member<&Estado::id>("id", json::Presence::Optional),
                                 json::member<&Estado::ultimo>("ultimo", json::Presence::Optional)};

}  // namespace

Estado parse_estado(json::Reader& r) {
  Estado e;
  json::read_members(r, "Estado", kEstadoKeys, e);
  return e;
}

std::string write_estado(const Estado& e) {
  json::Writer w;
  json::write_members(w, kEstadoKeys, e);
  return w.take();
}

std::filesystem::path ping_json_path(const std::filesystem::path& root) { return launcher_dir(root) / "ping.json"; }

bool is_install_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<std::string> random_hex_id() {
  unsigned char bytes[16];
  if (!platform::random_bytes(bytes)) return std::nullopt;
  return encode_hex(kHexLower, bytes);
}

std::optional<std::string> install_id(Env& state) {
  static std::mutex id_mutex;
  std::lock_guard l(id_mutex);
  auto& files = state.files();
  auto path = ping_json_path(state.root);
  Estado stored;
  if (auto text = files.read(path)) {
    if (auto e = json::parse<Estado>(*text, parse_estado)) {
      if (is_install_id(e->id)) return e->id;
      stored = *e;
    }
  }
  auto id = random_hex_id();
  if (!id) return std::nullopt;
  stored.id = *id;
  // A failed save still answers the new id; the next report makes another.
  (void)files.create_private_dir(launcher_dir(state.root));
  (void)files.write_atomic(path, write_estado(stored));
  return id;
}

}  // namespace zev::reports
