#include "reports/crash.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "base/hex.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "core/crypto.hpp"
#include "core/helpers.hpp"
#include "platform/child.hpp"
#include "platform/file_writers.hpp"
#include "platform/files.hpp"
#include "platform/private_files.hpp"
#include "platform/process.hpp"
#include "reports/crash_send.hpp"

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

namespace {

// A dump counts only once its writer is done with it: a crash handler may
// go on writing after the client ended.
constexpr std::chrono::milliseconds kDumpSettle{500};

struct Dump {
  std::string name;
  uint64_t size = 0;
};

// The newest dump of the log folder. Only regular files count: a link or
// anything else there is as good as missing.
std::optional<Dump> newest_dump(const fs::path& log) {
  std::optional<Dump> newest;
  uint64_t newest_time = 0;
  for (const auto& e : platform::list_folder(log)) {
    if (!is_dump_name(e.name)) continue;
    auto info = platform::real_files().lstat(log / e.name);
    if (!info || !info->regular()) continue;
    // An equal time goes to the one listed later.
    if (!newest || info->mtime_ns >= newest_time) {
      newest = Dump{e.name, info->size};
      newest_time = info->mtime_ns;
    }
  }
  return newest;
}

// The store name of crash.txt, hashed as it is read; none when it is
// missing, unreadable, empty or blank.
std::optional<std::string> crash_name(const fs::path& p) {
  auto fd = platform::real_files().open_read(p);
  if (!fd) return std::nullopt;
  platform::UniqueFd owned(*fd);
  crypto::Sha256 hash;
  bool written = false;
  int e = platform::read_pieces(owned.get(), platform::read_buffer(), [&](std::string_view piece) {
    hash.update(piece);
    if (!written) written = !only_blank_bytes(piece);
    return 0;
  });
  if (e != 0 || !written) return std::nullopt;
  return encode_hex(kHexLower, hash.finish());
}

std::string unique_suffix() {
  static std::atomic<uint64_t> counter{0};
  return std::to_string(platform::own_pid()) + "-" + std::to_string(++counter);
}

// Copies the dump once it is settled; false when it is not, or the copy fails.
bool copy_dump(const fs::path& log, const Dump& dump, const fs::path& to) {
  if (!platform::file_settled(log / dump.name, kDumpSettle)) return false;
  if (platform::copy_private_file(log / dump.name, to)) return true;
  (void)platform::real_files().remove_file(to);
  return false;
}

// A crash collected while its dump was still being written (or before the
// dump was there) gets the whole dump once it is done.
void recollect_dump(const fs::path& log, const fs::path& folder) {
  auto dump = newest_dump(log);
  if (!dump || dump->size == 0) return;
  auto have = platform::real_files().lstat(folder / "crash.dmp");
  if (have && have->regular() && have->size >= dump->size) return;
  auto tmp = folder / (".crash.dmp-" + unique_suffix());
  if (!copy_dump(log, *dump, tmp)) return;
  if (!platform::real_files().rename(tmp, folder / "crash.dmp")) {
    (void)platform::real_files().remove_file(tmp);
    return;
  }
  Meta meta = read_meta(folder);
  meta.dmp = text::lossy_utf8(dump->name);
  auto meta_tmp = folder / (".meta.json-" + unique_suffix());
  if (!platform::write_private_file(meta_tmp, meta_to_json(meta)) ||
      !platform::real_files().rename(meta_tmp, folder / "meta.json"))
    (void)platform::real_files().remove_file(meta_tmp);
}

}  // namespace

void collect_crash(const fs::path& root, std::optional<bool> fechou, std::optional<std::string> conta,
                   const PrincipalLogin& principal_login) {
  auto log = root / "log";
  auto name = crash_name(log / "crash.txt");
  if (!name) return;
  auto store = crash_store(root);
  auto folder = store / *name;
  if (already_sent(store, *name)) return;
  if (platform::is_folder(folder)) {
    recollect_dump(log, folder);
    return;
  }
  if (!platform::real_files().create_private_dir(launcher_dir(root))) return;
  if (!platform::make_private_dir(store)) return;
  remove_stale_temps(store);

  auto temp = store / (std::string(kTempPrefix) + unique_suffix() + "-" + name->substr(0, 16));
  if (!platform::make_private_dir(temp)) return;

  // crash.txt is hashed again as it is copied: one that changed since is
  // left for the next collection.
  crypto::Sha256 copied;
  auto kept = platform::copy_private_file(log / "crash.txt", temp / "crash.txt",
                                          [&](std::string_view piece) { copied.update(piece); });
  if (!kept || encode_hex(kHexLower, copied.finish()) != *name) {
    platform::remove_tree(temp);
    return;
  }
  (void)platform::copy_private_file(log / "exception.txt", temp / "exception.txt");
  (void)platform::copy_private_file(log / "desempenho.log", temp / "desempenho.log");

  Meta meta;
  meta.fechou = fechou;
  if (auto dump = newest_dump(log); dump && copy_dump(log, *dump, temp / "crash.dmp"))
    meta.dmp = text::lossy_utf8(dump->name);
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
  // A link is never followed: the copy would bring any file of this user.
  auto info = platform::real_files().lstat(src);
  if (!info || !info->regular() || info->size <= 20) return;
  auto dir = launcher_dir(root);
  if (!platform::real_files().create_private_dir(dir)) return;
  // Through a sibling, so the kept copy is never half a log.
  auto target = dir / "desempenho-anterior.log";
  auto tmp = dir / "desempenho-anterior.log.tmp";
  if (platform::copy_private_file(src, tmp) && platform::real_files().rename(tmp, target)) return;
  (void)platform::real_files().remove_file(tmp);
}

}  // namespace zev::reports
