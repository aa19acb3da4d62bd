#include "reports/crash.hpp"

#include <algorithm>
#include <atomic>

#include "base/json.hpp"
#include "base/text.hpp"
#include "core/crypto.hpp"
#include "core/helpers.hpp"
#include "platform/child.hpp"
#include "platform/files.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"

namespace zev::reports {

namespace fs = std::filesystem;

std::string meta_to_json(const Meta& m) {
  json::Writer w;
  w.begin_object()
      .field("fechou", m.fechou)
      .field("versaoCliente", m.versaoCliente)
      .field("seq", m.seq)
      .field("conta", m.conta)
      .field("dmp", m.dmp)
      .end_object();
  return w.take();
}

fs::path crash_store(const fs::path& root) { return launcher_dir(root) / "crash"; }

namespace {

constexpr std::string_view kTempPrefix = ".novo-";

bool only_blank_bytes(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; });
}

bool already_sent(const fs::path& store, std::string_view name) {
  auto text = platform::real_files().read(store / "enviados.txt");
  if (!text || !text::is_valid_utf8(*text)) return false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    if (text::trim(rest.substr(0, nl)) == name) return true;
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return false;
}

bool is_dump_name(const std::string& name) {
  auto lower = text::to_ascii_lower(name);
  return lower.starts_with("crash-") && lower.ends_with(".dmp");
}

// "version" when a text, "seq" when a non-negative integer; the last of a
// repeated key counts, as a generic reader keeps it.
void read_state(const fs::path& root, Meta& m) {
  auto text = platform::real_files().read(launcher_dir(root) / "state.json");
  if (!text) return;
  std::optional<std::string> version;
  std::optional<uint64_t> seq;
  try {
    json::Reader r(*text);
    if (r.peek() != json::Kind::Object) return;
    r.begin_object();
    std::string key;
    while (r.next_key(key)) {
      if (key == "version") {
        version.reset();
        if (r.peek() == json::Kind::String)
          version = r.read_string();
        else
          r.skip_value();
      } else if (key == "seq") {
        seq.reset();
        auto raw = r.raw_value();
        bool digits = !raw.empty() && std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (digits) {
          json::Reader n(raw);
          try {
            seq = n.read_u64();
          } catch (const json::Error&) {
          }
        }
      } else {
        r.skip_value();
      }
    }
    r.expect_end();
  } catch (const json::Error&) {
    return;
  }
  m.versaoCliente = version;
  m.seq = seq;
}

// A folder left by a collection that died half-way (its process is gone).
void remove_stale_temps(const fs::path& store) {
  for (const auto& e : platform::list_folder(store)) {
    if (!e.name.starts_with(kTempPrefix)) continue;
    auto rest = e.name.substr(kTempPrefix.size());
    auto dash = rest.find('-');
    uint32_t pid = 0;
    for (char c : rest.substr(0, dash)) pid = pid * 10 + static_cast<uint32_t>(c >= '0' && c <= '9' ? c - '0' : 0);
    if (pid == platform::own_pid()) continue;
    if (pid != 0 && platform::process_creation_time(pid)) continue;
    platform::remove_tree(store / e.name);
  }
}

void prune(const fs::path& root) {
  struct Dated {
    int64_t t;
    fs::path p;
  };
  std::vector<Dated> dirs;
  auto store = crash_store(root);
  std::vector<platform::ListedEntry> listed = platform::list_folder(store);
  for (const auto& e : listed)
    if (e.is_dir && e.name.size() == 64) dirs.push_back({e.mtime_ns.value_or(0), store / e.name});
  std::sort(dirs.begin(), dirs.end(),
            [](const Dated& a, const Dated& b) { return a.t != b.t ? a.t < b.t : a.p < b.p; });
  for (std::size_t i = 0; dirs.size() - i > 5; ++i) platform::remove_tree(dirs[i].p);
}

}  // namespace

std::vector<fs::path> list_crash_dirs(const fs::path& root) {
  std::vector<fs::path> out;
  auto store = crash_store(root);
  for (const auto& e : platform::list_folder(store))
    if (e.is_dir && e.name.size() == 64) out.push_back(store / e.name);
  return out;
}

void collect_crash(const fs::path& root, std::optional<bool> fechou, std::optional<std::string> conta,
                   const PrincipalLogin& principal_login) {
  auto log = root / "log";
  auto bytes = platform::real_files().read(log / "crash.txt");
  if (!bytes || bytes->empty() || only_blank_bytes(*bytes)) return;
  auto name = crypto::sha256_hex(*bytes);
  auto store = crash_store(root);
  auto folder = store / name;
  if (platform::is_folder(folder) || already_sent(store, name)) return;
  if (!platform::real_files().create_private_dir(launcher_dir(root))) return;
  if (!platform::make_private_dir(store)) return;
  remove_stale_temps(store);

  static std::atomic<uint64_t> counter{0};
  auto temp = store / (std::string(kTempPrefix) + std::to_string(platform::own_pid()) + "-" +
                       std::to_string(++counter) + "-" + name.substr(0, 16));
  if (!platform::make_private_dir(temp)) return;

  (void)platform::write_private_file(temp / "crash.txt", *bytes);
  (void)platform::copy_private_file(log / "exception.txt", temp / "exception.txt");
  (void)platform::copy_private_file(log / "desempenho.log", temp / "desempenho.log");

  Meta meta;
  meta.fechou = fechou;
  const platform::ListedEntry* newest = nullptr;
  auto listed = platform::list_folder(log);
  for (const auto& e : listed) {
    if (!is_dump_name(e.name)) continue;
    // An equal time goes to the one listed later.
    if (!newest || e.mtime_ns.value_or(0) >= newest->mtime_ns.value_or(0)) newest = &e;
  }
  if (newest && platform::copy_private_file(log / newest->name, temp / "crash.dmp"))
    meta.dmp = text::lossy_utf8(newest->name);
  read_state(root, meta);
  meta.conta = conta ? conta : (principal_login ? principal_login() : std::nullopt);
  (void)platform::write_private_file(temp / "meta.json", meta_to_json(meta));

  if (platform::rename_no_replace(temp, folder) != 0) {
    // Another collection of the same crash got there first.
    platform::remove_tree(temp);
    return;
  }
  platform::sync_parent(folder);
  prune(root);
}

void rotate_perf_log(const fs::path& root) {
  auto src = root / "log" / "desempenho.log";
  std::error_code ec;
  auto size = fs::file_size(src, ec);
  if (ec || size <= 20) return;
  auto dir = launcher_dir(root);
  if (!platform::real_files().create_private_dir(dir)) return;
  // Through a sibling, so the kept copy is never half a log.
  auto target = dir / "desempenho-anterior.log";
  auto tmp = dir / "desempenho-anterior.log.tmp";
  if (platform::copy_private_file(src, tmp) && platform::real_files().rename(tmp, target)) return;
  (void)platform::real_files().remove_file(tmp);
}

}  // namespace zev::reports
