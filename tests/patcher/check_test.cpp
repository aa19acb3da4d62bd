// The check's time rules and failure reports in process, on the fake clock,
// against the loopback site.
#include "patcher/check.hpp"
#include "base/version.hpp"

#include "app/commands_patcher.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/helpers.hpp"
#include "patcher/busy_guard.hpp"
#include "reports/falha.hpp"
#include "support/patch_tree.hpp"
#include "support/signing.hpp"
#include "support/test_site.hpp"
#include "support/test_state.hpp"

namespace zev::patcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Reply;
using test::TestSite;
using test::TestState;

// Has to agree with the "/live/" that site_config puts in patchUrl, or the check would ask for a
// path the site has no reply for.
constexpr const char* kManifest = "/live/manifest.zev";
constexpr const char* kFalha = "/api/launcher/falha";

// Points both addresses at the loopback site and trusts the public half of the key that World's
// tree signs with, so a published manifest passes the signature check.
Config site_config(const TestSite& site) {
  Config c = test::test_config();
  c.patchUrl = site.url("/live/");
  c.siteUrl = site.base();
  c.publicKey = test::build_test_key().public_base64();
  return c;
}

// The order of the members matters: t is built from the running site's address, so site has to be
// declared, and so constructed, before it.
struct World {
  TestSite site;
  TestState t{site_config(site)};
  test::PatchTree tree{test::build_test_key()};

  World() {
    tree.seq = 3;
    tree.add("a.bin", "alpha");
  }
  // Signs and serves the tree as it stands at this moment. A later change to the tree reaches the
  // site only after another call.
  void publish() { site.on(kManifest, Reply::ok(tree.manifest_zev())); }

  // Runs the bare check and blocks until it ends. A failure record comes back in the outcome for
  // the test to inspect; posting it belongs to the command below.
  Result<CheckOutcome> run(bool full = false) {
    return asio::co_spawn(t.runtime.executor(), run_check(t.app, t.state->patcher(), full), asio::use_future).get();
  }
  Result<std::string> command() {
    auto r = asio::co_spawn(t.runtime.executor(), commands::check(*t.state, t.app, false), asio::use_future).get();
    // A resend goes on after the command has answered. Waiting for the runtime to go idle lets a
    // test count requests and look at the pending file without a race.
    EXPECT_TRUE(t.runtime.wait_idle(std::chrono::seconds(20)));
    if (!r) return std::unexpected(r.error());
    return check_result_to_json(*r);
  }
  fs::path pending() const { return reports::falha_pendente_path(t.dir.path()); }
  // Makes the launcher folder first, because a fresh World has none until a check runs.
  void write_state(const std::string& json_text) {
    fs::create_directories(launcher_dir(t.dir.path()));
    test::write_file(launcher_dir(t.dir.path()) / "state.json", json_text);
  }
};

// Everything but quando is fixed, so two samples differ in their JSON text exactly when their
// times differ.
reports::Relato sample_relato(uint64_t quando) {
  reports::Relato r;
  r.id = "0123456789abcdef0123456789abcdef";
  r.versao = std::string(zev::kVersion);
  r.motivo = "tempo";
  r.detalhe = "stored";
  r.quando = quando;
  return r;
}

