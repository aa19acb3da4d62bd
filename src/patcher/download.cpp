#include "patcher/download.hpp"

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "core/crypto.hpp"
#include "core/endpoints.hpp"
#include "core/helpers.hpp"
#include "core/runtime.hpp"
#include "patcher/install.hpp"
#include "platform/files.hpp"

namespace zev::patcher {

namespace fs = std::filesystem;

DownloadLayout layout_downloads(const std::vector<FileEntry>& entries, const std::vector<Bloco>& blocos) {
  std::vector<ObjectGroup> groups;
  std::unordered_map<std::string, std::size_t> by_hash;
  for (const FileEntry& e : entries) {
    auto [it, fresh] = by_hash.try_emplace(e.h.str(), groups.size());
    if (fresh) groups.push_back(ObjectGroup{e.h.str(), {}});
    groups[it->second].entries.push_back(e);
  }

  DownloadLayout out;
  out.files_total = entries.size();
  std::map<uint32_t, std::vector<BlockGroup>> in_blocks;
  for (ObjectGroup& g : groups) {
    const FileEntry* ref = nullptr;
    for (const FileEntry& e : g.entries)
      if (e.b) {
        ref = &e;
        break;
      }
    if (!ref || ref->b->index >= blocos.size()) {
      out.singles.push_back(std::move(g));
      continue;
    }
    uint32_t index = ref->b->index;
    uint64_t offset = ref->b->offset;
    in_blocks[index].push_back(BlockGroup{std::move(g), offset});
  }
  for (auto& [index, list] : in_blocks) {
    const Bloco& bloco = blocos[index];
    uint64_t needed = 0;
    for (const BlockGroup& bg : list) needed += bg.group.z();
    // 2 x needed >= z, without the doubling overflowing.
    bool half = needed >= bloco.z / 2 + bloco.z % 2;
    if (half || list.size() >= kWholeBlockGroups) {
      out.base_total += bloco.z;
      out.blocks.push_back(BlockJob{index, bloco, std::move(list)});
    } else {
      for (BlockGroup& bg : list) out.singles.push_back(std::move(bg.group));
    }
  }
  for (const ObjectGroup& g : out.singles) out.base_total += g.z();
  return out;
}

void CacheRecords::append(std::vector<CacheRecord> records) {
  std::lock_guard l(m_);
  for (auto& r : records) list_.push_back(std::move(r));
}

std::vector<CacheRecord> CacheRecords::take() {
  std::lock_guard l(m_);
  return std::exchange(list_, {});
}

std::vector<ObjectGroup> split_failed_block(ProgressCounters& counters, const BlockJob& block, uint64_t received) {
  counters.bytes_done.fetch_sub(received);
  uint64_t sum = 0;
  std::vector<ObjectGroup> out;
  for (const BlockGroup& bg : block.groups) {
    sum += bg.group.z();
    out.push_back(bg.group);
  }
  counters.total_adjustment.fetch_add(static_cast<int64_t>(sum) - static_cast<int64_t>(block.bloco.z));
  return out;
}

namespace {

// A small single decoded beside its destinations, waiting for the flush of
// its batch; its download stays until it is placed.
struct StagedSingle {
  const ObjectGroup* group = nullptr;
  StagedGroup staged;
  fs::path zst;
};

struct Phase {
  const UpdateCtx* ctx = nullptr;
  fs::path tmp_dir;
  ProgressCounters* counters = nullptr;
  CacheRecords* records = nullptr;
  std::vector<BlockJob> blocks;
  // What each block gave back to the single phase, by block.
  std::vector<std::vector<ObjectGroup>> given_back;
  std::vector<ObjectGroup> singles;
  // Singles being decoded along their download now.
  std::atomic<std::size_t> streams{0};
  // Small singles written beside their destinations and not yet placed.
  std::mutex staged_mutex;
  std::vector<StagedSingle> staged;
  bool placing = false;  // a job is placing them

  platform::Files& files() const { return ctx->env().files(); }
  Clock& clock() const { return ctx->env().clock; }
  const fs::path& root() const { return ctx->env().root; }
};

using JobFn = asio::awaitable<Status> (*)(std::shared_ptr<Phase>, std::size_t);

// One run of jobs: workers take the next index until none is left.
struct JobRun {
  std::shared_ptr<Phase> phase;
  std::size_t count = 0;
  JobFn job = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex m;
  std::optional<AppError> first;
  std::shared_ptr<JoinLatch> latch;

