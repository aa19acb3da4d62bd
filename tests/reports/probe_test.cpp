// The probe: through the command driver against loopback ports, and in
// process for the one deadline over lookup and connects.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <nlohmann/json.hpp>

#include "reports/ping.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/test_site.hpp"
#include "support/test_state.hpp"

namespace zev::reports {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

nlohmann::json probe_cmd(const std::string& args, steady::duration* took = nullptr) {
  test::TempDir root;
  auto t0 = steady::now();
  auto r = test::run_driver({"probe", args}, {"ZEV_GAME_DIR=" + root.path().string()});
  if (took) *took = steady::now() - t0;
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = r.out_lines();
  EXPECT_EQ(lines.size(), 1u) << r.out;
  return lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines[0]);
}

std::string args(const std::string& host, long port) { return nlohmann::json{{"host", host}, {"port", port}}.dump(); }

TEST(ProbeCommand, ListeningClosedAndInvalidAddresses) {
  test::OpenPort open;
  test::ClosedPort closed;
  auto a = probe_cmd(args("127.0.0.1", open.port()));
  ASSERT_TRUE(a.contains("ok")) << a;
  EXPECT_TRUE(a["ok"].is_number_unsigned()) << a;
  EXPECT_EQ(probe_cmd(args("localhost", open.port()))["ok"].is_number_unsigned(), true);
  EXPECT_EQ(probe_cmd(args("127.0.0.1", closed.port())), nlohmann::json::parse(R"({"ok":null})"));

  const nlohmann::json invalid = nlohmann::json::parse(R"({"err":{"code":"bad-path","detail":"endereço inválido"}})");
  for (const auto& bad : {args("a_b", open.port()), args("127.0.0.1", 0), args("", 80), args(std::string(254, 'a'), 80),
                          args("127.0.0.1:80", 80)})
    EXPECT_EQ(probe_cmd(bad), invalid) << bad;
  // A port outside 16 bits never reaches the body.
  EXPECT_TRUE(probe_cmd(args("127.0.0.1", 70000)).contains("refused"));
}

TEST(ProbeCommand, AnUnknownHostIsNullWithinThreeSeconds) {
  // A label longer than 63 bytes cannot be a DNS name: the system's
  // resolver fails it without sending a query, so nothing leaves the machine.
  steady::duration took{};
  auto a = probe_cmd(args(std::string(64, 'a') + ".invalid", 80), &took);
  EXPECT_EQ(a, nlohmann::json::parse(R"({"ok":null})"));
  EXPECT_LT(took, 3s);
}

template <class A>
auto run(test::TestState& ts, A a) {
  return asio::co_spawn(ts.runtime.executor(), std::move(a), asio::use_future).get();
}

TEST(Probe, OneDeadlineCoversTheLookupAndTheConnects) {
  test::TestState ts;
  // The deadline is kept on the clock while the network waits run in real
  // time: this probe runs on the system clock.
  Env env(test::test_config(), ts.dir.path(), ts.runtime, system_clock(), ts.state->services);
  test::OpenPort open;
  test::ClosedPort closed;
  test::SilentPort silent;
  auto v4 = [](uint16_t port) { return asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port); };

  // Addresses are tried in the resolver's order until one connects.
  net::LookupFn two = [&](const std::string&, uint16_t) -> std::expected<net::Endpoints, std::string> {
    return net::Endpoints{v4(closed.port()), v4(open.port())};
  };
  auto got = run(ts, probe(env, "game.example", 1, 3s, two));
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got);

  // A lookup that hangs, and a connect that never completes, end at the deadline.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  net::LookupFn hangs = [released](const std::string&, uint16_t) -> std::expected<net::Endpoints, std::string> {
    released.wait();
    return std::unexpected("late");
  };
  net::LookupFn to_silent = [&](const std::string&, uint16_t) -> std::expected<net::Endpoints, std::string> {
    return net::Endpoints{v4(silent.port()), v4(open.port())};
  };
  for (auto* fn : {&hangs, &to_silent}) {
    auto t0 = steady::now();
    got = run(ts, probe(env, "game.example", 1, 300ms, *fn));
    auto took = steady::now() - t0;
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 2s);
  }
  release.set_value();
}

}  // namespace
}  // namespace zev::reports
