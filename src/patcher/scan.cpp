#include "patcher/scan.hpp"

#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "base/numeric.hpp"
#include "base/text.hpp"
#include "core/crypto.hpp"
#include "core/helpers.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/read_ahead.hpp"
#include "platform/root_walk.hpp"

namespace zev::patcher {

// ---------------------------------------------------------------- effective set

void take_hd_files(std::vector<FileEntry>& files, std::vector<std::string>& excluded) {
  // In place: a second list of a large manifest's entries would be held
  // beside the first.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    FileEntry& f = files[i];
    if (f.pk.is_hd()) {
      excluded.push_back(std::move(f.p));
    } else {
      if (kept != i) files[kept] = std::move(f);
      ++kept;
    }
  }
  files.erase(files.begin() + static_cast<std::ptrdiff_t>(kept), files.end());
}

void apply_tweaks(Manifest& m, const std::vector<std::string>& selected, std::vector<std::string>& excluded) {
  // Without tweaks nothing is overlaid, appended or excluded.
  if (m.tweaks.empty()) return;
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

namespace {

// Hashes an open file; with `ahead`, the file was queued on that reader.
Result<HashedFile> hash_open(int fd, std::atomic<uint64_t>* counter, platform::ReadAhead* ahead) {
  crypto::Sha256 sha;
  uint64_t size = 0;
  uint64_t uncounted = 0;
  auto hash_piece = [&](std::string_view piece) {
    sha.update(piece);
    size += piece.size();
    uncounted += piece.size();
    if (counter && uncounted >= kHashPiece) {
      counter->fetch_add(uncounted);
      uncounted = 0;
    }
    return 0;
  };
  int e =
      ahead ? ahead->take(hash_piece) : platform::read_pieces(fd, platform::read_buffer().first(kHashRead), hash_piece);
  if (counter && uncounted > 0) counter->fetch_add(uncounted);
  if (e) return std::unexpected(to_io_error(e));
  auto digest = sha.finish();
  return HashedFile{size, encode_hex(kHexLower, digest)};
}

}  // namespace

Result<HashedFile> hash_file(platform::Files& files, const std::filesystem::path& path,
                             std::atomic<uint64_t>* counter) {
  auto opened = files.open_read(path);
  if (!opened) return std::unexpected(opened.error());
  platform::UniqueFd fd(*opened);
  return hash_open(fd.get(), counter, nullptr);
}

namespace {

// The scan of entries [begin, end): what to fetch and what to hash, in list
// order.
struct ScanPart {
  std::vector<std::size_t> to_download;
  std::vector<HashCandidate> candidates;
  std::optional<AppError> error;
};

// Entries looked up at once by scan_range: the folders are opened once per
// run, and the run's paths and answers stay small beside the manifest.
constexpr std::size_t kLookupRun = 2048;

void scan_range(platform::Files& files, const std::vector<FileEntry>& effective, std::size_t begin, std::size_t end,
                const CacheIndex& cache, const std::filesystem::path& root, bool full, ScanPart& out) {
  // Every path is tested first, so a refused one is reported before any
  // lookup, as when the whole range was looked up at once.
  for (std::size_t i = begin; i < end; ++i)
    if (auto ok = check_relative_path(effective[i].p); !ok) {
      out.error = ok.error();
      return;
    }
  // Then the paths are looked up relative to the root a run at a time.
  std::vector<std::string_view> rels;
  std::vector<std::expected<platform::FileInfo, int>> stats;
  rels.reserve(std::min(end - begin, kLookupRun));
  std::size_t hint = 0;
  for (std::size_t run = begin; run < end; run += kLookupRun) {
    const std::size_t run_end = std::min(end, run + kLookupRun);
    rels.clear();
    for (std::size_t i = run; i < run_end; ++i) rels.push_back(effective[i].p);
    stats.clear();
    stats.resize(rels.size());
    files.lstat_under(root, rels, stats);
    for (std::size_t i = run; i < run_end; ++i) {
      const FileEntry& f = effective[i];
      // Only a regular file is hashed; anything else (a folder, a link, a
      // fifo, a device) is fetched, and the update puts a file in its place.
      const auto& st = stats[i - run];
      if (!st || !st->regular()) {
        out.to_download.push_back(i);
        continue;
      }
      uint64_t size = st->size;
      if (size != f.s) {
        out.to_download.push_back(i);
        continue;
      }
      uint64_t m = st->mtime_ns;
      if (!full) {
        if (const CacheIndex::Entry* e = cache.find(f.p, hint)) {
          if (e->s == size && e->m == m) {
            if (e->h != f.h) out.to_download.push_back(i);
            continue;
          }
        }
      }
      auto path = safe_join(root, f.p);
      if (!path) {
        out.error = path.error();
        return;
      }
      out.candidates.push_back(HashCandidate{i, std::move(*path), size, m});
    }
  }
}

// Below this many entries a second thread costs more than it saves.
constexpr std::size_t kScanSliceMin = 512;
// The walk waits on the file system's metadata more than on the processor:
// it takes more threads than the hashing.
constexpr std::size_t kScanThreads = 8;

}  // namespace

Result<ScanResult> scan_files(platform::Files& files, const std::vector<FileEntry>& effective, Cache cache,
                              const std::filesystem::path& root, bool full) {
  auto out = scan_files(files, effective, CacheIndex::of(cache), root, full);
  if (out) out->cache = std::move(cache);
  return out;
}

Result<ScanResult> scan_files(platform::Files& files, const std::vector<FileEntry>& effective, const CacheIndex& cache,
                              const std::filesystem::path& root, bool full) {
  // The walk is a stat per file: a few threads over contiguous slices of
  // the list, put back together in list order.
  const std::size_t n = effective.size();
  const std::size_t slices = std::clamp<std::size_t>(n / kScanSliceMin, 1, kScanThreads);
  std::vector<ScanPart> parts(slices);
  std::vector<std::thread> helpers;
  auto bounds = [&](std::size_t k) { return std::pair{n * k / slices, n * (k + 1) / slices}; };
  std::size_t run_here = 0;
  for (std::size_t k = 1; k < slices; ++k) {
    try {
      helpers.emplace_back([&, k] {
        try {
          auto [b, e] = bounds(k);
          scan_range(files, effective, b, e, cache, root, full, parts[k]);
        } catch (const std::exception& e) {
          parts[k].error = io_error_text(e.what());
        }
      });
    } catch (const std::system_error&) {
      break;  // the slices left are scanned here
    }
  }
  run_here = helpers.size() + 1;
  scan_range(files, effective, bounds(0).first, bounds(0).second, cache, root, full, parts[0]);
  for (std::size_t k = run_here; k < slices; ++k) {
    auto [b, e] = bounds(k);
    scan_range(files, effective, b, e, cache, root, full, parts[k]);
  }
  for (auto& t : helpers) t.join();

  ScanResult out;
  std::size_t downloads = 0, candidates = 0;
  for (ScanPart& part : parts) {
    if (part.error) return std::unexpected(std::move(*part.error));
    downloads += part.to_download.size();
    candidates += part.candidates.size();
  }
  out.to_download.reserve(downloads);
  out.candidates.reserve(candidates);
  // Each slice is let go once merged, so the slices and the whole are not
  // all held at once.
  for (ScanPart& part : parts) {
    out.to_download.insert(out.to_download.end(), part.to_download.begin(), part.to_download.end());
    out.candidates.insert(out.candidates.end(), std::make_move_iterator(part.candidates.begin()),
                          std::make_move_iterator(part.candidates.end()));
    part = ScanPart{};
  }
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

// A file a job has taken: opened, and queued on the job's reader, while the
// file before it is still being hashed, so the reader goes straight on.
struct Claimed {
  std::size_t i = 0;
  Result<int> fd = -1;
  bool queued = false;
  // Taken while another file was hashed: a cancel seen before its turn
  // still stops it.
  bool early = false;
};

// One hashing job: a thread of the blocking pool takes the next file until
// none is left, so a job costs one hop to the pool, not one per file.
asio::awaitable<void> hash_worker(std::shared_ptr<HashRun> run) {
  HashRun* raw = run.get();
  auto job = [raw]() {
    std::optional<platform::ReadAhead> ahead;
    try {
      ahead.emplace();
    } catch (const std::bad_alloc&) {
      // Read on this thread alone.
    }
    auto claim = [&](bool early) -> std::optional<Claimed> {
      std::size_t i = raw->next.fetch_add(1);
      if (i >= raw->candidates->size()) return std::nullopt;
      Claimed c{i, -1, false, early};
      if (raw->cancel->load()) {
        c.fd = std::unexpected(cancelled_error());
        return c;
      }
      try {
        c.fd = raw->files->open_read((*raw->candidates)[i].path);
      } catch (const std::exception& e) {
        c.fd = std::unexpected(io_error_text(e.what()));
      }
      if (c.fd && ahead) {
        ahead->queue(*c.fd);
        c.queued = true;
      }
      return c;
    };
    auto hash_claimed = [&](Claimed& c) -> Result<HashedFile> {
      if (!c.fd) return std::unexpected(c.fd.error());
      platform::UniqueFd fd(*c.fd);
      platform::ReadAhead* reader = c.queued ? &*ahead : nullptr;
      if (c.early && raw->cancel->load()) {
        if (reader) (void)reader->take([](std::string_view) { return ECANCELED; });
        return std::unexpected(cancelled_error());
      }
      auto r = hash_open(fd.get(), &raw->counters->bytes_done, reader);
      if (r) raw->counters->files_done.fetch_add(1);
      return r;
    };
    for (std::optional<Claimed> cur = claim(false); cur;) {
      std::optional<Claimed> next = claim(true);
      Result<HashedFile> r = fail(err::io, "");
      try {
        r = hash_claimed(*cur);
      } catch (const std::exception& e) {
        r = std::unexpected(io_error_text(e.what()));
      }
      {
        std::lock_guard l(raw->m);
        raw->results.emplace_back(cur->i, std::move(r));
      }
      cur = std::move(next);
    }
    return 0;
  };
  try {
    co_await run_blocking(*run->pool, job);
  } catch (const std::exception&) {
    // Only the pool itself can fail here: the other jobs take the files
    // left, and a file no job took is an error of the whole run.
  }
}

}  // namespace

asio::awaitable<Status> hash_candidates(const UpdateCtx& ctx, const std::vector<FileEntry>& effective,
                                        ScanResult& scan) {
  if (scan.candidates.empty()) co_return Status{};
  uint64_t total = 0;
  for (const auto& c : scan.candidates) total = saturating_add(total, c.size);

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
  // Every file has its answer unless the pool itself refused a job.
  if (run->results.size() < scan.candidates.size() && !ctx.cancel->load())
    co_return std::unexpected(io_error_text("hashing stopped before every file was read"));

  for (auto& [i, r] : run->results) {
    if (!r) co_return std::unexpected(r.error());
    const HashCandidate& c = scan.candidates[i];
    const FileEntry& f = effective[c.index];
    scan.cache[f.p] = CacheEntry{r->size, c.m, r->h};
    if (r->h != f.h) scan.to_download.push_back(c.index);
  }
  co_return Status{};
}

Status check_links_beneath(const std::filesystem::path& root, const std::vector<FileEntry>& files,
                           const std::vector<FileEntry>& seed, const std::vector<std::string>& others) {
  platform::RootWalk walk(root);
  auto check = [&](const std::string& rel) -> Status {
    if (auto link = walk.link_leaving(rel))
      return fail(err::bad_path,
                  "caminho recusado no manifesto: " + rel + " (" + *link + " é um link para fora da pasta do jogo)");
    return {};
  };
  for (const auto* list : {&files, &seed})
    for (const FileEntry& f : *list)
      if (auto s = check(f.p); !s) return s;
  for (const std::string& rel : others)
    if (auto s = check(rel); !s) return s;
  return {};
}

bool is_client_installed(const Host& host) {
  auto path = safe_join(host.env.root, effective_game_cfg(host.env.config, host.shared).exe);
  if (!path) return false;
  return host.env.files().stat(*path).has_value();
}

bool folder_not_empty(platform::Files& files, const std::filesystem::path& root,
                      const std::optional<std::filesystem::path>& own_name) {
  auto names = files.list_names(root);
  if (!names) return false;
  for (const std::string& raw : *names) {
    if (own_name && raw == own_name->native()) continue;
    std::string name = text::to_ascii_lower(text::lossy_utf8(raw));
    auto ends = [&](std::string_view s) { return name.size() >= s.size() && name.ends_with(s); };
    bool ignored = false;
    if (name.size() == 4)
      ignored = name == "user" || name == ".old" || name == ".new";
    else if (name.size() >= 5)
      ignored = ends(".old") || ends(".new") || name.starts_with("unins") || name == "zev valdren.lnk";
    if (!ignored) return true;
  }
  return false;
}

// ---------------------------------------------------------------- plan

std::map<std::string, uint64_t> map_download_sizes(const std::vector<FileEntry>& a, const std::vector<FileEntry>& b) {
  std::map<std::string, uint64_t> sizes;
  for (const auto* list : {&a, &b})
    for (const auto& f : *list) sizes[f.h.str()] = f.z;
  return sizes;
}

uint64_t sum_download_bytes(const std::map<std::string, uint64_t>& sizes) {
  uint64_t sum = 0;
  for (const auto& [h, z] : sizes) sum = saturating_add(sum, z);
  return sum;
}

namespace {

uint64_t sum_sizes(const std::vector<FileEntry>& list, uint64_t sum) {
  for (const auto& f : list) sum = saturating_add(sum, f.s);
  return sum;
}

// Something that is there and is not a folder: the update deletes files only.
bool deletable(platform::Files& files, const std::filesystem::path& p) {
  // A link is deletable itself (its target is never touched).
  auto st = files.lstat(p);
  return st && !st->directory();
}

}  // namespace

namespace {

// `a` then `b`, each given as a count and the entry at a position.
template <class A, class B>
uint64_t distinct_bytes(std::size_t na, const A& a, std::size_t nb, const B& b) {
  // Positions of b, then of a after them.
  auto hash_at = [&](uint32_t pos) { return (pos < nb ? b(pos) : a(pos - nb)).h.key(); };
  PositionSet seen(na + nb, hash_at);
  // From the end, so the first entry met of a hash is its last one.
  uint64_t sum = 0;
  for (std::size_t k = nb; k-- > 0;)
    if (seen.insert(static_cast<uint32_t>(k))) sum = saturating_add(sum, b(k).z);
  for (std::size_t k = na; k-- > 0;)
    if (seen.insert(static_cast<uint32_t>(nb + k))) sum = saturating_add(sum, a(k).z);
  return sum;
}

}  // namespace

uint64_t distinct_download_bytes(const std::vector<FileEntry>& a, const std::vector<FileEntry>& b) {
  return distinct_bytes(
      a.size(), [&](std::size_t k) -> const FileEntry& { return a[k]; }, b.size(),
      [&](std::size_t k) -> const FileEntry& { return b[k]; });
}

uint64_t distinct_download_bytes(const std::vector<FileEntry>& files, const std::vector<std::size_t>& picked,
                                 const std::vector<FileEntry>& b) {
  return distinct_bytes(
      picked.size(), [&](std::size_t k) -> const FileEntry& { return files[picked[k]]; }, b.size(),
      [&](std::size_t k) -> const FileEntry& { return b[k]; });
}

uint64_t sum_write_bytes(const std::vector<FileEntry>& a, const std::vector<FileEntry>& b) {
  return sum_sizes(b, sum_sizes(a, 0));
}

uint64_t sum_write_bytes(const std::vector<FileEntry>& files, const std::vector<std::size_t>& picked,
                         const std::vector<FileEntry>& b) {
  uint64_t sum = 0;
  for (std::size_t i : picked) sum = saturating_add(sum, files[i].s);
  return sum_sizes(b, sum);
}

CheckResult build_initial_status(const Host& host, const LocalState& local) {
  const Env& state = host.env;
  CheckResult r;
  r.state = std::string(state::offline);
  r.localVersion = local.version;
  r.installed = local.installed && is_client_installed(host);
  r.freeBytes = state.files().free_space(state.root);
  std::optional<std::filesystem::path> own;
  if (auto p = platform::own_program_path()) own = p->filename();
  r.folderNotEmpty = folder_not_empty(state.files(), state.root, own);
  r.root = path_text(state.root);
  return r;
}

namespace {

// The high-definition pack and the tweaks applied to `manifest.files`; the
// paths they leave out, for deletion.
std::vector<std::string> effective_set(const ScanNeeds& needs, Manifest& manifest) {
  std::vector<std::string> excluded;
  if (!needs.hd_enabled()) take_hd_files(manifest.files, excluded);
  apply_tweaks(manifest, needs.selected_tweaks(), excluded);
  return excluded;
}

// scan_files on the blocking pool.
asio::awaitable<Result<ScanResult>> scan_on_pool(Env& state, const std::vector<FileEntry>& effective,
                                                 const CacheIndex& cache, bool full) {
  try {
    // Only pointers are captured: g++ 12 destroys non-trivial captures of a
    // lambda handed into a coroutine frame twice.
    const std::vector<FileEntry>* list = &effective;
    const CacheIndex* c = &cache;
    Env* env = &state;
    co_return co_await run_blocking(state.runtime.blocking(), [list, c, env, full]() {
      return scan_files(env->files(), *list, *c, env->root, full);
    });
  } catch (const std::exception& e) {
    co_return std::unexpected(io_error_text(e.what()));
  }
}

// Seed files are installed once: only those missing are fetched.
Result<std::vector<FileEntry>> missing_seed_files(platform::Files& files, const std::filesystem::path& root,
                                                  const std::vector<FileEntry>& seed) {
  std::vector<FileEntry> missing;
  for (const auto& f : seed) {
    auto path = safe_join(root, f.p);
    if (!path) return std::unexpected(path.error());
    // A link in its place is replaced by the file, as at any game path.
    auto st = files.lstat(*path);
    if (!st || st->kind == platform::FileKind::Link) missing.push_back(f);
  }
  return missing;
}

// The removed and excluded paths there are to delete. A path the
// installation should hold is never deleted, even when it is also listed as
// removed or excluded (a tweak can bring back a path of the
// high-definition pack).
Result<std::vector<std::filesystem::path>> plan_deletions(platform::Files& files, const std::filesystem::path& root,
                                                          const Manifest& manifest,
                                                          const std::vector<std::string>& excluded) {
  std::vector<std::filesystem::path> deletions;
  // Nothing listed, nothing to compare: the sets below are only built for a
  // manifest that lists paths to delete.
  if (manifest.removed.empty() && excluded.empty()) return deletions;
  // Every path here passed the path rules, so two of them name the same
  // file exactly when their relative texts are equal: the texts are
  // compared, not a full path per file of the manifest.
  TextSet effective(manifest.files.size());
  for (const auto& f : manifest.files) effective.insert(f.p);
  TextSet listed(manifest.removed.size() + excluded.size());
  auto consider = [&](const std::string& rel) -> Status {
    auto path = safe_join(root, rel);
    if (!path) return std::unexpected(path.error());
    if (!effective.contains(rel) && deletable(files, *path) && listed.insert(rel))
      deletions.push_back(std::move(*path));
    return {};
  };
  for (const auto& rel : manifest.removed)
    if (auto s = consider(rel); !s) return std::unexpected(s.error());
  for (const auto& rel : excluded)
    if (auto s = consider(rel); !s) return std::unexpected(s.error());
  return deletions;
}

// Nothing to fetch or delete: the cache (when the check changed it) and the
// state are saved and the answer is "ready".
Status settle_ready(const Host& host, const Manifest& manifest, const Cache& cache, bool cache_changed,
                    CheckResult& r) {
  Env& state = host.env;
  auto dir = launcher_dir(state.root);
  if (cache_changed) {
    if (auto s = save_cache(state.files(), dir / kCacheFile, cache); !s) return s;
  }
  LocalState done{manifest.version, manifest.seq, true};
  if (auto s = save_local_state(state.files(), dir / kStateFile, done); !s) return s;
  r.state = std::string(state::ready);
  r.localVersion = manifest.version;
  r.installed = is_client_installed(host);
  r.folderNotEmpty = false;
  return {};
}

}  // namespace

std::shared_ptr<CacheRead> CacheRead::start(Env& env) {
  auto job = std::make_shared<CacheRead>();
  platform::Files* files = &env.files();
  std::filesystem::path path = launcher_dir(env.root) / kCacheFile;
  asio::post(env.runtime.blocking(), [job, files, path] {
    try {
      if (auto bytes = files->read(path)) job->index_ = CacheIndex::parse(*bytes);
    } catch (const std::exception&) {
      // A cache that cannot be read counts as empty.
    }
    job->done_.arrive();
  });
  return job;
}

asio::awaitable<CacheIndex> CacheRead::take() {
  co_await done_.wait();
  co_return std::move(index_);
}

namespace {

// The manifest's own path rules (no path twice, no link out of the root):
// tested on the blocking pool beside the scan, which only reads.
struct PathChecks {
  JoinLatch done{1};
  Status result;
};

std::shared_ptr<PathChecks> start_path_checks(Env& state, const Manifest& manifest,
                                              const std::vector<std::string>& to_delete) {
  auto job = std::make_shared<PathChecks>();
  const Manifest* m = &manifest;
  const std::vector<std::string>* del = &to_delete;
  std::filesystem::path root = state.root;
  asio::post(state.runtime.blocking(), [job, m, del, root] {
    try {
      job->result = check_distinct_paths(m->files, m->seed);
      if (job->result) job->result = check_links_beneath(root, m->files, m->seed, *del);
    } catch (const std::exception& e) {
      job->result = std::unexpected(io_error_text(e.what()));
    }
    job->done.arrive();
  });
  return job;
}

}  // namespace

asio::awaitable<Result<CheckResult>> scan_and_plan(const UpdateCtx& ctx, Manifest manifest, LocalState local, bool full,
                                                   std::shared_ptr<CacheRead> cache_read) {
  Env& state = ctx.env();
  platform::Files& files = state.files();

  auto tweaks = list_tweaks(manifest);
  std::vector<std::string> excluded = effective_set(ctx.host.needs, manifest);
  std::vector<std::string> to_delete = manifest.removed;
  to_delete.insert(to_delete.end(), excluded.begin(), excluded.end());
  // Until both the checks and the scan have ended, nothing below may return:
  // the checks read the manifest and the list above.
  auto checks = start_path_checks(state, manifest, to_delete);
  if (!cache_read) cache_read = CacheRead::start(state);
  // The cache is looked up in its compact form; the map is made only when
  // the cache is to change or go to the update with a plan.
  CacheIndex cache = co_await cache_read->take();
  Result<ScanResult> scanned = co_await scan_on_pool(state, manifest.files, cache, full);
  co_await checks->done.wait();
  // The manifest's errors come first, as when they were tested before the scan.
  if (!checks->result) co_return std::unexpected(checks->result.error());
  if (!scanned) co_return std::unexpected(scanned.error());
  ScanResult scan = std::move(*scanned);
  // A check that hashed nothing has the cache as it was read; rewriting
  // cache.json (megabytes for a large game) would only give the same bytes.
  auto cache_file = files.lstat(launcher_dir(state.root) / kCacheFile);
  const bool cache_changed = !scan.candidates.empty() || !cache_file || !cache_file->regular();
  bool cache_made = false;
  auto make_cache = [&] {
    if (!cache_made) scan.cache = cache.to_cache();
    cache_made = true;
    cache = CacheIndex{};
  };
  if (!scan.candidates.empty()) make_cache();
  if (auto s = co_await hash_candidates(ctx, manifest.files, scan); !s) co_return std::unexpected(s.error());

  auto missing_seed = missing_seed_files(files, state.root, manifest.seed);
  if (!missing_seed) co_return std::unexpected(missing_seed.error());
  auto deletions = plan_deletions(files, state.root, manifest, excluded);
  if (!deletions) co_return std::unexpected(deletions.error());

  CheckResult r = build_initial_status(ctx.host, local);
  r.remoteVersion = manifest.version;
  r.files = scan.to_download.size() + missing_seed->size();
  r.downloadBytes = distinct_download_bytes(manifest.files, scan.to_download, *missing_seed);
  r.writeBytes = sum_write_bytes(manifest.files, scan.to_download, *missing_seed);
  r.clientBytes = sum_sizes(manifest.files, 0);
  r.tweaks = std::move(tweaks);

  if (scan.to_download.empty() && missing_seed->empty() && deletions->empty()) {
    if (cache_changed) make_cache();
    if (auto s = settle_ready(ctx.host, manifest, scan.cache, cache_changed, r); !s)
      co_return std::unexpected(s.error());
    co_return r;
  }

  if (r.writeBytes <= r.clientBytes / 2 && is_client_installed(ctx.host)) {
    r.state = std::string(state::update);
    r.folderNotEmpty = false;
  } else {
    r.state = std::string(state::install);
  }

  make_cache();
  auto plan = std::make_shared<UpdatePlan>();
  plan->manifest = std::move(manifest);
  plan->to_download = std::move(scan.to_download);
  plan->missing_seed = std::move(*missing_seed);
  plan->deletions = std::move(*deletions);
  plan->cache = std::move(scan.cache);
  plan->write_bytes = r.writeBytes;
  {
    auto slot = co_await ctx.host.shared.plan.lock();
    *slot = std::move(plan);
  }
  co_return r;
}

}  // namespace zev::patcher
