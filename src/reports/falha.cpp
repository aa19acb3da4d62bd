/*
 * Turns the error of a failed update check into a bounded record, posts it to the web service and
 * keeps an undelivered one in a single pending file. A new record goes through
 * send_failure_report, which deletes or overwrites that file; a stored one goes through
 * resend_failure_report, which deletes it only if its bytes are unchanged. Both touch the file
 * under one process-wide mutex.
 */
#include "reports/falha.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "core/endpoints.hpp"
#include "core/helpers.hpp"
#include "core/http.hpp"
#include "platform/files.hpp"

namespace zev::reports {

namespace {

using json::member;
using json::Presence;
// One table drives both writing and parsing, so a field added here takes part in both.
constexpr std::array kRelatoKeys{member<&Relato::id>("id"),
                                 member<&Relato::versao>("versao"),
                                 member<&Relato::motivo>("motivo"),
                                 member<&Relato::detalhe>("detalhe"),
                                 member<&Relato::http>("http", Presence::OptionalKeyOnly),
                                 member<&Relato::recebidos>("recebidos"),
                                 member<&Relato::ms>("ms"),
                                 member<&Relato::tentativas>("tentativas"),
                                 member<&Relato::instalado>("instalado"),
                                 member<&Relato::seq>("seq", Presence::OptionalKeyOnly),
                                 member<&Relato::quando>("quando")};

}  // namespace

std::string falha_to_json(const Relato& r) {
  json::Writer w;
  json::write_members(w, kRelatoKeys, r);
  return w.take();
}

Relato parse_relato(json::Reader& r) {
  Relato x;
  json::read_members(r, "Relato", kRelatoKeys, x);
  return x;
}

std::filesystem::path falha_pendente_path(const std::filesystem::path& root) {
  return launcher_dir(root) / "falha-pendente.json";
}

// The limit counts kept code points, not bytes, and dropped characters cost nothing: "a", TAB, "b"
// with a limit of 2 gives "ab".
std::string clean_detail(std::string_view detail, std::size_t max_chars) {
  std::string out;
  std::size_t i = 0, n = 0;
  while (i < detail.size() && n < max_chars) {
    std::size_t start = i;
    char32_t c = text::next_code_point(detail, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    // U+FFFD from bytes other than its own encoding marks undecodable input; the replacement is
    // written so those bytes never reach the output.
    if (c == 0xFFFD && detail.substr(start, i - start) != "\xEF\xBF\xBD")
      out.append("\xEF\xBF\xBD");
    else
      out.append(detail.substr(start, i - start));
    ++n;
  }
  return out;
}

Relato build_relato(const AppError& e, const FalhaInfo& info, bool instalado, std::string id, uint64_t quando) {
  Relato r;
  r.id = std::move(id);
  r.versao = std::string(kVersion);
  r.motivo = e.reason ? *e.reason : "outro";
  r.detalhe = clean_detail(e.detail, 300);
  r.http = e.http;
  r.recebidos = std::min<uint64_t>(info.recebidos, 64ull << 20);
  r.ms = std::min<uint64_t>(info.ms, 3'600'000);
  // A count of 0, the default in FalhaInfo, is reported as 1.
  r.tentativas = std::clamp<uint32_t>(info.tentativas, 1, 5);
  r.instalado = instalado;
  r.seq = info.seq;
  r.quando = quando;
  return r;
}

bool FalhaRepeat::admit(const std::string& motivo, uint64_t now) {
  std::lock_guard l(m_);
  // With a record at 1000, the same reason is refused at 1599 and admitted at 1600, or at 999
  // after the clock stepped back. A refusal leaves last_ alone, so repeats do not extend the
  // window.
  if (last_ && last_->first == motivo && now >= last_->second && now < last_->second + 600) return false;
  last_ = {motivo, now};
  return true;
}

FalhaRepeat& last_falha() {
  static FalhaRepeat repeat;
  return repeat;
}

std::atomic<bool>& falha_resending() {
  static std::atomic<bool> flag{false};
  return flag;
}

namespace {

// Every write and deletion of the pending file in this process, so a
// compare-then-delete cannot lose a record written in between.
std::mutex& pending_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

void remove_pending_if(platform::Files& files, const std::filesystem::path& path, std::string_view expected) {
  std::lock_guard l(pending_mutex());
  auto now = files.read(path);
  if (now && *now == expected) (void)files.remove_file(path);
}

asio::awaitable<bool> post_failure_report(Env& state, Relato r) {
  // This reference keeps the client alive while the coroutine is suspended.
  std::shared_ptr<http::Client> client = state.client;
  if (!client) co_return false;
  auto answer = co_await http::async_post_json(
      *client, endpoints::falha(state.config.siteUrl), falha_to_json(r),
      std::chrono::duration_cast<std::chrono::milliseconds>(endpoints::falha_timeout), false);
  if (!answer) co_return false;
  co_return endpoints::falha_done(answer->status());
}

asio::awaitable<void> send_failure_report(Env& state, Relato r) {
  auto path = falha_pendente_path(state.root);
  bool done = co_await post_failure_report(state, r);
  auto& files = state.files();
  // Locked only after the delivery, so the mutex is never held across a suspension.
  std::lock_guard l(pending_mutex());
  if (done) {
    (void)files.remove_file(path);
  } else {
    (void)files.create_private_dir(path.parent_path());
    (void)files.write_atomic(path, falha_to_json(r));
  }
}

asio::awaitable<void> resend_failure_report(Env& state, Relato r, std::filesystem::path path, std::string sent) {
  bool done = false;
  try {
    done = co_await post_failure_report(state, std::move(r));
  } catch (...) {
    // An exception counts as undelivered; letting it escape would leave falha_resending set.
    done = false;
  }
  if (done) remove_pending_if(state.files(), path, sent);
  falha_resending().store(false);
}

}  // namespace zev::reports
