#include "reports/feed.hpp"

#include <algorithm>

#include "base/numeric.hpp"
#include "core/endpoints.hpp"
#include "core/helpers.hpp"
#include "core/http.hpp"
#include "core/net_error.hpp"
#include "platform/files.hpp"

namespace zev::reports {

namespace {

constexpr std::string_view kTooLarge = "resposta do site grande demais";
constexpr std::string_view kUnexpected = "resposta do site em formato inesperado";
constexpr std::size_t kMaxPingTargets = 12;

}  // namespace

std::string feed_result_to_json(const FeedResult& r) {
  json::Writer w;
  w.reserve(r.data.size() + 24);
  w.begin_object().key("data").raw(r.data);
  w.field("stale", r.stale).end_object();
  return w.take();
}

std::string feed_language(std::string_view lang) {
  for (std::string_view code : {"pt-BR", "pt-PT", "en", "es"})
    if (lang == code) return std::string(code);
  return "pt-BR";
}

std::filesystem::path feed_copy_path(const std::filesystem::path& root, std::string_view code) {
  return launcher_dir(root) / ("feed-" + std::string(code) + ".json");
}

std::optional<LagTarget> LagTargetSlot::get() {
  std::lock_guard l(m_);
  return target_;
}

void LagTargetSlot::set(std::optional<LagTarget> t) {
  std::lock_guard l(m_);
  target_ = std::move(t);
}

LagTargetSlot& vps_target() {
  static LagTargetSlot slot;
  return slot;
}

namespace {

// One target from its object form (id, host, port required) or its array
// form (exactly those three); none when it cannot be read.
std::optional<Alvo> read_alvo(json::Value v) {
  json::Value id, host, port;
  if (v.is_object()) {
    id = v.find("id");
    host = v.find("host");
    port = v.find("port");
  } else if (v.is_array()) {
    if (v.size() != 3) return std::nullopt;
    id = v[0];
    host = v[1];
    port = v[2];
  } else {
    return std::nullopt;
  }
  if (!id.string() || !host.string() || !port.unsigned_int()) return std::nullopt;
  if (*port.unsigned_int() > 65535) return std::nullopt;
  return Alvo{std::string(*id.string()), std::string(*host.string()), static_cast<uint16_t>(*port.unsigned_int())};
}

}  // namespace

std::vector<Alvo> read_alvos(const json::Document& doc) {
  json::Value list = doc.find("ping").find("targets");
  if (!list.is_array()) return {};
  std::vector<Alvo> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto a = read_alvo(list[i]);
    if (!a) return {};
    out.push_back(std::move(*a));
  }
  return out;
}

uint64_t ping_interval_seconds(const json::Document& doc) {
  uint64_t hours = 24;
  if (auto v = doc.find("ping").find("intervalHours").unsigned_int()) hours = std::clamp<uint64_t>(*v, 6, 168);
  return hours * 3600;
}

std::vector<Alvo> ping_targets(const std::vector<Alvo>& alvos) {
  std::vector<Alvo> out;
  for (const Alvo& a : alvos) {
    if (out.size() == kMaxPingTargets) break;
    if (valid_alvo(a)) out.push_back(a);
  }
  return out;
}

bool ping_schedule_due(uint64_t now, uint64_t ultimo, uint64_t interval_seconds, uint64_t last_run) {
  return now >= saturating_add(ultimo, interval_seconds) && now >= saturating_add(last_run, 3600);
}

namespace {

// The document as the site sent it, or the failure.
asio::awaitable<Result<json::Document>> fetch_document(Env& env, const std::string& code) {
  std::shared_ptr<http::Client> client = env.client;
  if (!client) co_return fail(err::network, "cliente http");
  http::Request req;
  req.url = endpoints::feed(env.config.feedUrl, code);
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(endpoints::feed_timeout);
  req.max_body = max_feed_bytes;
  const std::string url = req.url;
  // An error status's body is never read.
  http::HeadFn want_body = [](const http::Head& h) { return h.status < 400; };
  auto got = co_await client->async_fetch(std::move(req), std::move(want_body));
  if (!got) co_return std::unexpected(to_network_error(got.error(), 0));
  // Every status from 400 up fails, also those past 599 that no standard names.
  if (got->status() >= 400) co_return std::unexpected(to_network_error(http::status_error(got->status(), url), 0));
  if (got->end == http::End::over_cap) co_return fail(err::format, std::string(kTooLarge));
  // The document keeps the body: its strings are read in place.
  auto doc = json::parse_document(std::move(got->body));
  if (!doc) co_return fail(err::format, std::move(doc.error()));
  if (!doc->find("format").unsigned_int()) co_return fail(err::format, std::string(kUnexpected));
  co_return std::move(*doc);
}

// Starts a ping run for a fresh document when one is due.
void maybe_start_ping(Env& env, const UpdateActivity& activity, const std::vector<Alvo>& alvos,
                      const json::Document& doc) {
  auto targets = ping_targets(alvos);
  if (targets.empty()) return;
  auto& files = env.files();
  const auto path = ping_json_path(env.root);
  Estado stored;
  if (auto text = files.read(path))
    if (auto e = json::parse<Estado>(*text, parse_estado)) stored = std::move(*e);
  const uint64_t now = env.clock.unix_now();
  if (stored.ultimo > now) stored.ultimo = 0;
  if (!ping_schedule_due(now, stored.ultimo, ping_interval_seconds(doc), last_ping_run().load())) return;
  if (ping_running().exchange(true)) return;

  // The installation's one id, stored now if it is new, so that the reports
  // sent before this run ends carry the same one.
  auto id = install_id(env);
  if (!id) {
    ping_running().store(false);
    return;
  }
  PingRun run{std::move(targets), std::move(*id), stored.ultimo, path};
  const UpdateActivity* act = &activity;
  env.runtime.spawn([&env, act, run = std::move(run)]() { return ping_task(env, *act, run); });
}

}  // namespace

asio::awaitable<Result<FeedResult>> feed(Env& env, const UpdateActivity& activity, std::string lang) {
  const std::string code = feed_language(lang);
  const auto copy = feed_copy_path(env.root, code);
  auto& files = env.files();

  auto doc = co_await fetch_document(env, code);
  if (!doc) {
    auto saved = files.read(copy);
    if (!saved) co_return std::unexpected(std::move(doc.error()));
    auto value = json::parse_document(std::move(*saved));
    if (!value) co_return std::unexpected(std::move(doc.error()));
    co_return FeedResult{json::to_compact(*value), true};
  }

  std::string compact = json::to_compact(*doc);
  // A failed save only costs the next offline start its copy.
  (void)files.create_dirs(launcher_dir(env.root));
  (void)files.write_atomic(copy, compact);

  auto alvos = read_alvos(*doc);
  for (const Alvo& a : alvos)
    if (a.id == "vps" && valid_alvo(a)) {
      vps_target().set(LagTarget{a.host, a.port});
      break;
    }
  maybe_start_ping(env, activity, alvos, *doc);
  // The document and the body it holds go before the answer is written.
  *doc = json::Document{};
  // Built before the return: g++ 12 warns falsely about a record moved
  // straight into the coroutine's answer here.
  Result<FeedResult> fresh(std::in_place, std::move(compact), false);
  co_return fresh;
}

}  // namespace zev::reports
