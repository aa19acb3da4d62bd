// The background ping on the fake clock, against loopback listeners and the
// loopback site: waiting while a check or an update runs, giving up, the
// measurements, the report and ping.json, and the guards that keep one run
// at a time and one an hour.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/version.hpp"
#include "core/helpers.hpp"
#include "reports/feed.hpp"
#include "reports/ping.hpp"
#include "support/test_site.hpp"
#include "support/test_state.hpp"

namespace zev::reports {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;

// 32 lower-case hex digits, the form a stored id must have to be kept; the cases with 31 digits or
// with capitals further down are replaced.
const std::string kId = "0123456789abcdef0123456789abcdef";

// Answers the run's questions in turn: busy for the calls listed.
class ScriptedActivity final : public UpdateActivity {
 public:
  explicit ScriptedActivity(std::function<bool(int)> busy_at) : busy_at_(std::move(busy_at)) {}
  // The count goes up before the question is asked, so the first look is call 1 and the scripts
  // can speak of the first five or the third.
  bool running() const override { return busy_at_(++calls_); }
  int calls() const { return calls_; }

 private:
  std::function<bool(int)> busy_at_;
  // Mutable because running() is const, and atomic because the run asks from the runtime while the
  // test reads the count from its own thread.
  mutable std::atomic<int> calls_{0};
};

// The ping's target, running flag and last run time live outside the state and would carry over
// from one test to the next, so they are reset before a new state is built on the loopback site.
struct PingSetup {
  test::TestSite site;
  std::unique_ptr<test::TestState> ts;

