#include "app/commands_launcher.hpp"

#include "app/command_table.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "clients/contas.hpp"
#include "core/helpers.hpp"
#include "core/runtime.hpp"
#include "platform/opener.hpp"

namespace zev::commands {

LauncherInfo info(AppState& s) {
  return LauncherInfo{std::string(kVersion), s.config.name, path_text(s.root),
                      s.config.siteUrl,      false,         clients::contas_unreadable(s)};
}

std::string write_launcher_info(const LauncherInfo& i) {
  json::Writer w;
  w.begin_object()
      .field("version", i.version)
      .field("name", i.name)
      .field("root", i.root)
      .field("siteUrl", i.siteUrl)
      .field("dev", i.dev)
      .field("contasIlegiveis", i.contasIlegiveis)
      .end_object();
  return w.take();
}

Status cancel(AppState& s) {
  s.update_shared.request_cancel();
  return {};
}

bool url_acceptable(std::string_view url) {
  if (url.size() < 8 || url.size() > 2047) return false;
  if (url.substr(0, 8) != "https://") return false;
  if (!text::is_valid_utf8(url)) return false;
  std::size_t i = 0;
  while (i < url.size()) {
    char32_t c = text::next_code_point(url, i);
    if (c < 0x21 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

Status open_url(AppState& s, std::string_view url) {
  if (!url_acceptable(url)) return fail(err::bad_path, std::string(err::link_refused));
  auto r = s.services.opener->open(url);
  if (!r) return fail(err::io, r.error());
  return {};
}

Status open_folder(AppState& s) {
  // An absolute path can never be taken for an option of the handler.
  std::error_code ec;
  auto folder = std::filesystem::absolute(s.root, ec);
  auto r = s.services.opener->open((ec ? s.root : folder).string());
  if (!r) return fail(err::io, r.error());
  return {};
}

}  // namespace zev::commands

namespace zev {

namespace {
using namespace commands;

const CommandEntry kEntries[] = {
    {"info", [](AppState& s, Call&, const Args&) { return reply(info(s), write_launcher_info); }},
    {"cancel", [](AppState& s, Call&, const Args&) { return reply(cancel(s)); }},
    // The handler is watched for a few seconds to learn whether it failed:
    // on the blocking pool, so the window never waits for it.
    {"open_url", nullptr,
     [](AppState& s, Call&, const Args& a) -> asio::awaitable<Outcome> {
       ZEV_TASK_ARG(url, a.text("url"));
       co_return reply(co_await run_blocking(s.runtime.blocking(), [&s, &url] { return open_url(s, url); }));
     }},
    {"open_folder", nullptr,
     [](AppState& s, Call&, const Args&) -> asio::awaitable<Outcome> {
       co_return reply(co_await run_blocking(s.runtime.blocking(), [&s] { return open_folder(s); }));
     }},
};
}  // namespace

std::span<const CommandEntry> launcher_commands() { return kEntries; }

}  // namespace zev
