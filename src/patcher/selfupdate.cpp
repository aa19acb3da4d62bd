#include "patcher/selfupdate.hpp"

#include <asio/this_coro.hpp>
#include <cerrno>
#include <cstdlib>
#include <exception>

#include "core/helpers.hpp"
#include "core/runtime.hpp"
#include "patcher/objects.hpp"
#include "patcher/program_swap.hpp"
#include "patcher/progress.hpp"
#include "platform/process.hpp"

namespace zev::patcher {

namespace {

platform::Files& files_of(Env& state) { return state.services.files ? state.files() : platform::real_files(); }

// The blocking jobs as plain function objects: they are moved into
// coroutine frames.
struct HashJob {
  std::filesystem::path program;
  Result<std::string> operator()() const { return hash_launcher_exe(program); }
};

struct ReplaceJob {
  platform::Files* files;
  std::filesystem::path download;
  std::filesystem::path program;
  uint64_t s;
  std::string h;
  Status operator()() const {
    return replace_program(*files, download, program,
                           [this](const std::filesystem::path& from, const std::filesystem::path& to) {
                             return unpack_object_file(*files, from, to, s, h);
                           });
  }
};

// A job the runtime loses (it throws) is an "io" error with its text.
template <class Job>
asio::awaitable<std::invoke_result_t<Job>> on_pool(asio::thread_pool& pool, Job job) {
  using R = std::invoke_result_t<Job>;
  std::optional<R> out;
  std::string lost;
  try {
    out.emplace(co_await run_blocking(pool, std::move(job)));
  } catch (const std::exception& e) {
    lost = e.what();
  }
  if (!out) co_return R(std::unexpected(io_error_text(lost)));
  co_return std::move(*out);
}

}  // namespace

SelfUpdateHost SelfUpdateHost::current() {
  SelfUpdateHost host;
  host.program = platform::own_program_path();
  host.pid = platform::own_pid();
  host.disabled = std::getenv("ZEV_NO_SELF_UPDATE") != nullptr;
  return host;
}

asio::awaitable<Result<std::optional<CheckResult>>> self_update_stage(const UpdateCtx& ctx, const Manifest& manifest) {
  if (!manifest.launcher) co_return std::nullopt;
  std::optional<FileEntry> launcher = manifest.launcher;
  SelfUpdateHost host = SelfUpdateHost::current();
  co_return co_await self_update_stage(ctx, std::move(launcher), std::move(host));
}

asio::awaitable<Result<std::optional<CheckResult>>> self_update_stage(const UpdateCtx& ctx,
                                                                      std::optional<FileEntry> launcher,
                                                                      SelfUpdateHost host) {
  using Answer = Result<std::optional<CheckResult>>;
  if (!launcher || host.disabled) co_return std::nullopt;
  // /proc/self/exe is the only way to the program; without it there is none.
  if (!host.program) co_return std::unexpected(to_io_error(ENOENT));
  const std::filesystem::path program = *host.program;
  Env& state = ctx.env();
  platform::Files& files = files_of(state);

  // Jobs are named, never temporaries of the co_await expression: g++ 12
  // destroys those twice.
  HashJob hashing{program};
  Result<std::string> hash = co_await on_pool(state.runtime.blocking(), std::move(hashing));
  if (!hash) co_return std::unexpected(hash.error());
  // Only the hash text decides; the size is not compared.
  if (*hash == launcher->h) co_return std::nullopt;

  const auto tmp = launcher_dir(state.root) / "tmp";
  if (auto made = files.create_private_dir(launcher_dir(state.root)); !made) co_return std::unexpected(made.error());
  if (auto made = files.create_dirs(tmp); !made) co_return std::unexpected(made.error());
  const auto download = tmp / "launcher.zst";

  Status got;
  {
    auto ex = co_await asio::this_coro::executor;
    ProgressTicker ticker(ex, *ctx.app, state.clock, std::string(phase::self_update), launcher->z, 1);
    std::filesystem::path dest = download;
    got = co_await download_object(ctx, launcher->h.str(), std::move(dest), launcher->z, ticker.counters());
    co_await ticker.finish();
  }
  // What was received stays in tmp.
  if (!got) co_return std::unexpected(got.error());

  ReplaceJob replacing{&files, download, program, launcher->s, launcher->h.str()};
  Status replaced = co_await on_pool(state.runtime.blocking(), std::move(replacing));
  if (!replaced) co_return std::unexpected(replaced.error());

  // The files stay swapped when the start fails: the new copy runs next time.
  if (auto started = start_new_copy(program, host.pid, state.root); !started)
    co_return std::unexpected(started.error());
  ctx.app->request_exit(0);
  co_return Answer(restarting_result());
}

}  // namespace zev::patcher
