/*
 * Checks the addresses the launcher builds, the time-out each sender gives its request, and how
 * reply codes are judged. For the time-outs, a table names a sender, the path it should call and a
 * canned reply. Each row gets its own loopback site and application state, runs its sender to the
 * end, and compares the recorded requests with the endpoint's constant. Some values live for the
 * whole process, so they are reset before and after each row.
 */
#include "core/endpoints.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "core/crypto.hpp"
#include "patcher/check.hpp"
#include "reports/crash.hpp"
#include "reports/crash_send.hpp"
#include "reports/falha.hpp"
#include "reports/feed.hpp"
#include "reports/lag.hpp"
#include "reports/ping.hpp"
#include "support/request_log.hpp"
#include "support/temp_dir.hpp"
#include "support/test_site.hpp"
#include "support/test_state.hpp"

namespace zev {
namespace {

TEST(Endpoints, Addresses) {
  EXPECT_EQ(endpoints::manifest("https://p.example/live/", 1700000000),
            "https://p.example/live/manifest.zev?t=1700000000");
  EXPECT_EQ(endpoints::manifest("https://p.example/live/", 0), "https://p.example/live/manifest.zev?t=0");
  // The first two characters are made to differ from the rest, because an object's path repeats
  // them as a folder (objects/3f/3f...) while a block's path does not.
  std::string h(64, 'a');
  h.replace(0, 2, "3f");
  EXPECT_EQ(endpoints::block("https://p.example/live/", h), "https://p.example/live/objects/blocos/" + h);
  EXPECT_EQ(endpoints::object("https://p.example/live/", h), "https://p.example/live/objects/3f/" + h);
  EXPECT_EQ(endpoints::feed("https://s.example/api/launcher", "pt-BR"), "https://s.example/api/launcher?lang=pt-BR");
  // The feed's address is used as it stands.
  EXPECT_EQ(endpoints::feed("https://s.example/api/launcher/", "en"), "https://s.example/api/launcher/?lang=en");
  // Every trailing "/" of the site's address goes before a path.
  EXPECT_EQ(endpoints::ping("https://s.example"), "https://s.example/api/launcher/ping");
  EXPECT_EQ(endpoints::lag("https://s.example/"), "https://s.example/api/launcher/lag");
  EXPECT_EQ(endpoints::crash("https://s.example///"), "https://s.example/api/launcher/crash");
  EXPECT_EQ(endpoints::falha("http://127.0.0.1:9"), "http://127.0.0.1:9/api/launcher/falha");
  // A site address of "/" alone is stripped to nothing, which leaves just the path.
  EXPECT_EQ(endpoints::site("/", "/x"), "/x");
}

// Each sender run once against the loopback site, its clients recording the
// requests they are handed: the time-out a request carries shows nowhere on
// the wire.
struct SenderWorld {
  test::TestSite site;
  std::unique_ptr<test::TestState> ts;
  test::RequestLog log;