// The give-up decision is a plain function of the error, the attempt number and the elapsed time,
// so it is tested without a site or a clock.
TEST(ManifestDownload, GiveUpRules) {
  using std::chrono::seconds;
  auto net = [](std::optional<std::string> reason, std::optional<uint16_t> http) {
    AppError e = AppError::make("network", "x");
    e.reason = std::move(reason);
    e.http = http;
    return e;
  };
  struct Case {
    AppError e;
    uint32_t attempt;
    seconds elapsed;
    bool give_up;
  };
  // An oversized manifest or a 404 ends the download at the first attempt. 408, 429 and 503 are
  // tried again, and the third 503 is the last. For "tempo" the elapsed time decides: 294 seconds
  // still allow another attempt, 295 do not, while "conexao" at 400 seconds goes on.
  const Case cases[] = {
      {AppError::make("format", "manifesto grande demais"), 1, seconds(0), true},
      {net("http", 404), 1, seconds(0), true},
      {net("http", 408), 1, seconds(0), false},
      {net("http", 429), 2, seconds(0), false},
      {net("http", 503), 2, seconds(0), false},
      {net("http", 503), 3, seconds(0), true},
      {net("tempo", std::nullopt), 1, seconds(294), false},
      {net("tempo", std::nullopt), 1, seconds(295), true},
      {net("conexao", std::nullopt), 1, seconds(400), false},
      {net(std::nullopt, std::nullopt), 2, seconds(0), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(manifest_give_up(c.e, c.attempt, c.elapsed), c.give_up)
        << c.e.code << " " << c.e.reason.value_or("-") << " " << c.attempt << " " << c.elapsed.count();
}

TEST(ManifestDownload, AttemptsWaitTwoThenFiveSecondsOnTheClock) {
  struct Case {
    std::vector<int> statuses;
    std::size_t attempts;
    uint16_t last;
    uint64_t ms;
  };
  // Two waits make 2000 + 5000 = 7000 ms for three attempts. A 403 after a 500 stops at the second
  // attempt, so just the first wait of 2000 ms counts. The single 503 is served for all three
  // attempts.
  const Case cases[] = {
      {{503}, 3, 503, 7000},
      {{429, 408, 500}, 3, 500, 7000},
      {{404}, 1, 404, 0},
      {{500, 403}, 2, 403, 2000},
  };
  for (const auto& c : cases) {
    World w;
    // The failure record takes its seq from this installed state, hence the 2 expected below; no
    // manifest was read that could give another.
    w.write_state(R"({"version":"1.0","seq":2,"installed":false})");
    std::vector<Reply> replies;
    for (int s : c.statuses) replies.push_back(Reply::status_only(s));
    w.site.on(kManifest, replies);
    auto start = w.t.clock.now();
    auto out = w.run();
    // A download that fails is still a successful check: the outcome has a value, with state
    // "offline" and the error inside it.
    ASSERT_TRUE(out);
    EXPECT_EQ(w.site.count(kManifest), c.attempts);
    EXPECT_EQ(out->result.state, "offline");
    ASSERT_TRUE(out->result.error);
    EXPECT_EQ(out->result.error->http, c.last);
    ASSERT_TRUE(out->falha);
    EXPECT_EQ(out->falha->tentativas, c.attempts);
    EXPECT_EQ(out->falha->ms, c.ms);
    EXPECT_EQ(out->falha->seq, 2u);
    // Exact equality holds because the waits move the fake clock and the requests themselves do
    // not.
    EXPECT_EQ(w.t.clock.now() - start, std::chrono::milliseconds(c.ms));
  }
}

TEST(ManifestDownload, SixtyFourMebibytesIsTheLimit) {
  // One byte separates the two runs. At the cap the body is accepted and fails later on its
  // signature, which fails the check as a whole. One byte more is a "format" error carried inside
  // an answer, with no failure record. Neither is requested twice.
  for (uint64_t extra : {0, 1}) {
    World w;
    w.site.on(kManifest, Reply::bytes(kManifestCap + extra));
    auto out = w.run();
    EXPECT_EQ(w.site.count(kManifest), 1u);
    if (extra == 0) {
      // Read whole, then refused by the signature check.
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().code, "signature");
    } else {
      ASSERT_TRUE(out);
      EXPECT_EQ(out->result.error, AppError::make("format", "manifesto grande demais"));
      EXPECT_FALSE(out->falha);
    }
  }
}

// Plants a plan, then runs a check twice: first while the busy guard is held, then with it free.
// The refused run must not touch the plan; the second drops it even though its download ends in a
// 404.
TEST(CheckRun, BusyLeavesThePlanAndAnyCheckEmptiesIt) {
  World w;
  w.site.on(kManifest, Reply::status_only(404));
  auto plan = std::make_shared<UpdatePlan>();
  w.t.state->update_shared.plan.try_lock_and([&](auto& v) { v = plan; });
  {
    // The guard lives until the end of this block, which is what lets the later run take it.
    auto guard = acquire_busy_guard(w.t.state->update_shared);
    ASSERT_TRUE(guard);
    auto out = w.run();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), AppError::make("busy", "já existe uma verificação ou atualização em andamento"));
    // The refusal comes before anything is sent to the site.
    EXPECT_EQ(w.site.count(kManifest), 0u);
  }
  std::shared_ptr<UpdatePlan> seen;
  w.t.state->update_shared.plan.try_lock_and([&](auto& v) { seen = v; });
  EXPECT_EQ(seen, plan);

  auto out = w.run();
  ASSERT_TRUE(out);
  // The check gives the busy flag back when its download fails too, otherwise no later check could
  // start.
  EXPECT_FALSE(w.t.state->update_shared.busy.load());
  w.t.state->update_shared.plan.try_lock_and([&](auto& v) { seen = v; });
  EXPECT_FALSE(seen);
}

