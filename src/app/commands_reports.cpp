#include "app/commands_reports.hpp"

#include "app/command_table.hpp"
#include "base/text.hpp"
#include "clients/contas.hpp"
#include "clients/prefs.hpp"
#include "reports/crash.hpp"

namespace zev::commands {

asio::awaitable<Result<reports::FeedResult>> feed(AppState& s, std::string lang) {
  co_return co_await reports::feed(s, s.update_activity, std::move(lang));
}

asio::awaitable<Result<std::optional<uint64_t>>> probe(AppState& s, std::string host, uint16_t port) {
  co_return co_await reports::probe(s, std::move(host), port);
}

asio::awaitable<Result<reports::LagResult>> relatar_lag(AppState& s, std::optional<std::string> conta,
                                                        std::string comentario) {
  reports::LagRequest req;
  if (conta) {
    std::string trimmed(text::trim(*conta));
    if (clients::valid_login(trimmed)) req.conta = std::move(trimmed);
  }
  if (!req.conta) req.conta = clients::principal_login(s);
  req.comentario = std::move(comentario);
  req.target = reports::vps_target().get();
  co_return co_await reports::send_lag_report(s, std::move(req));
}

asio::awaitable<std::vector<reports::CrashSent>> enviar_crash(AppState& s) {
  AppState* state = &s;
  reports::PrincipalLogin principal = [state] { return clients::principal_login(*state); };
  reports::collect_crash(s.root, std::nullopt, std::nullopt, principal);
  reports::CrashSendNeeds needs{clients::load_prefs(s.root, s.files()).crashAuto, principal};
  co_return co_await reports::send_crash_reports(s, std::move(needs));
}

}  // namespace zev::commands

namespace zev {

namespace {
using namespace commands;

std::string millis_to_json(const std::optional<uint64_t>& ms) {
  json::Writer w;
  w.value(ms);
  return w.take();
}

const CommandEntry kEntries[] = {
    {"feed", nullptr,
     [](AppState& s, Call&, const Args& a) -> asio::awaitable<Outcome> {
       ZEV_TASK_ARG(lang, a.text("lang"));
       co_return reply(co_await feed(s, lang), reports::feed_result_to_json);
     }},
    {"probe", nullptr,
     [](AppState& s, Call&, const Args& a) -> asio::awaitable<Outcome> {
       ZEV_TASK_ARG(host, a.text("host"));
       ZEV_TASK_ARG(port, a.port("port"));
       co_return reply(co_await probe(s, host, port), millis_to_json);
     }},
    {"relatar_lag", nullptr,
     [](AppState& s, Call&, const Args& a) -> asio::awaitable<Outcome> {
       ZEV_TASK_ARG(conta, a.text_or_null("conta"));
       ZEV_TASK_ARG(comentario, a.text("comentario"));
       co_return reply(co_await relatar_lag(s, conta, comentario), reports::lag_result_to_json);
     }},
    {"enviar_crash", nullptr,
     [](AppState& s, Call&, const Args&) -> asio::awaitable<Outcome> {
       co_return reply(co_await enviar_crash(s), reports::crash_sent_to_json);
     }},
};
}  // namespace

std::span<const CommandEntry> reports_commands() { return kEntries; }

}  // namespace zev