  PingSetup() {
    vps_target().set(std::nullopt);
    ping_running().store(false);
    last_ping_run().store(0);
    Config cfg = test::test_config();
    cfg.feedUrl = site.url("/api/feed");
    cfg.siteUrl = site.url("/");
    ts = std::make_unique<test::TestState>(cfg);
  }
  Env& env() { return *ts->state; }
  fs::path ping_json() { return ping_json_path(ts->state->root); }
  void write_ping_json(const std::string& text) {
    fs::create_directories(ping_json().parent_path());
    test::write_file(ping_json(), text);
  }
  // The marker keeps a file that was not written apart from one that was written empty.
  std::string read_ping_json() { return fs::exists(ping_json()) ? test::read_file(ping_json()) : "<none>"; }
  // Runs one ping to its end, as the feed would start it.
  void run(const UpdateActivity& activity, std::vector<Alvo> targets, uint64_t ultimo, PingTimes times = {},
           net::LookupFn lookup = {}) {
    // The feed raises this flag before it starts a run, and the run lowers it at its end. Calling
    // the task directly skips the feed, so the flag is raised here; the tests then check that it
    // came down.
    ping_running().store(true);
    PingRun r{std::move(targets), kId, ultimo, ping_json()};
    // get() blocks until the run is over, which also keeps the activity, the lookup and the local
    // run record alive for as long as the coroutine may use them.
    asio::co_spawn(ts->runtime.executor(), ping_task(env(), activity, r, times, lookup), asio::use_future).get();
  }
  std::size_t reports() const { return site.count("/api/launcher/ping"); }
};

TEST(Ping, WaitsWhileBusyAndGivesUpAfterItsLimitWithPingJsonUntouched) {
  PingSetup p;
  test::OpenPort open;
  p.site.on("/api/launcher/ping", Reply::status_only(200));
  p.write_ping_json(R"({"id":")" + kId + R"(","ultimo":5})");
  ScriptedActivity always([](int) { return true; });
  // The run's pauses move the fake clock forward, so the difference at the end gives the time
  // waited, though the test itself takes no hour.
  const auto t0 = p.ts->clock.now();

  p.run(always, {{"br", "127.0.0.1", open.port()}}, 5);

  // 20 s, then 360 pauses of 10 s, then one more look.
  EXPECT_EQ(p.ts->clock.now() - t0, 20s + 3600s);
  EXPECT_EQ(always.calls(), 361);
  EXPECT_EQ(p.reports(), 0u);
  EXPECT_EQ(p.read_ping_json(), R"({"id":")" + kId + R"(","ultimo":5})");
  // Giving up still counts as a run for the hourly guard, while the stored ultimo stays at 5
  // because no report was accepted.
  EXPECT_EQ(last_ping_run().load(), p.ts->clock.unix_now());
  EXPECT_FALSE(ping_running().load());
}

TEST(Ping, AnUpdateThatEndsWhileWaitingLetsTheRunGoOn) {
  PingSetup p;
  test::OpenPort open;
  p.site.on("/api/launcher/ping", Reply::status_only(200));
  // Looks 1 to 5 are busy and each costs a pause; look 6 is free and the measuring begins.
  ScriptedActivity busy_first_five([](int call) { return call <= 5; });
  const auto t0 = p.ts->clock.now();

  p.run(busy_first_five, {{"br", "127.0.0.1", open.port()}}, 0);

  // 20 s, five pauses of 10 s, then two pauses of 200 ms between connects.
  EXPECT_EQ(p.ts->clock.now() - t0, 20s + 50s + 400ms);
  EXPECT_EQ(p.reports(), 1u);
}

TEST(Ping, AnUpdateStartingBetweenTargetsEndsTheRunWithoutAReport) {
  PingSetup p;
  test::OpenPort open;
  p.site.on("/api/launcher/ping", Reply::status_only(200));
  // The first look is the wait's, the second the first target's: busy from
  // the third, before the second target.
  ScriptedActivity starts_later([](int call) { return call >= 3; });
  // Taken before the run, whose opening pause moves the clock; a strict comparison at the end
  // therefore proves that the time was stored by this run.
  uint64_t before = p.ts->clock.unix_now();

  p.run(starts_later, {{"br", "127.0.0.1", open.port()}, {"pt", "127.0.0.1", open.port()}}, 0);

  EXPECT_EQ(starts_later.calls(), 3);
  EXPECT_EQ(p.reports(), 0u);
  // The first target had been measured by then, but a partial run is thrown away: no report, no
  // file.
  EXPECT_EQ(p.read_ping_json(), "<none>");
  EXPECT_GT(last_ping_run().load(), before);
  EXPECT_FALSE(ping_running().load());
}

TEST(Ping, ListenersThatTakeRefuseAndNeverAnswerGiveANumberNullAndNull) {
  PingSetup p;
  test::OpenPort open;
  test::ClosedPort closed;
  test::SilentPort silent;
  p.site.on("/api/launcher/ping", Reply::status_only(204));
  ScriptedActivity idle([](int) { return false; });
  PingTimes times;
  // This bound is real time, since the fake clock does not move during a connect; it keeps the
  // silent port from holding up the test.
  times.connects.bound = 300ms;  // the silent port's connects run to this bound
  // Turns address literals into endpoints without asking a resolver, and fails for one name, so
  // the test needs no network.
  net::LookupFn lookup = [](const std::string& host, uint16_t port) -> std::expected<net::Endpoints, std::string> {
    if (host == "nowhere.example") return std::unexpected("Name or service not known");
    return net::Endpoints{{asio::ip::make_address(host), port}};
  };

  p.run(idle,
        {{"aceita", "127.0.0.1", open.port()},
         {"recusa", "127.0.0.1", closed.port()},
         {"mudo", "127.0.0.1", silent.port()},
         {"sem-nome", "nowhere.example", 80}},
        0, times, lookup);

  auto seen = p.site.requests("/api/launcher/ping");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  // The fake clock stands still during a connect: the number is 0.
  EXPECT_EQ(seen[0].body, R"({"id":")" + kId + R"(","versao":")" + std::string(zev::kVersion) +
                              R"(","medidas":[{"alvo":"aceita","ms":0},{"alvo":"recusa","ms":null},)"
                              R"({"alvo":"mudo","ms":null},{"alvo":"sem-nome","ms":null}]})");
  // 204 is accepted as well, so ultimo moves from 0 to the current time.
  EXPECT_EQ(p.read_ping_json(), R"({"id":")" + kId + R"(","ultimo":)" + std::to_string(p.ts->clock.unix_now()) + "}");
}

