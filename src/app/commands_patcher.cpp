#include "app/commands_patcher.hpp"

#include "app/check_reports.hpp"
#include "app/command_table.hpp"
#include "patcher/check.hpp"
#include "patcher/update.hpp"

namespace zev::commands {

asio::awaitable<Result<patcher::CheckResult>> check(AppState& s, std::shared_ptr<AppHandle> app, bool full) {
  auto out = co_await patcher::run_check(std::move(app), s.patcher(), full);
  if (!out) co_return std::unexpected(out.error());
  if (out->result.error) {
    if (out->falha) record_failure(s, *out);
  } else {
    resend_pending(s);
  }
  co_return std::move(out->result);
}

asio::awaitable<Result<patcher::CheckResult>> update(AppState& s, std::shared_ptr<AppHandle> app) {
  co_return co_await patcher::run_update(std::move(app), s.patcher());
}

}  // namespace zev::commands

namespace zev {

namespace {
using namespace commands;

const CommandEntry kEntries[] = {
    {"check", nullptr,
     [](AppState& s, Call& c, const Args& a) -> asio::awaitable<Outcome> {
       ZEV_TASK_ARG(full, a.boolean("full"));
       co_return reply(co_await check(s, c.app, full), patcher::check_result_to_json);
     }},
    {"update", nullptr,
     [](AppState& s, Call& c, const Args&) -> asio::awaitable<Outcome> {
       co_return reply(co_await update(s, c.app), patcher::check_result_to_json);
     }},
};
}  // namespace

std::span<const CommandEntry> patcher_commands() { return kEntries; }

}  // namespace zev
