// The lag report: its rules in process on the fake clock, and the command
// through the driver against the loopback site.
#include "reports/lag.hpp"
#include "base/version.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "core/helpers.hpp"
#include "reports/answer.hpp"
#include "support/child_process.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/test_site.hpp"
#include "support/test_state.hpp"
#include "support/user_env.hpp"

namespace zev::reports {
namespace {

using namespace std::chrono_literals;
using test::Reply;

// Used both to script the site's replies and to look up the requests that arrived, so the two
// cannot drift apart.
constexpr const char* kLag = "/api/launcher/lag";

TEST(LagComment, KeepsLineFeedsAndPrintableCharactersOnly) {
  struct Case {
    std::string in;
    // nullopt stands for no comment at all, which is what blank input gives; it is not the same as
    // an empty string.
    std::optional<std::string> want;
  };
  // Tabs and carriage returns vanish without leaving a space, and the ends are trimmed, so a line
  // feed survives only between words. In the 500 limit case, 499 y and the z fill the limit and
  // the "!" is cut. The "b" sits in its own literal because a hex escape takes every hex digit
  // that follows, and would swallow it. A byte that is not UTF-8 becomes the replacement
  // character.
  const Case cases[] = {
      {"", std::nullopt},
      {" \t \t  ", std::nullopt},
      {"  lento\tno\rporto\n  ", "lentonoporto"},
      {"a\x7f\xc2\x85"
       "b\x01",
       "ab"},
      {"linha 1\nlinha 2", "linha 1\nlinha 2"},
      {std::string(600, 'x'), std::string(500, 'x')},
      // Dropped characters do not count toward the 500.
      {std::string(100, '\t') + std::string(499, 'y') + "\tz!", std::string(499, 'y') + "z"},
      {"\xff", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_comment(c.in), c.want) << c.in;
}

// Each field is read on its own: a value of the wrong type counts as absent and does not spoil the
// others, and a body that is no JSON object gives an empty answer instead of an exception.
TEST(LagAnswer, ReportNumbersAndMessages) {
  struct Case {
    std::string body;
    std::optional<int64_t> relato;
    std::optional<std::string> message;
    bool repetido;
  };
  // 9223372036854775808 is one more than int64_t holds, so it must give no number rather than wrap
  // to a negative one. Only a JSON true sets repetido; the string "yes" does not.
  const Case cases[] = {
      {R"({"relato":42})", 42, std::nullopt, false},
      {R"({"relato":12.5})", std::nullopt, std::nullopt, false},
      {R"({"relato":"7"})", std::nullopt, std::nullopt, false},
      {R"({"relato":9223372036854775808})", std::nullopt, std::nullopt, false},
      {R"({"relato":-3,"message":"ok","repetido":true})", -3, "ok", true},
      {R"({"message":5,"repetido":"yes"})", std::nullopt, std::nullopt, false},
      {"not json", std::nullopt, std::nullopt, false},
      {"[1,2]", std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    ReportAnswer a = parse_report_answer(c.body);
    EXPECT_EQ(a.relato, c.relato) << c.body;
    EXPECT_EQ(a.message, c.message) << c.body;
    EXPECT_EQ(a.repetido, c.repetido) << c.body;
  }
}

// Joins a loopback site with a state configured to report to it. The site is declared first
// because its address goes into the configuration, and so it is also destroyed after the state.
struct LagWorld {
  test::TestSite site;
  std::unique_ptr<test::TestState> ts;
  LagWorld() {
    Config cfg = test::test_config();
    cfg.siteUrl = site.url("/");
    ts = std::make_unique<test::TestState>(cfg);
    // The time of the last report lives outside the state, so a new state alone would inherit the
    // limit from an earlier test. It is cleared here and again in the destructor.
    last_lag_report().store(0);
  }
  ~LagWorld() { last_lag_report().store(0); }
  // Runs the coroutine on the state's runtime and blocks the test thread until it ends, so the
  // clock and the site's requests can be checked right after. An exception in the coroutine comes
  // out of get().
  Result<LagResult> send(LagRequest req = {}) {
    return asio::co_spawn(ts->runtime.executor(), send_lag_report(*ts->state, std::move(req)), asio::use_future).get();
  }
  // Counts the requests in order of arrival from 0; at() throws when fewer arrived, which fails
  // the test instead of reading past the end.
  nlohmann::json body(std::size_t i = 0) const { return nlohmann::json::parse(site.requests(kLag).at(i).body); }
};

TEST(LagReport, RateLimitCountsOnlyAcceptedReports) {
  LagWorld w;
  w.site.on(kLag, {Reply::status_only(500), Reply::ok(R"({"relato":7})"), Reply::ok(R"({"relato":8})")});
  auto failed = w.send();
  ASSERT_FALSE(failed);
  // The detail is the status, a space, then the site's message; with no message the space remains.
  EXPECT_EQ(failed.error().detail, "HTTP 500 ");
  auto ok = w.send();  // a failed report can be repeated at once
  ASSERT_TRUE(ok) << ok.error().detail;
  EXPECT_EQ(ok->relato, 7);

  // One second short of the 120 s limit, so the error's detail is "1", the seconds left. After one
  // more second, exactly 120 s, the report is let through.
  w.ts->clock.advance(119s);
  auto early = w.send();
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), AppError::make("lag-wait", "1"));
  w.ts->clock.advance(1s);
  EXPECT_TRUE(w.send());
  // The 500, the 7 and the 8: the early attempt was refused before anything reached the site.
  EXPECT_EQ(w.site.requests(kLag).size(), 3u);
}

TEST(LagReport, ErrorAnswersCarryTheStatusAndTheMessage) {
  LagWorld w;
  // The 429 does not start the limit, so the second report goes out without moving the clock. Its
  // 12.5 is no integer: the report still counts as accepted, only without a number.
  w.site.on(kLag, {Reply::status_only(429, R"({"message":"devagar"})"), Reply::ok(R"({"relato":12.5})")});
  auto limited = w.send();
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error(), AppError::make("network", "HTTP 429 devagar"));
  auto odd = w.send();
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->relato, std::nullopt);
}

