#include "patcher/check.hpp"

#include "core/helpers.hpp"
#include "patcher/busy_guard.hpp"
#include "patcher/plan.hpp"
#include "patcher/scan.hpp"
#include "patcher/selfupdate.hpp"
#include "platform/files.hpp"
#include "reports/falha.hpp"
#include "reports/ping.hpp"

namespace zev::patcher {

asio::awaitable<Result<CheckOutcome>> run_check(std::shared_ptr<AppHandle> app, AppState& state, bool full) {
  auto guard = acquire_busy_guard(state.update_shared);
  if (!guard) co_return std::unexpected(guard.error());
  UpdateCtx ctx{std::move(app), state, guard->cancel()};

  LocalState local = load_local_state(*state.services.files, launcher_dir(state.root) / kStateFile);
  {
    auto slot = co_await state.update_shared.plan.lock();
    slot->reset();
  }

  auto stage = co_await manifest_stage(ctx, local);
  if (!stage) co_return std::unexpected(stage.error());
  if (auto* early = std::get_if<CheckOutcome>(&*stage)) co_return std::move(*early);
  Manifest manifest = std::move(std::get<Manifest>(*stage));

  auto replaced = co_await self_update_stage(ctx, manifest);
  if (!replaced) co_return std::unexpected(replaced.error());
  if (*replaced) co_return CheckOutcome{std::move(**replaced), std::nullopt};

  auto planned = co_await scan_and_plan(ctx, std::move(manifest), local, full);
  if (!planned) co_return std::unexpected(planned.error());
  co_return CheckOutcome{std::move(*planned), std::nullopt};
}

void record_failure(AppState& state, const CheckOutcome& out) {
  if (!out.result.error || !out.falha) return;
  const AppError& e = *out.result.error;
  std::string motivo = e.reason ? *e.reason : "outro";
  if (!reports::last_falha().admit(motivo, state.clock.unix_now())) return;
  auto id = reports::install_id(state);
  if (!id) return;
  reports::Relato r = reports::build_relato(e, *out.falha, out.result.installed, std::move(*id), state.clock.unix_now());
  AppState* s = &state;
  state.runtime.spawn([s, r]() { return reports::send_failure_report(*s, r); });
}

void resend_pending(AppState& state) {
  auto& files = *state.services.files;
  auto path = reports::falha_pendente_path(state.root);
  auto text = files.read(path);
  if (!text) return;
  auto record = json::parse<reports::Relato>(*text, reports::parse_relato);
  if (!record) {
    reports::remove_pending_if(files, path, *text);
    return;
  }
  uint64_t now = state.clock.unix_now();
  uint64_t limit = 0;
  if (__builtin_add_overflow(record->quando, kPendingMaxAge, &limit)) limit = UINT64_MAX;
  if (limit < now) {
    reports::remove_pending_if(files, path, *text);
    return;
  }
  if (reports::falha_resending().exchange(true)) return;
  AppState* s = &state;
  state.runtime.spawn([s, r = std::move(*record), path, sent = std::move(*text)]() {
    return reports::resend_failure_report(*s, r, path, sent);
  });
}

asio::awaitable<Result<std::string>> check_command(AppState& state, std::shared_ptr<AppHandle> app, bool full) {
  auto out = co_await run_check(std::move(app), state, full);
  if (!out) co_return std::unexpected(out.error());
  if (out->result.error) {
    if (out->falha) record_failure(state, *out);
  } else {
    resend_pending(state);
  }
  co_return check_result_to_json(out->result);
}

}  // namespace zev::patcher
