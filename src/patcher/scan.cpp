#include "patcher/scan.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <functional>
#include <mutex>
#include <set>

#include "base/text.hpp"
#include "core/crypto.hpp"
#include "core/helpers.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace zev::patcher {

// ---------------------------------------------------------------- effective set

void take_hd_files(std::vector<FileEntry>& files, std::vector<std::string>& excluded) {
  std::vector<FileEntry> kept;
  kept.reserve(files.size());
  for (auto& f : files) {
    if (f.pk && *f.pk == "hd")
      excluded.push_back(f.p);
    else
      kept.push_back(std::move(f));
  }
  files = std::move(kept);
}

void apply_tweaks(Manifest& m, const std::vector<std::string>& selected, std::vector<std::string>& excluded) {
  std::vector<const Tweak*> order;
  for (const auto& t : m.tweaks) order.push_back(&t);
  std::stable_sort(order.begin(), order.end(), [](const Tweak* a, const Tweak* b) { return a->ordem < b->ordem; });

  // Lower-cased path to the winning tweak file; keys kept in the order first
  // met so the appended entries come out the same way every time.
  std::map<std::string, const FileEntry*> overlay;
  std::vector<std::string> overlay_order;
  for (const Tweak* t : order) {
    if (std::find(selected.begin(), selected.end(), t->id) == selected.end()) continue;
    for (const auto& f : t->files) {
      auto key = text::to_ascii_lower(f.p);
      auto [it, inserted] = overlay.insert_or_assign(key, &f);
      if (inserted) overlay_order.push_back(key);
    }
  }

  std::set<std::string> manifest_keys;
  for (const auto& f : m.files) manifest_keys.insert(text::to_ascii_lower(f.p));

  for (auto& f : m.files) {
    auto it = overlay.find(text::to_ascii_lower(f.p));
    if (it == overlay.end()) continue;
    const FileEntry& o = *it->second;
    f.s = o.s;
    f.h = o.h;
    f.z = o.z;
    f.pk = o.pk;
    f.b = o.b;
  }
  for (const auto& key : overlay_order)
    if (!manifest_keys.count(key)) m.files.push_back(*overlay.at(key));

  std::set<std::string> met;
  for (const auto& t : m.tweaks)
    for (const auto& f : t.files) {
      auto key = text::to_ascii_lower(f.p);
      if (manifest_keys.count(key) || overlay.count(key) || met.count(key)) continue;
      met.insert(key);
      excluded.push_back(f.p);
    }
}

// ---------------------------------------------------------------- disk

Result<HashedFile> hash_file(platform::Files& files, const std::filesystem::path& path,
                             std::atomic<uint64_t>* counter) {
  auto fd = files.open_read(path);
  if (!fd) return std::unexpected(fd.error());
  crypto::Sha256 sha;
  uint64_t size = 0;
  int e = platform::read_pieces(*fd, platform::read_buffer().first(kHashPiece), [&](std::string_view piece) {
    sha.update(piece);
    size += piece.size();
    if (counter) counter->fetch_add(piece.size());
    return 0;
  });
  ::close(*fd);
  if (e) return std::unexpected(to_io_error(e));
  auto digest = sha.finish();
  return HashedFile{size, encode_hex(kHexLower, digest)};
}

Result<ScanResult> scan_files(const std::vector<FileEntry>& effective, Cache cache, const std::filesystem::path& root,
                              bool full) {
  ScanResult out;
  for (const auto& f : effective) {
    auto path = safe_join(root, f.p);
    if (!path) return std::unexpected(path.error());
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) {
      out.to_download.push_back(f);
      continue;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size != f.s) {
      out.to_download.push_back(f);
      continue;
    }
    uint64_t m = unix_nanos(st.st_mtim);
    if (!full) {
      auto it = cache.find(f.p);
      if (it != cache.end()) {
        if (it->second.s == size && it->second.m == m) {
          if (it->second.h != f.h) out.to_download.push_back(f);
          continue;
        }
      }
    }
    out.candidates.push_back(HashCandidate{f, std::move(*path), size, m});
  }
  out.cache = std::move(cache);
  return out;
}

namespace {

struct HashRun {
  std::vector<HashCandidate>* candidates = nullptr;
  platform::Files* files = nullptr;
  asio::thread_pool* pool = nullptr;
  CancelToken cancel;
  std::shared_ptr<ProgressCounters> counters;
  std::atomic<std::size_t> next{0};
  std::mutex m;
  // In the order the jobs finished.
  std::vector<std::pair<std::size_t, Result<HashedFile>>> results;
  JoinLatch latch{kHashJobs};
};

Result<HashedFile> hash_candidate(const HashCandidate& c, platform::Files& files, const CancelToken& cancel,
                                  ProgressCounters& counters) {
  if (cancel->load()) return fail(err::cancelled, std::string(err::cancelled_detail));
  auto r = hash_file(files, c.path, &counters.bytes_done);
  if (!r) return std::unexpected(r.error());
  counters.files_done.fetch_add(1);
  return *r;
}

asio::awaitable<void> hash_worker(std::shared_ptr<HashRun> run) {
  while (true) {
    std::size_t i = run->next.fetch_add(1);
    if (i >= run->candidates->size()) break;
    Result<HashedFile> r = fail(err::io, "");
    try {
      HashRun* raw = run.get();
      r = co_await run_blocking(*run->pool, [raw, i]() {
        return hash_candidate((*raw->candidates)[i], *raw->files, raw->cancel, *raw->counters);
      });
    } catch (const std::exception& e) {
      r = std::unexpected(io_error_text(e.what()));
    }
    std::lock_guard l(run->m);
    run->results.emplace_back(i, std::move(r));
  }
}

}  // namespace