// The first check of a fresh installation makes the launcher folder, which
// holds the account store: only its owner may enter it.
TEST(CheckRun, TheLauncherFolderItMakesIsPrivate) {
  World w;
  auto dir = launcher_dir(w.t.dir.path());
  // With a folder already there, the permissions read below would not be the check's own doing.
  ASSERT_FALSE(fs::exists(dir));
  w.publish();
  ASSERT_TRUE(w.run());
  // The mask leaves the read, write and execute bits of owner, group and others, so the comparison
  // demands exactly 0700 and ignores special bits.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

// The first check stores the manifest's game section in update_shared. A later manifest without
// one does not clear it, so the effective configuration still names the same program.
TEST(CheckRun, GameSectionStaysForTheRun) {
  World w;
  w.tree.game = GameCfg{"bin/New.exe", {"-x"}};
  w.publish();
  ASSERT_TRUE(w.run());
  EXPECT_EQ(effective_game_cfg(w.t.state->config, w.t.state->update_shared).exe, "bin/New.exe");
  w.tree.game.reset();
  w.tree.seq = 4;
  w.publish();
  ASSERT_TRUE(w.run());
  EXPECT_EQ(effective_game_cfg(w.t.state->config, w.t.state->update_shared).exe, "bin/New.exe");
}

// The 404 gives up at once, so the checks spend no clock time and the steps add up exactly: 599
// seconds is silent, 599 + 1 = 600 reports again. The silent failure at 599 does not restart the
// period, or the one at 600 would be silent as well.
TEST(FailureRecord, SameReasonIsReportedOnceIn600Seconds) {
  World w;
  w.site.on(kManifest, Reply::status_only(404));
  w.site.on(kFalha, Reply::status_only(200));
  ASSERT_TRUE(w.command());
  EXPECT_EQ(w.site.count(kFalha), 1u);
  w.t.clock.advance(std::chrono::seconds(599));
  ASSERT_TRUE(w.command());
  EXPECT_EQ(w.site.count(kFalha), 1u);
  w.t.clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(w.command());
  ASSERT_EQ(w.site.count(kFalha), 2u);
  auto body = json::parse(w.site.requests(kFalha).back().body);
  EXPECT_EQ(body["quando"], w.t.clock.unix_now());
  EXPECT_EQ(body["tentativas"], 1);
  EXPECT_EQ(body["ms"], 0);
  // A rollback or another error makes no record.
  w.write_state(R"({"version":"9","seq":99,"installed":true})");
  // Goes past the 600 seconds, so that the silence after the rollback cannot come from the repeat
  // rule.
  w.t.clock.advance(std::chrono::seconds(700));
  w.publish();
  auto r = w.command();
  ASSERT_TRUE(r);
  EXPECT_NE(r->find("\"rollback\""), std::string::npos);
  EXPECT_EQ(w.site.count(kFalha), 2u);
}

// A 2xx settles the record, and so do 400, 404 and 422, where sending the same text again would
// not help. Timeouts, rate limits, server errors and a redirect keep it on disk for a later check.
TEST(FailureRecord, DeliveryVerdicts) {
  struct Case {
    int status;
    bool kept;
  };
  const Case cases[] = {{200, false}, {204, false}, {400, false}, {404, false}, {422, false},
                        {408, true},  {429, true},  {500, true},  {503, true},  {302, true}};
  for (const auto& c : cases) {
    World w;
    w.site.on(kFalha, Reply::status_only(c.status));
    auto rel = sample_relato(w.t.clock.unix_now());
    asio::co_spawn(w.t.runtime.executor(), reports::send_failure_report(*w.t.state, rel), asio::use_future).get();
    EXPECT_EQ(fs::exists(w.pending()), c.kept) << c.status;
    if (c.kept) {
      // The pending file holds the record's JSON as is, which lets a resend post the file's text
      // unchanged.
      EXPECT_EQ(test::read_file(w.pending()), reports::falha_to_json(rel));
    }
  }
  // No service at all: kept.
  test::ClosedPort closed;
  Config cfg = test::test_config();
  cfg.siteUrl = closed.url("/");
  TestState t(cfg);
  asio::co_spawn(t.runtime.executor(), reports::send_failure_report(*t.state, sample_relato(1)), asio::use_future)
      .get();
  EXPECT_TRUE(fs::exists(reports::falha_pendente_path(t.dir.path())));
}

TEST(PendingRecord, ResentOnlyAfterAGoodCheckAndWithinThirtyDays) {
  struct Case {
    const char* name;
    int64_t age;  // seconds before now; < 0: the file is not JSON
    bool preset_resending;
    bool posted;
    bool file_left;
  };
  // 30 days are 30 × 86,400 = 2,592,000 seconds, and that age is still sent. One second more, or
  // text that does not parse, removes the file without a request. While another resend is marked
  // as running, the file stays untouched.
  const Case cases[] = {
      {"exactly 30 days", 2'592'000, false, true, false},
      {"a second older", 2'592'001, false, false, false},
      {"invalid", -1, false, false, false},
      {"resend already running", 10, true, false, true},
  };
  for (const auto& c : cases) {
    World w;
    w.publish();
    w.site.on(kFalha, Reply::status_only(200));
    fs::create_directories(w.pending().parent_path());
    std::string text = c.age < 0 ? "{\"id\":" : reports::falha_to_json(sample_relato(w.t.clock.unix_now() - c.age));
    test::write_file(w.pending(), text);
    // This flag belongs to no World, so it outlives each case. It is set here and cleared at the
    // end of the loop body so that no case or later test inherits it.
    reports::falha_resending().store(c.preset_resending);
    auto r = w.command();
    ASSERT_TRUE(r) << c.name;
    EXPECT_NE(r->find("\"install\""), std::string::npos) << c.name;
    EXPECT_EQ(w.site.count(kFalha), c.posted ? 1u : 0u) << c.name;
    if (c.posted) {
      EXPECT_EQ(w.site.requests(kFalha)[0].body, text);
    }
    EXPECT_EQ(fs::exists(w.pending()), c.file_left) << c.name;
    EXPECT_EQ(reports::falha_resending().load(), c.preset_resending) << c.name;
    reports::falha_resending().store(false);
  }
}

// The stored seq 99 is above the published 3, so the check reads a valid manifest but answers with
// a rollback. That does not count as a good check, and the pending record waits.
TEST(PendingRecord, OfflineAnswersDoNotResend) {
  World w;
  w.publish();
  w.write_state(R"({"version":"9","seq":99,"installed":true})");
  fs::create_directories(w.pending().parent_path());
  std::string text = reports::falha_to_json(sample_relato(w.t.clock.unix_now()));
  test::write_file(w.pending(), text);
  ASSERT_TRUE(w.command());
  EXPECT_EQ(w.site.count(kFalha), 0u);
  EXPECT_EQ(test::read_file(w.pending()), text);
}

TEST(PendingRecord, AResendThatSucceedsKeepsANewerRecord) {
  World w;
  w.publish();
  Reply slow = Reply::status_only(200);
  // Holds the resend's answer back long enough for the test to replace the pending file while the
  // request is in flight.
  slow.delay = std::chrono::milliseconds(400);
  w.site.on(kFalha, slow);
  fs::create_directories(w.pending().parent_path());
  test::write_file(w.pending(), reports::falha_to_json(sample_relato(w.t.clock.unix_now())));
  // World::command is avoided here because it waits for the runtime to go idle, by which time the
  // resend would be over.
  auto r = asio::co_spawn(w.t.runtime.executor(), commands::check(*w.t.state, w.t.app, false), asio::use_future).get();
  ASSERT_TRUE(r);
  ASSERT_TRUE(w.site.wait_for_requests(2, std::chrono::seconds(10)));  // manifest, then the resend
  std::string newer = reports::falha_to_json(sample_relato(w.t.clock.unix_now() + 5));
  test::write_file(w.pending(), newer);
  ASSERT_TRUE(w.t.runtime.wait_idle(std::chrono::seconds(20)));
  EXPECT_EQ(w.site.count(kFalha), 1u);
  // The resend removes the file only if it still holds the text that was sent. The 5 seconds added
  // to quando make the new text different.
  EXPECT_EQ(test::read_file(w.pending()), newer);
  EXPECT_FALSE(reports::falha_resending().load());
}

TEST(PendingRecord, AResendThatFailsKeepsTheFileAndClearsTheGuard) {
  World w;
  w.site.on(kFalha, Reply::status_only(500));
  fs::create_directories(w.pending().parent_path());
  std::string text = reports::falha_to_json(sample_relato(5));
  test::write_file(w.pending(), text);
  // Called directly, the resend finds the flag already set, as it does when a check has started
  // it, and has to clear it even when the delivery fails.
  reports::falha_resending().store(true);
  asio::co_spawn(w.t.runtime.executor(),
                 reports::resend_failure_report(*w.t.state, sample_relato(5), w.pending(), text), asio::use_future)
      .get();
  EXPECT_EQ(test::read_file(w.pending()), text);
  EXPECT_FALSE(reports::falha_resending().load());
}

// The files double holds the first four hashing jobs at their open, so the
// `cancel` command surely lands while they run.
TEST(CheckRun, CancelDuringHashingStopsTheCheck) {
  World w;
  // Drops the constructor's "a.bin", so the manifest lists just the ten files that also lie on
  // disk with matching sizes and have to be hashed.
  w.tree.files.clear();
  for (int i = 0; i < 10; ++i) {
    std::string p = "file" + std::to_string(i);
    std::string bytes(1000 + i, 'x');
    w.tree.add(p, bytes);
    test::write_file(w.t.dir.path() / p, bytes);
  }
  w.publish();
  std::mutex mu;
  std::condition_variable cv;
  int waiting = 0;
  bool release = false;
  // Each open is counted, then blocks until release is set. Both variables are guarded by mu,
  // since the hook runs on the hashing threads.
  w.t.files.on_open = [&](const fs::path&) {
    std::unique_lock l(mu);
    ++waiting;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  };
  auto answer = asio::co_spawn(w.t.runtime.executor(), commands::check(*w.t.state, w.t.app, false), asio::use_future);
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(20), [&] { return waiting == 4; }));
  }
  // The command must answer while the four jobs are still blocked; release comes after it, so the
  // jobs resume with the cancellation already in place.
  auto cancelled = w.t.call("cancel", "{}");
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->body, "null");
  {
    std::lock_guard l(mu);
    release = true;
  }
  cv.notify_all();
  auto r = answer.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::make("cancelled", "cancelado"));
  // Still four of ten: the files not yet started are skipped, and an interrupted check leaves no
  // hash cache behind.
  EXPECT_EQ(w.t.files.opened().size(), 4u);
  EXPECT_FALSE(fs::exists(launcher_dir(w.t.dir.path()) / "cache.json"));
}

}  // namespace
}  // namespace zev::patcher
