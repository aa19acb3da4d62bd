#include "patcher/update.hpp"

#include <set>
#include <system_error>

#include "base/numeric.hpp"
#include "core/helpers.hpp"
#include "patcher/busy_guard.hpp"
#include "patcher/download.hpp"
#include "patcher/scan.hpp"
#include "platform/files.hpp"

namespace zev::patcher {

namespace fs = std::filesystem;

namespace {

// Puts what the phase installed into the cache and keeps only paths of the
// effective file set.
void merge_records(Cache& cache, std::vector<CacheRecord> records, const std::set<std::string>& seeds,
                   const std::vector<FileEntry>& effective) {
  for (CacheRecord& r : records) {
    if (seeds.contains(r.p)) continue;
    cache[r.p] = CacheEntry{r.size, r.m, std::move(r.h)};
  }
  std::set<std::string> wanted;
  for (const FileEntry& e : effective) wanted.insert(e.p);
  std::erase_if(cache, [&](const auto& kv) { return !wanted.contains(kv.first); });
}

}  // namespace

asio::awaitable<Result<CheckResult>> run_update(std::shared_ptr<AppHandle> app, Host host) {
  Env& state = host.env;
  auto guard = acquire_busy_guard(host);
  if (!guard) co_return std::unexpected(guard.error());
  UpdateCtx ctx{std::move(app), host, guard->cancel()};

  std::shared_ptr<UpdatePlan> plan;
  {
    auto slot = co_await host.shared.plan.lock();
    plan = std::exchange(*slot, nullptr);
  }
  if (!plan) co_return fail(err::io, std::string(err::nothing_to_update));

  // A running client keeps its program and data open: replacing them under
  // it would leave it running the old program with new data.
  if (auto running = host.clients.running_client())
    co_return fail(err::in_use, path_text(*running) + " (" + std::string(err::client_running) + ")");

  const uint64_t needed = saturating_add(plan->write_bytes, kFreeSpaceMargin);
  if (auto free = state.files().free_space(state.root); free && *free < needed)
    co_return fail(err::space, std::to_string(*free) + " livres, " + std::to_string(needed) + " necessários");

  // The folders may have changed since the check: a link that now leads out
  // of the root stops the update before anything is written or deleted.
  std::vector<std::string> deletions;
  for (const fs::path& p : plan->deletions) deletions.push_back(p.lexically_relative(state.root).generic_string());
  // The phase's own list of entries, made only now: the plan itself names
  // them by position.
  std::vector<FileEntry> list;
  list.reserve(plan->to_download.size() + plan->missing_seed.size());
  for (std::size_t i : plan->to_download) list.push_back(plan->manifest.files.at(i));
  if (auto s = check_links_beneath(state.root, list, plan->missing_seed, deletions); !s)
    co_return std::unexpected(s.error());
  list.insert(list.end(), plan->missing_seed.begin(), plan->missing_seed.end());
  std::set<std::string> seeds;
  for (const FileEntry& e : plan->missing_seed) seeds.insert(e.p);

  CacheRecords records;
  Status phase = co_await download_and_apply(ctx, std::move(list), plan->manifest.blocos, records);

  // Whatever the phase's outcome, what it installed is recorded.
  platform::Files& files = state.files();
  const fs::path dir = launcher_dir(state.root);
  merge_records(plan->cache, records.take(), seeds, plan->manifest.files);
  if (auto saved = save_cache(files, dir / kCacheFile, plan->cache); !saved) co_return std::unexpected(saved.error());
  if (!phase) co_return std::unexpected(phase.error());

  for (const fs::path& p : plan->deletions) (void)files.remove_file(p);
  LocalState local{plan->manifest.version, plan->manifest.seq, true};
  if (auto saved = save_local_state(files, dir / kStateFile, local); !saved) co_return std::unexpected(saved.error());
  std::error_code ec;
  fs::remove_all(dir / "tmp", ec);
  emit_progress(*ctx.app, ProgressInfo{std::string(phase::finish), 1, 1, 0, 0, 0.0, std::nullopt});

  CheckResult r = build_initial_status(host, local);
  r.state = std::string(state::ready);
  r.remoteVersion = plan->manifest.version;
  r.tweaks = list_tweaks(plan->manifest);
  for (const FileEntry& e : plan->manifest.files) r.clientBytes += e.s;
  r.folderNotEmpty = false;
  co_return r;
}

}  // namespace zev::patcher
