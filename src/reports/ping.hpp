// The installation identity kept in ping.json, sent with every report; the
// background ping of the game's servers that records its reports there; and
// the probe of one host and port.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/connect_timing.hpp"
#include "core/env.hpp"
#include "core/lookup.hpp"

namespace zev::reports {

// ping.json: the installation id and when the servers were last reported.
struct Estado {
  std::string id;
  uint64_t ultimo = 0;
};

Estado parse_estado(json::Reader& r);
std::string write_estado(const Estado& e);

std::filesystem::path ping_json_path(const std::filesystem::path& root);

// 32 lower-case hexadecimal characters.
bool is_install_id(std::string_view id);

// A new id from 16 random bytes; none when the system has no randomness.
std::optional<std::string> random_hex_id();

// The id in ping.json, or a new one saved there at once (keeping the stored
// "ultimo"). Serialised in the process, so two reports that need an id at
// the same time get the same one.
std::optional<std::string> install_id(Env& state);

// Whether a check or an update runs; the application answers from the
// patcher's busy flag.
class UpdateActivity {
 public:
  virtual ~UpdateActivity() = default;
  virtual bool running() const = 0;
};

// One server to measure, as the feed lists it.
struct Alvo {
  std::string id;
  std::string host;
  uint16_t port = 0;
  bool operator==(const Alvo&) const = default;
};

// 1 to 253 bytes, each A-Z, a-z, 0-9, "." or "-".
bool valid_host(std::string_view host);
// An id of 2 to 24 bytes of a-z, 0-9 and "-", a valid host, a port not 0.
bool valid_alvo(const Alvo& a);

struct PingMeasurement {
  std::string alvo;
  std::optional<uint64_t> ms;  // none: no connection was made
};
std::string ping_report_to_json(std::string_view id, const std::vector<PingMeasurement>& medidas);

// Set while a ping run exists (at most one in the process).
std::atomic<bool>& ping_running();
// Unix seconds at which the last run ended; 0 before the first.
std::atomic<uint64_t>& last_ping_run();

// The waits of a run. Sleeps go through the environment's clock; the lookup
// and connect bounds are deadlines of the network operations themselves.
struct PingTimes {
  Clock::duration first_wait = std::chrono::seconds(20);
  Clock::duration busy_step = std::chrono::seconds(10);
  unsigned busy_steps = 360;
  std::chrono::milliseconds lookup = net::lookup_bound;
  net::ConnectSampling connects{3, std::chrono::milliseconds(200), net::connect_bound};
};

// What the feed hands to a run.
struct PingRun {
  std::vector<Alvo> targets;  // valid, at most 12
  std::string id;
  uint64_t ultimo = 0;
  std::filesystem::path ping_json;
};

// The background run: waits, measures every target, reports, and records the
// report in ping.json. Silent: nothing reaches the page. Gives up without a
// report while a check or an update keeps running, or when one starts between
// two targets. Sets last_ping_run and then clears ping_running at the end,
// whichever way it ends.
asio::awaitable<void> ping_task(Env& env, const UpdateActivity& activity, PingRun run, PingTimes times = {},
                                net::LookupFn lookup = {});

// The one deadline of a probe: lookup and connects together.
inline constexpr std::chrono::milliseconds probe_deadline{3000};

// The milliseconds to a TCP connection with (host, port), the lookup
// included; none when no address connected within the deadline. Refused
// with "bad-path" for a host or port that fails the rule of valid_host.
asio::awaitable<Result<std::optional<uint64_t>>> probe(Env& env, std::string host, uint16_t port,
                                                       std::chrono::milliseconds deadline = probe_deadline,
                                                       net::LookupFn lookup = {});

}  // namespace zev::reports