  // The first error wins; the run's token makes every other job stop at
  // its next chunk or object.
  void fail(AppError e) {
    {
      std::lock_guard l(m);
      if (!first) first = std::move(e);
    }
    failed.store(true);
    phase->ctx->cancel->store(true);
  }
};

asio::awaitable<void> job_worker(std::shared_ptr<JobRun> run) {
  while (!run->failed.load()) {
    if (run->phase->ctx->cancel->load()) {
      run->fail(cancelled_error());
      break;
    }
    std::size_t i = run->next.fetch_add(1);
    if (i >= run->count) break;
    Status st;
    try {
      st = co_await run->job(run->phase, i);
    } catch (const std::exception& e) {
      st = std::unexpected(io_error_text(e.what()));
    }
    if (!st) run->fail(std::move(st.error()));
  }
}

// Runs jobs 0..count-1, at most `width` at a time, and waits for all.
asio::awaitable<Status> run_jobs(std::shared_ptr<Phase> phase, std::size_t count, std::size_t width, JobFn job) {
  if (count == 0) co_return Status{};
  auto run = std::make_shared<JobRun>();
  run->phase = std::move(phase);
  run->count = count;
  run->job = job;
  std::size_t k = std::min(width, count);
  run->latch = std::make_shared<JoinLatch>(k);
  auto ex = co_await asio::this_coro::executor;
  for (std::size_t i = 0; i < k; ++i)
    asio::co_spawn(ex, job_worker(run), [latch = run->latch](std::exception_ptr) { latch->arrive(); });
  co_await run->latch->wait();
  if (run->first) co_return std::unexpected(*run->first);
  co_return Status{};
}

// The groups of a verified block file, taken out by offset. Stops before
// the next group once the run is cancelled.
// A few threads install one block's objects at once: every file is flushed
// before its rename, and one file at a time that flush is most of the work.
constexpr std::size_t kBlockInstallThreads = 4;
// Objects a thread writes before it flushes and renames them together.
constexpr std::size_t kFlushBatch = 128;

Result<std::vector<ObjectGroup>> unpack_block(const Phase& ph, const BlockJob& b, const fs::path& file) {
  const std::size_t n = b.groups.size();
  std::vector<char> failed(n, 0);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> cancelled{false};
  std::mutex error_mutex;
  std::exception_ptr error;

  auto give_back = [&](std::size_t i) {
    ph.counters->total_adjustment.fetch_add(static_cast<int64_t>(b.groups[i].group.z()));
    failed[i] = 1;
  };
  auto worker = [&] {
    // Each thread installs the objects in batches: every file of a batch is
    // written, then all are flushed, then renamed, so the flushes of a
    // batch wait for the disk once instead of once per file.
    std::vector<std::pair<std::size_t, StagedGroup>> staged;
    try {
      for (std::size_t start; (start = next.fetch_add(kFlushBatch)) < n;) {
        staged.clear();
        const std::size_t end = std::min(n, start + kFlushBatch);
        for (std::size_t i = start; i < end; ++i) {
          // Tested before every object: a cancel stops each thread within
          // one, and what its batch wrote is removed.
          if (cancelled.load() || ph.ctx->cancel->load()) {
            cancelled.store(true);
            for (auto& [k, g] : staged) discard_group(ph.files(), g);
            return;
          }
          const BlockGroup& bg = b.groups[i];
          uint64_t z = bg.group.z();
          ObjectSource src{file, bg.offset, z};
          // A range outside the block reads as nothing.
          if (bg.offset > b.bloco.z || z > b.bloco.z - bg.offset) src.length = 0;
          StagedGroup g;
          if (stage_group(ph.files(), ph.root(), src, bg.group.entries, g))
            staged.emplace_back(i, std::move(g));
          else
            give_back(i);
        }
        for (auto& [i, g] : staged) {
          if (!flush_group(ph.files(), g)) {
            discard_group(ph.files(), g);
            give_back(i);
            g.dests.clear();
          }
        }
        for (auto& [i, g] : staged) {
          if (g.dests.empty() && !b.groups[i].group.entries.empty()) continue;
          auto r = place_group(ph.files(), ph.clock(), g, b.groups[i].group.entries);
          if (!r) {
            give_back(i);
            continue;
          }
          ph.counters->files_done.fetch_add(b.groups[i].group.entries.size());
          ph.records->append(std::move(*r));
        }
        staged.clear();
      }
    } catch (...) {
      for (auto& [k, g] : staged) discard_group(ph.files(), g);
      std::lock_guard l(error_mutex);
      if (!error) error = std::current_exception();
      cancelled.store(true);
    }
  };

  std::vector<std::thread> helpers;
  std::size_t wanted = std::min(kBlockInstallThreads, (n + 7) / 8);
  for (std::size_t k = 1; k < wanted; ++k) {
    try {
      helpers.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // fewer threads only make it slower
    }
  }
  worker();
  for (auto& t : helpers) t.join();

  if (error) std::rethrow_exception(error);
  if (cancelled.load()) return std::unexpected(cancelled_error());
  std::vector<ObjectGroup> out;
  for (std::size_t i = 0; i < n; ++i)
    if (failed[i]) out.push_back(b.groups[i].group);
  return out;
}

// Verifies the downloaded block and installs what it holds; the groups it
// could not serve come back for the single phase.
Result<std::vector<ObjectGroup>> apply_block_file(const Phase& ph, const BlockJob& b, const fs::path& file) {
  auto size = file_size_and_mtime(ph.files(), file);
  if (!size) return std::unexpected(size.error());
  auto digest = crypto::sha256_file(ph.files(), file);
  if (!digest) return std::unexpected(digest.error());
  Result<std::vector<ObjectGroup>> out;
  if (size->first == b.bloco.z && encode_hex(kHexLower, *digest) == b.bloco.h)
    out = unpack_block(ph, b, file);
  else
    out = split_failed_block(*ph.counters, b, size->first);
  (void)ph.files().remove_file(file);
  return out;
}

asio::awaitable<Status> block_job(std::shared_ptr<Phase> ph, std::size_t i) {
  const BlockJob& b = ph->blocks[i];
  fs::path file = ph->tmp_dir / ("bloco-" + b.bloco.h + ".zevb");
  auto st = co_await fetch_object(*ph->ctx, endpoints::block(ph->ctx->env().config.patchUrl, b.bloco.h), file,
                                  b.bloco.z, b.bloco.h, *ph->counters);
  if (!st) {
    if (st.error().code == err::cancelled) co_return st;
    (void)ph->files().remove_file(file);
    ph->given_back[i] = split_failed_block(*ph->counters, b, 0);
    co_return Status{};
  }
  const Phase* p = ph.get();
  using Groups = Result<std::vector<ObjectGroup>>;
  std::function<Groups()> work = [p, &b, file]() { return apply_block_file(*p, b, file); };
  auto r = co_await run_blocking(ph->ctx->env().runtime.blocking(), std::move(work));
  if (!r) co_return std::unexpected(r.error());
  ph->given_back[i] = std::move(*r);
  co_return Status{};
}

// From this size on a single object is decoded while it downloads, so the
// work left after its last byte is short; smaller ones are decoded after.
constexpr uint64_t kStreamMin = 1 << 20;
// Each decoder holds its buffers and the frame's window (up to a few MiB)
// for the whole download: a few at a time keep the memory bounded; the
// other downloads are decoded after, on the blocking pool, as before.
constexpr std::size_t kStreamsAtOnce = 2;

// A place among the streams decoded at once, given back when it goes.
class StreamSlot {
 public:
  explicit StreamSlot(std::atomic<std::size_t>& streams) : streams_(streams) {
    held_ = streams_.fetch_add(1) < kStreamsAtOnce;
    if (!held_) streams_.fetch_sub(1);
  }
  ~StreamSlot() {
    if (held_) streams_.fetch_sub(1);
  }
  StreamSlot(const StreamSlot&) = delete;
  StreamSlot& operator=(const StreamSlot&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<std::size_t>& streams_;
  bool held_ = false;
};

// Flushes a batch of staged singles together, then places them and records
// them; their downloads go once they are placed. On the first failure, or
// a cancel, what is left of the batch is removed and its downloads kept.
Status place_singles(const Phase& ph, std::vector<StagedSingle> list) {
  std::size_t done = 0;
  auto drop_rest = [&] {
    for (std::size_t k = done; k < list.size(); ++k) discard_group(ph.files(), list[k].staged);
  };
  try {
    if (ph.ctx->cancel->load()) {
      drop_rest();
      return std::unexpected(cancelled_error());
    }
    for (const StagedSingle& one : list) {
      if (auto f = flush_group(ph.files(), one.staged); !f) {
        drop_rest();
        return f;
      }
    }
    for (; done < list.size(); ++done) {
      StagedSingle& one = list[done];
      auto r = place_group(ph.files(), ph.clock(), one.staged, one.group->entries);
      if (!r) {
        ++done;  // place_group removed what it did not place
        drop_rest();
        return std::unexpected(r.error());
      }
      (void)ph.files().remove_file(one.zst);
      ph.counters->files_done.fetch_add(one.group->entries.size());
      ph.records->append(std::move(*r));
    }
  } catch (...) {
    drop_rest();
    throw;
  }
  return {};
}

asio::awaitable<Status> single_job(std::shared_ptr<Phase> ph, std::size_t i) {
  const ObjectGroup& g = ph->singles[i];
  fs::path zst = ph->tmp_dir / (g.h + ".zst");
  const FileEntry& first = g.entries.front();
  std::optional<fs::path> dest0;
  std::shared_ptr<ObjectStream> stream;
  std::optional<StreamSlot> slot;
  if (first.s >= kStreamMin) slot.emplace(ph->streams);
  if (slot && slot->held()) {
    // A destination that cannot be resolved is left to the install after
    // the download, which reports it as ever.
    if (auto d = first_destination(ph->files(), ph->root(), g.entries)) {
      dest0 = std::move(*d);
      stream =
          std::make_shared<ObjectStream>(ph->files(), make_temp_path(*dest0), first.s, first.h.str(), ph->ctx->cancel);
    }
  }
  auto st = co_await download_object(*ph->ctx, g.h, zst, g.z(), *ph->counters, stream);
  if (!st) co_return st;
  const Phase* p = ph.get();
  using Records = Result<std::vector<CacheRecord>>;
  std::function<Records()> work;
  if (stream) {
    work = [p, &g, stream, dest0]() -> Records {
      if (auto f = stream->finish(); !f) return std::unexpected(f.error());
      return place_decoded(p->files(), p->clock(), p->root(), *dest0, g.entries);
    };
  } else {
    // Small ones are placed in batches, as a block's objects are: one
    // flush of each file alone is most of the work of a small object. The
    // first to stage while none is placing places everything staged, again
    // and again until nothing is left; the others only stage. So nothing
    // waits for a batch to fill, and batches grow while the disk is slow.
    Phase* q = ph.get();
    std::function<Status()> stage = [q, &g, zst]() -> Status {
      StagedSingle one{&g, {}, zst};
      if (auto s = stage_group(q->files(), q->root(), ObjectSource{zst, 0, std::nullopt}, g.entries, one.staged); !s)
        return s;
      {
        std::lock_guard l(q->staged_mutex);
        q->staged.push_back(std::move(one));
        if (q->placing) return {};
        q->placing = true;
      }
      // Also when placing fails or throws.
      struct Done {
        Phase& ph;
        bool placing = true;
        ~Done() {
          if (!placing) return;
          std::lock_guard l(ph.staged_mutex);
          ph.placing = false;
        }
      } done{*q};
      for (;;) {
        std::vector<StagedSingle> batch;
        {
          std::lock_guard l(q->staged_mutex);
          batch.swap(q->staged);
          if (batch.empty()) {
            q->placing = done.placing = false;
            return {};
          }
        }
        if (auto st = place_singles(*q, std::move(batch)); !st) return st;
      }
    };
    co_return co_await run_blocking(ph->ctx->env().runtime.blocking(), std::move(stage));
  }
  auto r = co_await run_blocking(ph->ctx->env().runtime.blocking(), std::move(work));
  // A failed install keeps the object in the download folder.
  if (!r) co_return std::unexpected(r.error());
  (void)ph->files().remove_file(zst);
  ph->counters->files_done.fetch_add(g.entries.size());
  ph->records->append(std::move(*r));
  co_return Status{};
}

}  // namespace

asio::awaitable<Status> download_and_apply(const UpdateCtx& ctx, std::vector<FileEntry> entries,
                                           std::vector<Bloco> blocos, CacheRecords& records) {
  DownloadLayout layout = layout_downloads(entries, blocos);
  auto ph = std::make_shared<Phase>();
  ph->ctx = &ctx;
  ph->tmp_dir = launcher_dir(ctx.env().root) / "tmp";
  ph->records = &records;
  if (auto c = ph->files().create_private_dir(launcher_dir(ctx.env().root)); !c) co_return c;
  if (auto c = ph->files().create_dirs(ph->tmp_dir); !c) co_return c;

  auto ex = co_await asio::this_coro::executor;
  ProgressTicker ticker(ex, *ctx.app, ctx.env().clock, std::string(phase::download), layout.base_total,
                        layout.files_total);
  ph->counters = &ticker.counters();
  ph->blocks = std::move(layout.blocks);
  ph->given_back.resize(ph->blocks.size());

  Status st = co_await run_jobs(ph, ph->blocks.size(), kBlocksInFlight, block_job);
  if (st) {
    ph->singles = std::move(layout.singles);
    for (auto& list : ph->given_back)
      for (auto& g : list) ph->singles.push_back(std::move(g));
    st = co_await run_jobs(ph, ph->singles.size(), kSinglesInFlight, single_job);
    // The last batch, placed when every single came, removed otherwise.
    std::vector<StagedSingle> rest;
    {
      std::lock_guard l(ph->staged_mutex);
      rest.swap(ph->staged);
    }
    if (!rest.empty()) {
      const Phase* p = ph.get();
      std::function<Status()> last = [p, st, rest = std::move(rest)]() mutable -> Status {
        if (!st) {
          for (const StagedSingle& one : rest) discard_group(p->files(), one.staged);
          return {};
        }
        return place_singles(*p, std::move(rest));
      };
      auto placed = co_await run_blocking(ph->ctx->env().runtime.blocking(), std::move(last));
      if (st) st = std::move(placed);
    }
  }
  co_await ticker.finish();
  co_return st;
}

}  // namespace zev::patcher