asio::awaitable<Status> hash_candidates(const UpdateCtx& ctx, ScanResult& scan) {
  if (scan.candidates.empty()) co_return Status{};
  uint64_t total = 0;
  for (const auto& c : scan.candidates)
    if (__builtin_add_overflow(total, c.size, &total)) total = UINT64_MAX;

  Env& state = ctx.env();
  ProgressTicker ticker(co_await asio::this_coro::executor, *ctx.app, state.clock, std::string(phase::scan), total,
                        scan.candidates.size());
  auto run = std::make_shared<HashRun>();
  run->candidates = &scan.candidates;
  run->files = state.services.files;
  run->pool = &state.runtime.blocking();
  run->cancel = ctx.cancel;
  run->counters = ticker.shared_counters();

  auto ex = co_await asio::this_coro::executor;
  for (std::size_t k = 0; k < kHashJobs; ++k)
    asio::co_spawn(ex, hash_worker(run), [run](std::exception_ptr) { run->latch.arrive(); });
  co_await run->latch.wait();
  co_await ticker.finish();

  for (auto& [i, r] : run->results) {
    if (!r) co_return std::unexpected(r.error());
    const HashCandidate& c = scan.candidates[i];
    scan.cache[c.entry.p] = CacheEntry{r->size, c.m, r->h};
    if (r->h != c.entry.h) scan.to_download.push_back(c.entry);
  }
  co_return Status{};
}

std::optional<uint64_t> query_free_space(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  while (true) {
    std::filesystem::path probe = p.empty() ? std::filesystem::path(".") : p;
    struct stat st {};
    if (::stat(probe.c_str(), &st) == 0) {
      struct statvfs vfs {};
      if (::statvfs(probe.c_str(), &vfs) != 0) return std::nullopt;
      unsigned __int128 bytes = static_cast<unsigned __int128>(vfs.f_bavail) * vfs.f_frsize;
      return bytes > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(bytes);
    }
    if (p.empty()) return std::nullopt;
    auto parent = p.parent_path();
    if (parent == p) return std::nullopt;
    p = parent;
  }
}

bool is_client_installed(const Host& host) {
  auto path = safe_join(host.env.root, effective_game_cfg(host.env.config, host.shared).exe);
  if (!path) return false;
  struct stat st {};
  return ::stat(path->c_str(), &st) == 0;
}

bool folder_not_empty(const std::filesystem::path& root, const std::optional<std::filesystem::path>& own_name) {
  DIR* dir = ::opendir(root.c_str());
  if (!dir) return false;
  bool found = false;
  while (!found) {
    errno = 0;
    dirent* ent = ::readdir(dir);
    if (!ent) break;
    std::string_view raw(ent->d_name);
    if (raw == "." || raw == "..") continue;
    if (own_name && raw == own_name->native()) continue;
    std::string name = text::to_ascii_lower(text::lossy_utf8(raw));
    auto ends = [&](std::string_view s) { return name.size() >= s.size() && name.ends_with(s); };
    bool ignored = false;
    if (name.size() == 4)
      ignored = name == "user" || name == ".old" || name == ".new";
    else if (name.size() >= 5)
      ignored = ends(".old") || ends(".new") || name.starts_with("unins") || name == "zev valdren.lnk";
    if (!ignored) found = true;
  }
  ::closedir(dir);
  return found;
}

// ---------------------------------------------------------------- plan

std::map<std::string, uint64_t> map_download_sizes(const std::vector<FileEntry>& a, const std::vector<FileEntry>& b) {
  std::map<std::string, uint64_t> sizes;
  for (const auto* list : {&a, &b})
    for (const auto& f : *list) sizes[f.h] = f.z;
  return sizes;
}

uint64_t sum_download_bytes(const std::map<std::string, uint64_t>& sizes) {
  uint64_t sum = 0;
  for (const auto& [h, z] : sizes)
    if (__builtin_add_overflow(sum, z, &sum)) return UINT64_MAX;
  return sum;
}