// Accepted means a status from 200 to 299. A redirect, an error status and a dropped connection
// each leave ultimo at 1234, yet the file is written in every case, so it exists afterwards
// although none did before.
TEST(Ping, OnlyAnAcceptedReportMovesUltimo) {
  struct Case {
    std::string name;
    Reply reply;
    bool accepted;
  };
  const Case cases[] = {
      {"200", Reply::status_only(200), true},
      {"299", Reply::status_only(299), true},
      {"500", Reply::status_only(500), false},
      {"404", Reply::status_only(404), false},
      {"301", Reply::status_only(301), false},
      {"reset",
       [] {
         // The site takes the request and then drops the connection, so the report is counted as
         // sent but has no answer.
         Reply r;
         r.reset = true;
         return r;
       }(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PingSetup p;
    test::OpenPort open;
    p.site.on("/api/launcher/ping", c.reply);
    ScriptedActivity idle([](int) { return false; });
    p.run(idle, {{"br", "127.0.0.1", open.port()}}, 1234);
    EXPECT_EQ(p.reports(), 1u);
    uint64_t ultimo = c.accepted ? p.ts->clock.unix_now() : 1234;
    EXPECT_EQ(p.read_ping_json(), R"({"id":")" + kId + R"(","ultimo":)" + std::to_string(ultimo) + "}");
  }
}

// A feed document listing one target on `port`.
std::string feed_with_target(uint16_t port, int interval_hours = 24) {
  return R"({"format":1,"ping":{"intervalHours":)" + std::to_string(interval_hours) +
         R"(,"targets":[{"id":"br","host":"127.0.0.1","port":)" + std::to_string(port) + "}]}}";
}

// Waits up to 10 s of real time, 1000 steps of 10 ms, and gives false when that runs out. The flag
// alone is not enough: the runtime must also have no work left, or the test could go on while the
// run is still finishing.
bool wait_ping_idle(test::TestState& ts) {
  for (int i = 0; i < 1000; ++i) {
    if (!ping_running().load() && ts.runtime.running() == 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(Ping, FeedStartsAtMostOneRunAtATimeAndOneAnHour) {
  PingSetup p;
  test::OpenPort open;
  p.site.on("/api/feed", Reply::ok(feed_with_target(open.port())));
  // Refused reports keep "ultimo", so only the hourly guard holds runs back;
  // the first answer is slow, so the run is still going when the next feed comes.
  Reply slow = Reply::status_only(500);
  // A real delay, unlike the pauses on the fake clock, so it leaves time for the second feed to
  // arrive.
  slow.delay = 400ms;
  p.site.on("/api/launcher/ping", {slow, Reply::status_only(500)});

  auto feed_once = [&] { return p.ts->call("feed", R"({"lang":"en"})"); };
  ASSERT_EQ(feed_once().value().kind, zev::Reply::Kind::Ok);
  // The flag is already up when the feed call returns. The checks further down rely on this: a
  // flag that is down right after a feed means that no run was started.
  ASSERT_TRUE(ping_running().load());
  ASSERT_TRUE(p.site.wait_for_requests(2, 5s));  // the feed and the report in flight
  ASSERT_EQ(feed_once().value().kind, zev::Reply::Kind::Ok);
  ASSERT_TRUE(wait_ping_idle(*p.ts));
  EXPECT_EQ(p.reports(), 1u);
  // The run made the installation id and kept ultimo 0.
  auto estado = nlohmann::json::parse(p.read_ping_json());
  EXPECT_TRUE(is_install_id(estado["id"].get<std::string>())) << estado;
  EXPECT_EQ(estado["ultimo"], 0);
  const uint64_t ended = last_ping_run().load();
  EXPECT_EQ(ended, p.ts->clock.unix_now());

  // One second short of the hour since the last run ended, so this feed starts nothing; the next
  // one, at exactly 3600 s, does.
  p.ts->clock.advance(3599s);
  ASSERT_EQ(feed_once().value().kind, zev::Reply::Kind::Ok);
  EXPECT_FALSE(ping_running().load());
  p.ts->clock.advance(1s);
  ASSERT_EQ(feed_once().value().kind, zev::Reply::Kind::Ok);
  ASSERT_TRUE(wait_ping_idle(*p.ts));
  EXPECT_EQ(p.reports(), 2u);
  // The same id again.
  EXPECT_EQ(nlohmann::json::parse(p.read_ping_json())["id"], estado["id"]);
}

// The feed, the ping and the failure report may each be the first to need an id. If each made its
// own, the site would see several installations, so the ids in both reports must match the one in
// ping.json.
TEST(Ping, AFreshInstallationKeepsOneIdAcrossFeedReportAndPing) {
  PingSetup p;
  test::OpenPort open;
  p.site.on("/api/feed", Reply::ok(feed_with_target(open.port())));
  // The ping's report is held, so a failure report goes out while it runs.
  Reply held = Reply::status_only(200);
  held.delay = 1500ms;
  p.site.on("/api/launcher/ping", held);
  p.site.on("/api/launcher/falha", Reply::status_only(200));
  ASSERT_FALSE(fs::exists(p.ping_json()));

  ASSERT_EQ(p.ts->call("feed", R"({"lang":"en"})").value().kind, zev::Reply::Kind::Ok);
  // The feed and the ping's report: once both have arrived the ping is waiting for its held
  // answer, and the check runs alongside it.
  ASSERT_TRUE(p.site.wait_for_requests(2, 20s));
  ASSERT_EQ(p.site.count("/api/launcher/ping"), 1u);
  // The manifest cannot be fetched (nothing listens at the patch address):
  // the check sends a failure report.
  auto checked = p.ts->call("check", R"({"full":false})");
  ASSERT_TRUE(checked);
  ASSERT_EQ(checked->kind, zev::Reply::Kind::Ok);
  ASSERT_TRUE(wait_ping_idle(*p.ts));
  ASSERT_EQ(p.site.count("/api/launcher/falha"), 1u);

  const auto ping_id = nlohmann::json::parse(p.site.requests("/api/launcher/ping")[0].body)["id"];
  const auto falha_id = nlohmann::json::parse(p.site.requests("/api/launcher/falha")[0].body)["id"];
  const auto stored_id = nlohmann::json::parse(p.read_ping_json())["id"];
  EXPECT_TRUE(is_install_id(stored_id.get<std::string>())) << stored_id;
  EXPECT_EQ(ping_id, stored_id);
  EXPECT_EQ(falha_id, stored_id);
}

TEST(Ping, TheRunAFeedStartsWaitsOnThePatchersBusyFlag) {
  PingSetup p;
  test::OpenPort open;
  p.site.on("/api/feed", Reply::ok(feed_with_target(open.port())));
  p.site.on("/api/launcher/ping", Reply::status_only(200));
  // Set before the feed and not cleared, so the run finds it raised at each look. This covers the
  // activity the feed really passes to the run, where the tests above use a scripted one.
  p.ts->state->update_shared.busy.store(true);
  const auto t0 = p.ts->clock.now();
  ASSERT_EQ(p.ts->call("feed", R"({"lang":"en"})").value().kind, zev::Reply::Kind::Ok);
  ASSERT_TRUE(wait_ping_idle(*p.ts));
  // The same total as for the scripted activity: the opening pause and then 360 pauses of 10 s.
  EXPECT_EQ(p.ts->clock.now() - t0, 20s + 3600s);
  EXPECT_EQ(p.reports(), 0u);
  // The id the feed made for the run was stored at once; the run that gave
  // up wrote nothing more.
  auto estado = nlohmann::json::parse(p.read_ping_json());
  EXPECT_TRUE(is_install_id(estado["id"].get<std::string>())) << estado;
  EXPECT_EQ(estado["ultimo"], 0);
  EXPECT_EQ(last_ping_run().load(), p.ts->clock.unix_now());
}

TEST(Ping, AnAcceptedReportWaitsForTheFeedsInterval) {
  PingSetup p;
  test::OpenPort open;
  // The feed asks for 3 hours, which is less than the minimum. The wait before the next run is
  // therefore 6 hours, or 21600 s, counted from the accepted report.
  p.site.on("/api/feed", Reply::ok(feed_with_target(open.port(), 3)));  // clamped to 6 hours
  p.site.on("/api/launcher/ping", Reply::status_only(200));
  p.write_ping_json(R"({"id":")" + kId + R"(","ultimo":0})");

  ASSERT_EQ(p.ts->call("feed", R"({"lang":"en"})").value().kind, zev::Reply::Kind::Ok);
  ASSERT_TRUE(wait_ping_idle(*p.ts));
  ASSERT_EQ(p.reports(), 1u);
  const uint64_t accepted = p.ts->clock.unix_now();
  EXPECT_EQ(p.read_ping_json(), R"({"id":")" + kId + R"(","ultimo":)" + std::to_string(accepted) + "}");

  // Past the hourly guard but within six hours of the accepted report: none.
  p.ts->clock.advance(2h);
  ASSERT_EQ(p.ts->call("feed", R"({"lang":"en"})").value().kind, zev::Reply::Kind::Ok);
  EXPECT_FALSE(ping_running().load());
  // Sets the time outright, to land exactly on the accepted time plus 21600 s whatever was
  // advanced before. At that very second a run is due again.
  p.ts->clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(accepted + 6 * 3600)));
  ASSERT_EQ(p.ts->call("feed", R"({"lang":"en"})").value().kind, zev::Reply::Kind::Ok);
  ASSERT_TRUE(wait_ping_idle(*p.ts));
  EXPECT_EQ(p.reports(), 2u);
}

TEST(Ping, AnUltimoInTheFutureCountsAsNeverAndAStoredIdIsKept) {
  struct Case {
    std::string stored;
    bool keeps_id;
  };
  // The object and the array form both yield their id. One with 31 digits, one with capitals and a
  // file cut short do not, and a new id is made for each.
  const Case cases[] = {
      {R"({"id":")" + kId + R"(","ultimo":99999999999})", true},
      {R"([")" + kId + R"(",99999999999])", true},
      {R"({"id":")" + kId.substr(1) + R"(","ultimo":99999999999})", false},
      {R"({"id":"0123456789ABCDEF0123456789abcdef","ultimo":99999999999})", false},
      {R"({"id":)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    PingSetup p;
    test::OpenPort open;
    p.site.on("/api/feed", Reply::ok(feed_with_target(open.port())));
    // Refused on purpose: an accepted report would set ultimo to the present and hide whether the
    // future value had been reset to 0.
    p.site.on("/api/launcher/ping", Reply::status_only(500));
    p.write_ping_json(c.stored);
    ASSERT_EQ(p.ts->call("feed", R"({"lang":"en"})").value().kind, zev::Reply::Kind::Ok);
    ASSERT_TRUE(wait_ping_idle(*p.ts));
    ASSERT_EQ(p.reports(), 1u);
    auto estado = nlohmann::json::parse(p.read_ping_json());
    EXPECT_EQ(estado["ultimo"], 0);
    auto id = estado["id"].get<std::string>();
    EXPECT_TRUE(is_install_id(id));
    // Equal to kId only where the stored id was valid. The id sent to the site must match the
    // saved one in either case.
    EXPECT_EQ(id == kId, c.keeps_id);
    EXPECT_EQ(nlohmann::json::parse(p.site.requests("/api/launcher/ping")[0].body)["id"], id);
  }
}

TEST(Ping, HostRuleOfTargetsAndProbe) {
  struct Case {
    std::string host;
    bool valid;
  };
  // Letters in either case, digits, dots and hyphens pass, from 1 to 253 bytes. The "ç" fails
  // because its UTF-8 bytes are not ASCII, and the brackets and colons of an IPv6 literal or a
  // port fail as well.
  const Case cases[] = {{"a", true},
                        {"game-1.example.COM", true},
                        {std::string(253, 'a'), true},
                        {"", false},
                        {std::string(254, 'a'), false},
                        {"a_b", false},
                        {"a b", false},
                        {"jogo.exemplo.çom", false},
                        {"[::1]", false},
                        {"127.0.0.1", true},
                        {"a:80", false}};
  for (const auto& c : cases) EXPECT_EQ(valid_host(c.host), c.valid) << c.host;
  // The id has its own rule, 2 to 24 characters with no capitals or underscores: "b" is too short,
  // 24 z pass and 25 do not. Port 0 is refused even when the rest is valid.
  EXPECT_TRUE(valid_alvo({"br", "a", 1}));
  EXPECT_FALSE(valid_alvo({"b", "a", 1}));
  EXPECT_TRUE(valid_alvo({std::string(24, 'z'), "a", 1}));
  EXPECT_FALSE(valid_alvo({std::string(25, 'z'), "a", 1}));
  EXPECT_FALSE(valid_alvo({"BR", "a", 1}));
  EXPECT_FALSE(valid_alvo({"b_r", "a", 1}));
  EXPECT_FALSE(valid_alvo({"br", "a", 0}));
}

}  // namespace
}  // namespace zev::reports
