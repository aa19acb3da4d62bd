#include "app/commands_reports.hpp"

#include "app/command_table.hpp"

namespace zev::commands {

asio::awaitable<Result<reports::FeedResult>> feed(AppState& s, std::string lang) {
  co_return co_await reports::feed(s, s.update_activity, std::move(lang));
}

asio::awaitable<Result<std::optional<uint64_t>>> probe(AppState& s, std::string host, uint16_t port) {
  co_return co_await reports::probe(s, std::move(host), port);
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

// `relatar_lag` and `enviar_crash` are not served yet.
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
};
}  // namespace

std::span<const CommandEntry> reports_commands() { return kEntries; }

}  // namespace zev