TEST(LagReport, BodyKeysInOrderAndThePingFields) {
  LagWorld w;
  w.site.on(kLag, Reply::ok(R"({"relato":1})"));
  std::filesystem::create_directories(w.ts->dir.path() / "log");
  // The final line feed is trimmed on the way, so the body is expected to carry "fps 60".
  test::write_file(w.ts->dir.path() / "log" / "desempenho.log", "fps 60\n");

  // No target: nothing measured.
  LagRequest none;
  none.conta = "heroi";
  none.comentario = "  travou\t";
  auto r = w.send(none);
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_TRUE(r->temLog);
  // ordered_json keeps the keys as they stand in the text; plain json would sort them and hide a
  // change of order.
  nlohmann::ordered_json body = nlohmann::ordered_json::parse(w.site.requests(kLag).at(0).body);
  std::vector<std::string> keys;
  for (auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "conta", "versao", "jogoAberto", "pingMin", "pingMax", "pingFalhas",
                                            "comentario", "sistema", "processos", "logAtual", "logAnterior"}));
  EXPECT_EQ(body["conta"], "heroi");
  EXPECT_EQ(body["versao"], std::string(zev::kVersion));
  EXPECT_EQ(body["comentario"], "travou");
  EXPECT_TRUE(body["pingMin"].is_null() && body["pingMax"].is_null() && body["pingFalhas"].is_null());
  EXPECT_EQ(body["logAtual"], "fps 60");
  EXPECT_TRUE(body["logAnterior"].is_null());
  ASSERT_TRUE(body["sistema"].is_string());
  // sistema and processos are strings that themselves hold JSON, so each needs a second parse.
  EXPECT_TRUE(nlohmann::json::parse(body["sistema"].get<std::string>()).contains("cpuUso"));
  ASSERT_TRUE(body["processos"].is_string());
  EXPECT_TRUE(nlohmann::json::parse(body["processos"].get<std::string>()).is_array());

  // A target that does not resolve: six failures.
  w.ts->clock.advance(200s);
  LagRequest unresolved;
  unresolved.target = LagTarget{"vps.example", 7000};
  unresolved.lookup = [](const std::string&, uint16_t) -> std::expected<net::Endpoints, std::string> {
    return std::unexpected(std::string("no such host"));
  };
  ASSERT_TRUE(w.send(unresolved));
  auto b2 = w.body(1);
  EXPECT_TRUE(b2["pingMin"].is_null() && b2["pingMax"].is_null());
  // Six failures with null times differ from the case without a target, where the failure count is
  // null too.
  EXPECT_EQ(b2["pingFalhas"], 6);
  EXPECT_TRUE(b2["comentario"].is_null());

  // A listening loopback port: six samples.
  w.ts->clock.advance(200s);
  test::OpenPort open;
  LagRequest live;
  live.target = LagTarget{"127.0.0.1", open.port()};
  ASSERT_TRUE(w.send(live));
  auto b3 = w.body(2);
  // Only the type is checked here, so the test does not depend on how long a connect takes.
  EXPECT_TRUE(b3["pingMin"].is_number_unsigned()) << b3;
  EXPECT_TRUE(b3["pingMax"].is_number_unsigned()) << b3;
  EXPECT_EQ(b3["pingFalhas"], 0);
}