namespace {

uint64_t sum_sizes(const std::vector<FileEntry>& list, uint64_t sum) {
  for (const auto& f : list)
    if (__builtin_add_overflow(sum, f.s, &sum)) return UINT64_MAX;
  return sum;
}

// Something that is there and is not a folder: the update deletes files only.
bool deletable(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

uint64_t sum_write_bytes(const std::vector<FileEntry>& a, const std::vector<FileEntry>& b) {
  return sum_sizes(b, sum_sizes(a, 0));
}

CheckResult build_initial_status(const Host& host, const LocalState& local) {
  const Env& state = host.env;
  CheckResult r;
  r.state = std::string(state::offline);
  r.localVersion = local.version;
  r.installed = local.installed && is_client_installed(host);
  r.freeBytes = query_free_space(state.root);
  std::optional<std::filesystem::path> own;
  if (auto p = platform::own_program_path()) own = p->filename();
  r.folderNotEmpty = folder_not_empty(state.root, own);
  r.root = path_text(state.root);
  return r;
}

asio::awaitable<Result<CheckResult>> scan_and_plan(const UpdateCtx& ctx, Manifest manifest, LocalState local,
                                                   bool full) {
  Env& state = ctx.env();
  platform::Files& files = state.files();

  std::vector<std::string> excluded;
  if (!ctx.host.needs.hd_enabled()) take_hd_files(manifest.files, excluded);
  auto tweaks = list_tweaks(manifest);
  apply_tweaks(manifest, ctx.host.needs.selected_tweaks(), excluded);

  Cache cache = load_cache(files, launcher_dir(state.root) / kCacheFile);
  Result<ScanResult> scanned = fail(err::io, "");
  try {
    // Only pointers are captured: g++ 12 destroys non-trivial captures of a
    // lambda handed into a coroutine frame twice.
    const std::vector<FileEntry>* effective = &manifest.files;
    Cache* c = &cache;
    const std::filesystem::path* root = &state.root;
    scanned = co_await run_blocking(state.runtime.blocking(), [effective, c, root, full]() {
      return scan_files(*effective, std::move(*c), *root, full);
    });
  } catch (const std::exception& e) {
    scanned = std::unexpected(io_error_text(e.what()));
  }
  if (!scanned) co_return std::unexpected(scanned.error());
  ScanResult scan = std::move(*scanned);
  if (auto s = co_await hash_candidates(ctx, scan); !s) co_return std::unexpected(s.error());

  std::vector<FileEntry> missing_seed;
  for (const auto& f : manifest.seed) {
    auto path = safe_join(state.root, f.p);
    if (!path) co_return std::unexpected(path.error());
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) missing_seed.push_back(f);
  }

  // A path the installation should hold is never deleted, even when it is
  // also listed as removed or excluded (a tweak can bring back a path of the
  // high-definition pack).
  std::set<std::filesystem::path> wanted;
  for (const auto& f : manifest.files)
    if (auto p = safe_join(state.root, f.p)) wanted.insert(*p);
  std::vector<std::filesystem::path> deletions;
  auto consider = [&](const std::filesystem::path& p) {
    if (!wanted.count(p) && deletable(p) && std::find(deletions.begin(), deletions.end(), p) == deletions.end())
      deletions.push_back(p);
  };
  for (const auto& rel : manifest.removed) {
    bool effective =
        std::any_of(manifest.files.begin(), manifest.files.end(), [&](const FileEntry& f) { return f.p == rel; });
    if (effective) continue;
    auto path = safe_join(state.root, rel);
    if (!path) co_return std::unexpected(path.error());
    consider(*path);
  }
  for (const auto& rel : excluded) {
    auto path = safe_join(state.root, rel);
    if (!path) co_return std::unexpected(path.error());
    consider(*path);
  }

  CheckResult r = build_initial_status(ctx.host, local);
  r.remoteVersion = manifest.version;
  r.files = scan.to_download.size() + missing_seed.size();
  r.downloadBytes = sum_download_bytes(map_download_sizes(scan.to_download, missing_seed));
  r.writeBytes = sum_write_bytes(scan.to_download, missing_seed);
  r.clientBytes = sum_sizes(manifest.files, 0);
  r.tweaks = std::move(tweaks);

  if (scan.to_download.empty() && missing_seed.empty() && deletions.empty()) {
    auto dir = launcher_dir(state.root);
    if (auto s = save_cache(files, dir / kCacheFile, scan.cache); !s) co_return std::unexpected(s.error());
    LocalState done{manifest.version, manifest.seq, true};
    if (auto s = save_local_state(files, dir / kStateFile, done); !s) co_return std::unexpected(s.error());
    r.state = std::string(state::ready);
    r.localVersion = manifest.version;
    r.installed = is_client_installed(ctx.host);
    r.folderNotEmpty = false;
    co_return r;
  }

  bool client = is_client_installed(ctx.host);
  if (r.writeBytes <= r.clientBytes / 2 && client) {
    r.state = std::string(state::update);
    r.folderNotEmpty = false;
  } else {
    r.state = std::string(state::install);
  }

  auto plan = std::make_shared<UpdatePlan>();
  plan->manifest = std::move(manifest);
  plan->to_download = std::move(scan.to_download);
  plan->missing_seed = std::move(missing_seed);
  plan->deletions = std::move(deletions);
  plan->cache = std::move(scan.cache);
  plan->write_bytes = r.writeBytes;
  {
    auto slot = co_await ctx.host.shared.plan.lock();
    *slot = std::move(plan);
  }
  co_return r;
}

}  // namespace zev::patcher
