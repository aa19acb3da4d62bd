/*
 * Builds an AppState on the fixture's own fakes and temporary root, and turns its asynchronous
 * command answers into plain return values. Both constructors end in build, which restart runs
 * again from the saved config_. The services handed over are pointers to members of TestState, so
 * they stay the same across restarts, and call blocks until the one command it dispatched has
 * replied.
 */
#include "support/test_state.hpp"

#include <condition_variable>
#include <mutex>

#include "core/http.hpp"
#include "support/test_tls.hpp"

namespace zev::test {

std::expected<void, std::string> RecordingOpener::open(std::string_view target) {
  opened.emplace_back(target);
  if (fail_with) return std::unexpected(*fail_with);
  return {};
}

Config test_config() {
  return Config{"ZEV Valdren Online",
                "http://127.0.0.1:9/live/",
                "http://127.0.0.1:9/api/launcher",
                "http://127.0.0.1:9",
                "kcB5rxOga7P2yy4hYVFNBzu9h5+SRNu9V1dVDeHPwwM=",
                GameCfg{"system/Game.exe", {"ZVOLaunch1"}}};
}

TestState::TestState() : TestState(test_config()) {}

TestState::TestState(Config cfg) : config_(cfg) { build(std::move(cfg)); }

void TestState::restart() {
  // The old state has to go first: the assignment in build would otherwise construct the new one
  // while the old still lives on the same root.
  state.reset();
  build(config_);
}

void TestState::build(Config cfg) {
  Services services;
  services.opener = &opener;
  services.files = &files;
  services.windows = &windows;
  services.sealer = &sealer;
  state = std::make_unique<AppState>(std::move(cfg), dir.path(), runtime, clock, services);
  // The launcher's two clients, trusting the tests' own CA (for TestSite
  // with Tls::trusted) instead of the system's store.
  http::Options options;
  options.ca_file = TestPki::get().ca_file();
  state->client = http::make_client(options).value();
  state->list_client = http::make_list_client(options).value();
}

std::optional<zev::Reply> TestState::call(const std::string& name, const std::string& args_json) {
  std::mutex m;
  std::condition_variable cv;
  std::optional<zev::Reply> reply;
  Responder responder([&](zev::Reply r) {
    // Notifying under the lock keeps call from returning and destroying cv too early.
    std::lock_guard l(m);
    reply = std::move(r);
    cv.notify_all();
  });
  if (!dispatch_command(*state, Call{name, args_json, app, responder})) return std::nullopt;
  std::unique_lock l(m);
  cv.wait(l, [&] { return reply.has_value(); });
  return reply;
}

}  // namespace zev::test