  // Order matters: old process values are cleared before a state exists, the configuration is
  // pointed at the site before the state is made from it, and the log can watch the state only
  // once it is there.
  SenderWorld() {
    reset_process_values();
    Config cfg = test::test_config();
    cfg.patchUrl = site.url("/live/");
    cfg.feedUrl = site.url("/api/feed");
    cfg.siteUrl = site.base();
    ts = std::make_unique<test::TestState>(cfg);
    log.watch(*ts->state);
  }
  // The body of a destructor runs before the members go, so background work is waited for while
  // the site and the state still exist. Resetting after that wait keeps a late task from writing
  // the values again.
  ~SenderWorld() {
    EXPECT_TRUE(ts->runtime.wait_idle(std::chrono::seconds(20)));
    reset_process_values();
  }
  // These outlive a SenderWorld. Left alone, a running flag or the time of the last report would
  // carry over from one row to the next.
  static void reset_process_values() {
    reports::vps_target().set(std::nullopt);
    reports::ping_running().store(false);
    reports::last_ping_run().store(0);
    reports::last_lag_report().store(0);
  }
  // Blocks until the task is done, so the senders below may pass their own locals by reference.
  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(ts->runtime.executor(), std::move(task), asio::use_future).get();
  }
};

// Tells the senders that no update is in progress.
class Idle final : public reports::UpdateActivity {
 public:
  bool running() const override { return false; }
};

TEST(Endpoints, EachSenderHandsItsRequestTheTimeOutOfItsEndpoint) {
  using std::chrono::milliseconds;
  using test::Reply;
  // The path serves twice: it is where the site answers and what the log is searched for. The
  // reply has to be one the sender can finish on, not necessarily a success.
  struct Case {
    const char* sender;
    const char* path;
    Reply reply;
    milliseconds timeout;
    std::function<void(SenderWorld&)> send;
  };
  // Results are thrown away, since the request is what counts. The manifest row even answers 404:
  // the check gets no manifest, but its request has been recorded by then.
  const Case cases[] = {
      {"manifest", "/live/manifest.zev", Reply::status_only(404), endpoints::manifest_timeout,
       [](SenderWorld& w) { (void)w.run(patcher::run_check(w.ts->app, w.ts->state->patcher(), false)); }},
      {"feed", "/api/feed", Reply::ok(R"({"format":1})"), endpoints::feed_timeout,
       [](SenderWorld& w) {
         Idle idle;
         (void)w.run(reports::feed(*w.ts->state, idle, "pt-BR"));
       }},
      {"ping", "/api/launcher/ping", Reply::status_only(200), endpoints::ping_timeout,
       [](SenderWorld& w) {
         Idle idle;
         // The task is called directly here, so the row sets the running flag itself.
         reports::ping_running().store(true);
         reports::PingRun run{{}, std::string(32, 'a'), 0, reports::ping_json_path(w.ts->state->root)};
         w.run(reports::ping_task(*w.ts->state, idle, run));
       }},
      {"lag report", "/api/launcher/lag", Reply::ok(R"({"relato":1})"), endpoints::lag_timeout,
       [](SenderWorld& w) { (void)w.run(reports::send_lag_report(*w.ts->state, {})); }},
      {"crash report", "/api/launcher/crash", Reply::ok(R"({"relato":1})"), endpoints::crash_timeout,
       [](SenderWorld& w) {
         const std::string crash = "a crash";
         // Stored before sending, so that there is a report to send. Its folder is named after the
         // SHA-256 of the text.
         test::write_file(reports::crash_store(w.ts->state->root) / crypto::sha256_hex(crash) / "crash.txt", crash);
         (void)w.run(reports::send_crash_reports(*w.ts->state, {true, [] { return std::optional<std::string>(); }}));
       }},
      {"failure report", "/api/launcher/falha", Reply::status_only(204), endpoints::falha_timeout,
       [](SenderWorld& w) {
         reports::Relato r;
         r.id = std::string(32, 'a');
         r.motivo = "tempo";
         (void)w.run(reports::post_failure_report(*w.ts->state, r));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sender);
    SenderWorld w;
    // The reply must be in place before the sender runs.
    w.site.on(c.path, c.reply);
    c.send(w);
    // The site saw the request, so the one recorded is the one that went out.
    EXPECT_GE(w.site.count(c.path), 1u);
    auto sent = w.log.requests(c.path);
    // Without this, an empty list would skip the loop below and the row would pass with nothing
    // compared.
    ASSERT_FALSE(sent.empty());
    for (const auto& r : sent) EXPECT_EQ(r.timeout, c.timeout) << r.url;
  }
}

TEST(Endpoints, WhatCountsAsAnAnswer) {
  // Tests both sides of each limit: success is 200 to 299, failure 400 to 599. A code such as 300
  // or 399 is neither.
  EXPECT_TRUE(endpoints::is_2xx(200));
  EXPECT_TRUE(endpoints::is_2xx(299));
  EXPECT_FALSE(endpoints::is_2xx(300));
  EXPECT_FALSE(endpoints::is_failure_status(399));
  EXPECT_TRUE(endpoints::is_failure_status(400));
  EXPECT_TRUE(endpoints::is_failure_status(599));
  EXPECT_FALSE(endpoints::is_failure_status(600));
  using V = endpoints::CrashVerdict;
  // A refusal is about the report itself (400, 413), while 404 and 500 put it off until later.
  EXPECT_EQ(endpoints::crash_verdict(201), V::accepted);
  EXPECT_EQ(endpoints::crash_verdict(400), V::refused);
  EXPECT_EQ(endpoints::crash_verdict(413), V::refused);
  EXPECT_EQ(endpoints::crash_verdict(404), V::later);
  EXPECT_EQ(endpoints::crash_verdict(500), V::later);
  // Judged differently from a crash report: 404 settles a failure report, though it only postpones
  // a crash. 408, 429, 500 and a redirect leave it open.
  EXPECT_TRUE(endpoints::falha_done(204));
  EXPECT_TRUE(endpoints::falha_done(404));
  EXPECT_FALSE(endpoints::falha_done(408));
  EXPECT_FALSE(endpoints::falha_done(429));
  EXPECT_FALSE(endpoints::falha_done(500));
  EXPECT_FALSE(endpoints::falha_done(302));
}

}  // namespace
}  // namespace zev