// Without a conta the key is left out altogether, rather than sent as null.
nlohmann::json lag_args(std::optional<std::string> conta, const std::string& comentario) {
  nlohmann::json a{{"comentario", comentario}};
  if (conta) a["conta"] = *conta;
  return a;
}

// Both commands go to a single driver run, because the limit is held in memory and the second must
// meet the time the first one left.
TEST(LagCommand, ThroughTheDriverWithTheRateLimitAndTheAccountRule) {
  test::TestSite site;
  // The second reply should stay unused; it is there so that a broken limit shows as an accepted
  // report 78.
  site.on(kLag, {Reply::ok(R"({"relato":77})"), Reply::ok(R"({"relato":78})")});
  test::TempDir root, user, game;
  // The machine's processes are read as they are, and other tests start
  // fake clients named as the game: a game of our own runs throughout, so
  // the answer is fixed. (No game running is checked on a /proc of our own.)
  std::filesystem::copy_file("/bin/sleep", game.path() / "Game.exe");
  test::ChildProcess running({(game.path() / "Game.exe").string(), "120"});
  auto env = test::private_user_env(user.path());
  env.push_back("ZEV_GAME_DIR=" + root.path().string());
  env.push_back("ZEV_SITE_URL=" + site.url("/"));
  auto r = test::run_driver(
      {"relatar_lag", lag_args(" ab ", "muito lag\tagora").dump(), "relatar_lag", lag_args("a b", "de novo").dump()},
      env);
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = r.out_lines();
  ASSERT_EQ(lines.size(), 2u) << r.out;
  // In this order.
  EXPECT_EQ(nlohmann::ordered_json::parse(lines[0]),
            nlohmann::ordered_json::parse(R"({"ok":{"relato":77,"temLog":false,"jogoAberto":true}})"));
  auto second = nlohmann::json::parse(lines[1]);
  ASSERT_TRUE(second.contains("err")) << second;
  EXPECT_EQ(second["err"]["code"], "lag-wait");
  // The driver runs on the real clock, so the seconds left depend on how long the first report
  // took; the range leaves 20 s for a slow machine.
  int left = std::stoi(second["err"]["detail"].get<std::string>());
  EXPECT_GE(left, 100);
  EXPECT_LE(left, 120);

  ASSERT_EQ(site.requests(kLag).size(), 1u);
  auto body = nlohmann::ordered_json::parse(site.requests(kLag)[0].body);
  std::vector<std::string> body_keys;
  for (auto& [k, v] : body.items()) body_keys.push_back(k);
  EXPECT_EQ(body_keys,
            (std::vector<std::string>{"id", "conta", "versao", "jogoAberto", "pingMin", "pingMax", "pingFalhas",
                                      "comentario", "sistema", "processos", "logAtual", "logAnterior"}));
  // The spaces around the login are trimmed, and the tab in the comment is dropped without a space
  // in its place.
  EXPECT_EQ(body["conta"], "ab");
  EXPECT_EQ(body["comentario"], "muito lagagora");
  EXPECT_EQ(body["id"].get<std::string>().size(), 32u);
  EXPECT_EQ(body["jogoAberto"], true);
}

