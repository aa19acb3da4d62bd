/*
 * Turns a check's outcome into background work: a new failure is recorded and sent, or a record
 * left on disk is read, tested for age and sent again. The tests run in the caller; the spawned
 * tasks get a raw Env pointer, so the Env must outlive them.
 */
#include "app/check_reports.hpp"

#include "base/json.hpp"
#include "base/numeric.hpp"
#include "platform/files.hpp"
#include "reports/falha.hpp"
#include "reports/ping.hpp"

namespace zev {

void record_failure(Env& state, const patcher::CheckOutcome& out) {
  if (!out.result.error || !out.falha) return;
  const AppError& e = *out.result.error;
  // Errors without a reason all go through the repeat test as "outro".
  std::string motivo = e.reason ? *e.reason : "outro";
  if (!reports::last_falha().admit(motivo, state.clock.unix_now())) return;
  auto id = reports::install_id(state);
  if (!id) return;
  reports::Relato r = reports::build_relato(
      e, reports::FalhaInfo{out.falha->seq, out.falha->recebidos, out.falha->ms, out.falha->tentativas},
      out.result.installed, std::move(*id), state.clock.unix_now());
  Env* s = &state;
  state.runtime.spawn([s, r]() { return reports::send_failure_report(*s, r); });
}

void resend_pending(Env& state) {
  auto& files = state.files();
  auto path = reports::falha_pendente_path(state.root);
  auto text = files.read(path);
  if (!text) return;
  auto record = json::parse<reports::Relato>(*text, reports::parse_relato);
  if (!record) {
    reports::remove_pending_if(files, path, *text);
    return;
  }
  uint64_t now = state.clock.unix_now();
  // Saturating, since a huge `quando` would otherwise wrap to a small limit and look expired. With
  // `quando` 1,000,000 the limit is 3,592,000: still sent at that second, dropped one later.
  uint64_t limit = saturating_add(record->quando, kPendingMaxAge);
  if (limit < now) {
    reports::remove_pending_if(files, path, *text);
    return;
  }
  // Taken last, so the early returns above never leave the flag set.
  if (reports::falha_resending().exchange(true)) return;
  Env* s = &state;
  state.runtime.spawn([s, r = std::move(*record), path, sent = std::move(*text)]() {
    return reports::resend_failure_report(*s, r, path, sent);
  });
}

}  // namespace zev
