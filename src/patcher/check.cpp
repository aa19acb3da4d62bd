/*
 * Runs one check as a chain of stages: manifest, self-update, then scan and plan. Each can end it
 * with an error, and the first two also with an early outcome. The guard lives in the coroutine's
 * frame, so the busy flag stays held across every wait.
 */
#include "patcher/check.hpp"

#include "core/helpers.hpp"
#include "patcher/busy_guard.hpp"
#include "patcher/plan.hpp"
#include "patcher/scan.hpp"
#include "patcher/selfupdate.hpp"
#include "platform/files.hpp"

namespace zev::patcher {

asio::awaitable<Result<CheckOutcome>> run_check(std::shared_ptr<AppHandle> app, Host host, bool full) {
  Env& state = host.env;
  auto guard = acquire_busy_guard(host);
  if (!guard) co_return std::unexpected(guard.error());
  UpdateCtx ctx{std::move(app), host, guard->cancel()};

  LocalState local = load_local_state(state.files(), launcher_dir(state.root) / kStateFile);
  // Read while the manifest is fetched; only the scan waits for it.
  auto cache = CacheRead::start(state);
  {
    // The enclosing block frees the plan's lock before the manifest stage waits. Emptying the slot
    // this early means a check that fails there leaves no plan from a previous one.
    auto slot = co_await host.shared.plan.lock();
    slot->reset();
  }

  auto stage = co_await manifest_stage(ctx, local);
  if (!stage) co_return std::unexpected(stage.error());
  if (auto* early = std::get_if<CheckOutcome>(&*stage)) co_return std::move(*early);
  Manifest manifest = std::move(std::get<Manifest>(*stage));

  auto replaced = co_await self_update_stage(ctx, manifest);
  if (!replaced) co_return std::unexpected(replaced.error());
  if (*replaced) co_return CheckOutcome{std::move(**replaced), std::nullopt};

  auto planned = co_await scan_and_plan(ctx, std::move(manifest), local, full, std::move(cache));
  if (!planned) co_return std::unexpected(planned.error());
  co_return CheckOutcome{std::move(*planned), std::nullopt};
}

}  // namespace zev::patcher
