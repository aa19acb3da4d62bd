#include "app/commands_reports.hpp"

#include "app/command_table.hpp"
#include "base/text.hpp"
#include "clients/contas.hpp"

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

}  // namespace zev::commands

namespace zev {

namespace {
using namespace commands;

std::string millis_to_json(const std::optional<uint64_t>& ms) {
  json::Writer w;
  w.value(ms);
  return w.take();
}

// `enviar_crash` is not served yet.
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
};
}  // namespace

std::span<const CommandEntry> reports_commands() { return kEntries; }

}  // namespace zev
