/*
 * Lists monitors and arranges the windows of running game clients for the dispatcher. Arranging
 * first collects the clients' process ids, then passes them with the layout and monitor to the
 * window service. That service may be absent, and the commands then answer an empty list or zero
 * instead of an error.
 */
#include "app/commands_janelas.hpp"

#include "app/command_table.hpp"
#include "base/json.hpp"

namespace zev {

std::vector<uint32_t> running_client_pids(AppState& s) {
  auto j = s.jogos_table();
  return clients::running_client_pids(j);
}

}  // namespace zev

namespace zev::commands {

// An empty list still gives a valid array, `[]`.
std::string write_monitores(const std::vector<clients::MonitorInfo>& list) {
  json::Writer w;
  w.begin_array();
  for (const auto& m : list)
    w.begin_object().field("largura", m.largura).field("altura", m.altura).field("principal", m.principal).end_object();
  w.end_array();
  return w.take();
}

std::vector<clients::MonitorInfo> monitores(AppState& s) {
  if (!s.services.windows) return {};
  return clients::list_monitors(*s.services.windows);
}

uint64_t organize_windows(AppState& s, std::span<const uint32_t> pids, std::string_view layout, uint64_t monitor) {
  // Zero therefore also means no window service or no running client, not a failure.
  if (!s.services.windows || pids.empty()) return 0;
  return clients::arrange_client_windows(*s.services.windows, pids, layout, monitor);
}

uint64_t jogos_organizar(AppState& s, std::string_view layout, uint64_t monitor) {
  // Held in a local because `organize_windows` takes a span, which does not own the ids.
  auto pids = running_client_pids(s);
  return organize_windows(s, pids, layout, monitor);
}

}  // namespace zev::commands

namespace zev {

namespace {
using namespace commands;

const CommandEntry kEntries[] = {
    {"jogos_organizar",
     [](AppState& s, Call&, const Args& a) -> Outcome {
       ZEV_ARG(layout, a.text("layout"));
       ZEV_ARG(monitor, a.count("monitor"));
       // The count's decimal text is already valid JSON: 3 arranged windows answer `3`, unquoted.
       return reply(jogos_organizar(s, layout, monitor), [](uint64_t n) { return std::to_string(n); });
     }},
    {"monitores", [](AppState& s, Call&, const Args&) { return reply(monitores(s), write_monitores); }},
};
}  // namespace

std::span<const CommandEntry> janelas_commands() { return kEntries; }

}  // namespace zev