TEST(LagCommand, AnInvalidLoginFallsBackToThePrincipalAccount) {
  test::TestSite site;
  site.on(kLag, Reply::ok("{}"));
  test::TempDir root, user;
  auto env = test::private_user_env(user.path());
  env.push_back("ZEV_GAME_DIR=" + root.path().string());
  env.push_back("ZEV_SITE_URL=" + site.url("/"));
  // With no account saved, the principal login is null.
  auto r = test::run_driver({"relatar_lag", lag_args(std::string(33, 'a'), "x").dump()}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(site.requests(kLag).size(), 1u);
  EXPECT_TRUE(nlohmann::json::parse(site.requests(kLag)[0].body)["conta"].is_null());
}

// The performance logs are the game's files: a link there, to any file the
// player can read, is as good as no log.
TEST(LagCommand, LinkedPerformanceLogsAreNotSent) {
  test::TestSite site;
  site.on(kLag, Reply::ok(R"({"relato":5})"));
  test::TempDir root, user, outside;
  test::write_file(outside.path() / "segredo.txt", "segredo do jogador\n");
  std::filesystem::create_directories(root.path() / "log");
  // Both places are covered: the current log in the game's log directory and the previous one in
  // the launcher's own directory.
  std::filesystem::create_symlink(outside.path() / "segredo.txt", root.path() / "log" / "desempenho.log");
  std::filesystem::create_directories(launcher_dir(root.path()));
  std::filesystem::create_symlink(outside.path() / "segredo.txt",
                                  launcher_dir(root.path()) / "desempenho-anterior.log");
  auto env = test::private_user_env(user.path());
  env.push_back("ZEV_GAME_DIR=" + root.path().string());
  env.push_back("ZEV_SITE_URL=" + site.url("/"));
  auto r = test::run_driver({"relatar_lag", lag_args(std::nullopt, "x").dump()}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  auto answer = nlohmann::json::parse(r.out_lines().at(0));
  EXPECT_EQ(answer["ok"]["temLog"], false) << answer;
  ASSERT_EQ(site.requests(kLag).size(), 1u);
  auto body = nlohmann::json::parse(site.requests(kLag)[0].body);
  EXPECT_TRUE(body["logAtual"].is_null());
  EXPECT_TRUE(body["logAnterior"].is_null());
  // Searches the raw body, so the linked text would be found in whatever field it ended up in.
  EXPECT_EQ(site.requests(kLag)[0].body.find("segredo"), std::string::npos);
}

// The report goes to the configured site: a redirect to another site (here
// another port of the loopback) is the answer, and that site gets nothing.
TEST(LagCommand, ARedirectToAnotherSiteIsTheAnswer) {
  test::TestSite site, other;
  // The other site would accept the report, so a followed redirect would show up as relato 9 and
  // not as an error.
  other.on(kLag, Reply::ok(R"({"relato":9})"));
  // A 307 asks the client to repeat the same method and body, so following it would hand the whole
  // report to the other site.
  Reply moved = Reply::status_only(307);
  moved.headers = {{"Location", other.url(kLag)}};
  site.on(kLag, moved);
  test::TempDir root, user;
  auto env = test::private_user_env(user.path());
  env.push_back("ZEV_GAME_DIR=" + root.path().string());
  env.push_back("ZEV_SITE_URL=" + site.url("/"));
  auto r = test::run_driver({"relatar_lag", lag_args(std::nullopt, "x").dump()}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out_lines().at(0)),
            nlohmann::json::parse(R"({"err":{"code":"network","detail":"HTTP 307 "}})"));
  EXPECT_EQ(site.count(kLag), 1u);
  EXPECT_EQ(other.count(kLag), 0u);
}

}  // namespace
}  // namespace zev::reports
