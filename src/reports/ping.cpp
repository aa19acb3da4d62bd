/*
 * Keeps an installation id and the time of the last accepted report in ping.json, and measures
 * connections to servers. A background run sleeps, waits for update activity to stop, samples its
 * targets one after another, posts the result and rewrites the file. The run and install_id both
 * read and then write ping.json, so they share one mutex. Two process-wide atomics tell the rest
 * of the program whether a run exists and when the last one ended; ping_task clears the running
 * flag but does not set it, so that falls to whoever starts the run. The probe stands apart and
 * touches neither file nor flags.
 */
#include "reports/ping.hpp"

#include <mutex>

#include "core/endpoints.hpp"
#include "core/helpers.hpp"
#include "core/http.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"

namespace zev::reports {

namespace {

// One table serves both reading and writing, so the key names cannot drift apart. Both keys are
// optional: a file with one missing still parses.
constexpr std::array kEstadoKeys{json::member<&Estado::id>("id", json::Presence::Optional),
                                 json::member<&Estado::ultimo>("ultimo", json::Presence::Optional)};

}  // namespace

Estado parse_estado(json::Reader& r) {
  Estado e;
  json::read_members(r, "Estado", kEstadoKeys, e);
  return e;
}

std::string write_estado(const Estado& e) {
  json::Writer w;
  json::write_members(w, kEstadoKeys, e);
  return w.take();
}

std::filesystem::path ping_json_path(const std::filesystem::path& root) { return launcher_dir(root) / "ping.json"; }

bool is_install_id(std::string_view id) {
  if (id.size() != 32) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<std::string> random_hex_id() {
  // Two digits per byte turn 16 bytes into the 32 characters that is_install_id demands.
  unsigned char bytes[16];
  if (!platform::random_bytes(bytes)) return std::nullopt;
  return encode_hex(kHexLower, bytes);
}

namespace {

// Every reader and writer of ping.json's id takes it.
std::mutex& id_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::optional<std::string> install_id(Env& state) {
  // Held from the read to the write; otherwise two callers could each find no id and create
  // different ones.
  std::lock_guard l(id_mutex());
  auto& files = state.files();
  auto path = ping_json_path(state.root);
  Estado stored;
  if (auto text = files.read(path)) {
    if (auto e = json::parse<Estado>(*text, parse_estado)) {
      if (is_install_id(e->id)) return e->id;
      // Only the id was unusable, so the rest of the record is carried over into the new file.
      stored = *e;
    }
  }
  auto id = random_hex_id();
  if (!id) return std::nullopt;
  stored.id = *id;
  // A failed save still answers the new id; the next report makes another.
  (void)files.create_private_dir(launcher_dir(state.root));
  (void)files.write_atomic(path, write_estado(stored));
  return id;
}

bool valid_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
      return false;
  return true;
}

bool valid_alvo(const Alvo& a) {
  if (a.id.size() < 2 || a.id.size() > 24) return false;
  for (char c : a.id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return valid_host(a.host) && a.port != 0;
}

std::string ping_report_to_json(std::string_view id, const std::vector<PingMeasurement>& medidas) {
  json::Writer w;
  w.begin_object().field("id", id).field("versao", kVersion).key("medidas").begin_array();
  for (const auto& m : medidas) w.begin_object().field("alvo", m.alvo).field("ms", m.ms).end_object();
  w.end_array().end_object();
  return w.take();
}

std::atomic<bool>& ping_running() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<uint64_t>& last_ping_run() {
  static std::atomic<uint64_t> when{0};
  return when;
}

namespace {

// The run up to its report; returns early, with nothing written, when it
// gives up.
asio::awaitable<void> measure_and_report(Env& env, const UpdateActivity& activity, const PingRun& run,
                                         const PingTimes& times, const net::LookupFn& lookup) {
  co_await env.clock.async_sleep(times.first_wait);
  // With the default times this allows 360 pauses of 10 s, so a run gives up after an hour of
  // continuous activity.
  for (unsigned pauses = 0; activity.running(); ++pauses) {
    if (pauses >= times.busy_steps) co_return;
    co_await env.clock.async_sleep(times.busy_step);
  }

  std::vector<PingMeasurement> medidas;
  for (const Alvo& t : run.targets) {
    if (activity.running()) co_return;
    auto samples = co_await net::sample_host_connects(env.runtime.blocking(), env.clock, t.host, t.port, times.connects,
                                                      times.lookup, lookup);
    // A target that could not be sampled still gets an entry, without a time, so the report covers
    // every target of a finished run.
    medidas.push_back(PingMeasurement{t.id, samples ? net::best_sample(*samples) : std::nullopt});
  }

  // Stays at the old time unless the service answers 2xx; the file is rewritten either way.
  uint64_t ultimo = run.ultimo;
  if (std::shared_ptr<http::Client> client = env.client) {
    auto answer = co_await http::async_post_json(
        *client, endpoints::ping(env.config.siteUrl), ping_report_to_json(run.id, medidas),
        std::chrono::duration_cast<std::chrono::milliseconds>(endpoints::ping_timeout), false);
    if (answer && endpoints::is_2xx(answer->status())) ultimo = env.clock.unix_now();
  }
  auto& files = env.files();
  // Taken after the last co_await, so the mutex is never held while the coroutine is suspended.
  std::lock_guard l(id_mutex());
  // The id stored meanwhile stays the installation's.
  std::string id = run.id;
  if (auto text = files.read(run.ping_json))
    if (auto e = json::parse<Estado>(*text, parse_estado); e && is_install_id(e->id)) id = e->id;
  (void)files.create_dirs(run.ping_json.parent_path());
  (void)files.write_atomic(run.ping_json, write_estado(Estado{id, ultimo}));
}

}  // namespace

asio::awaitable<void> ping_task(Env& env, const UpdateActivity& activity, PingRun run, PingTimes times,
                                net::LookupFn lookup) {
  // An exception must not skip the two stores below, or the process would look as if a run were
  // still going.
  try {
    co_await measure_and_report(env, activity, run, times, lookup);
  } catch (...) {
    // Silent like every other failure of the run; the guard below still ends it.
  }
  // Stored before the flag is cleared, so code that sees the flag drop also sees the new end time.
  last_ping_run().store(env.clock.unix_now());
  ping_running().store(false);
}

asio::awaitable<Result<std::optional<uint64_t>>> probe(Env& env, std::string host, uint16_t port,
                                                       std::chrono::milliseconds deadline, net::LookupFn lookup) {
  if (!valid_host(host) || port == 0) co_return fail(err::bad_path, std::string(err::bad_address));
  Clock& clock = env.clock;
  const auto start = clock.now();
  // Lookup and connects draw on one budget: with 3000 ms, a lookup of 1200 ms leaves about 1800 ms
  // for the first address and less for the next.
  const auto end = start + deadline;
  auto found =
      co_await net::with_resolve_timeout(env.runtime.blocking(), std::move(host), port, deadline, std::move(lookup));
  // A failed lookup is a successful result holding no time; the error is kept for bad input.
  if (!found) co_return std::nullopt;
  for (const auto& address : *found) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock.now());
    if (left.count() <= 0) break;
    if (co_await net::with_connect_timeout(address, left, clock)) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
      co_return std::optional<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(0, ms)));
    }
  }
  co_return std::nullopt;
}

}  // namespace zev::reports
