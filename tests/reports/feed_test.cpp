// The news feed against the loopback site: documents per language, the
// saved copy answered as stale, the size cap, and what a fresh document
// gives the launcher (the lag target, the ping targets and interval).
#include "reports/feed.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/helpers.hpp"
#include "reports/ping.hpp"
#include "support/test_site.hpp"
#include "support/test_state.hpp"

namespace zev::reports {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;

void reset_process_values() {
  vps_target().set(std::nullopt);
  ping_running().store(false);
  last_ping_run().store(0);
}

struct FeedSite {
  test::TestSite site;
  std::unique_ptr<test::TestState> ts;

  FeedSite() {
    reset_process_values();
    Config cfg = test::test_config();
    cfg.feedUrl = site.url("/api/feed");
    cfg.siteUrl = site.url("/");
    ts = std::make_unique<test::TestState>(cfg);
  }
  fs::path copy(std::string_view code) const { return feed_copy_path(ts->state->root, code); }
  // The command's answer: {"ok":...} or {"err":...}.
  nlohmann::json call(const std::string& lang) {
    auto r = ts->call("feed", nlohmann::json{{"lang", lang}}.dump());
    EXPECT_TRUE(r);
    if (!r) return {};
    if (r->kind == zev::Reply::Kind::Ok) return {{"ok", nlohmann::json::parse(r->body)}};
    if (r->kind == zev::Reply::Kind::Err) return {{"err", nlohmann::json::parse(r->body)}};
    return {{"refused", r->body}};
  }
};

TEST(Feed, GoodDocumentPerLanguageIsAnsweredAndSavedSorted) {
  struct Case {
    std::string lang, code;
  };
  const Case cases[] = {{"pt-BR", "pt-BR"}, {"pt-PT", "pt-PT"}, {"en", "en"},  {"es", "es"},
                        {"pt", "pt-BR"},    {"EN", "pt-BR"},    {"", "pt-BR"}, {"en ", "pt-BR"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    FeedSite f;
    f.site.on("/api/feed", Reply::ok(R"({"z":1,"format":7,"news":[{"t":"olá"}],"z":2})"));
    auto a = f.call(c.lang);
    ASSERT_TRUE(a.contains("ok")) << a;
    EXPECT_EQ(a["ok"].dump(), R"({"data":{"format":7,"news":[{"t":"olá"}],"z":2},"stale":false})");
    auto seen = f.site.requests("/api/feed");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].query, "lang=" + c.code);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(test::read_file(f.copy(c.code)), R"({"format":7,"news":[{"t":"olá"}],"z":2})");
    for (auto other : {"pt-BR", "pt-PT", "en", "es"})
      if (other != c.code) {
        EXPECT_FALSE(fs::exists(f.copy(other))) << other;
      }
  }
}

TEST(Feed, FailuresAreAnsweredFromTheSavedCopyElseAsErrors) {
  struct Case {
    std::string name;
    Reply reply;
    std::string code, detail, reason;
    std::optional<int> http;
  };
  std::vector<Case> cases = {
      {"404", Reply::status_only(404, R"({"format":1})"), "network", "", "http", 404},
      {"500", Reply::status_only(500), "network", "", "http", 500},
      {"400", Reply::status_only(400), "network", "", "http", 400},
      {"600", Reply::status_only(600, R"({"format":1})"), "network", "", "http", 600},
      {"not json", Reply::ok("<html>"), "format", "expected value at line 1", "", std::nullopt},
      {"format -1", Reply::ok(R"({"format":-1})"), "format", "resposta do site em formato inesperado", "",
       std::nullopt},
      {"format 1.5", Reply::ok(R"({"format":1.5})"), "format", "resposta do site em formato inesperado", "",
       std::nullopt},
      {"format text", Reply::ok(R"({"format":"1"})"), "format", "resposta do site em formato inesperado", "",
       std::nullopt},
      {"no format", Reply::ok(R"({"news":[]})"), "format", "resposta do site em formato inesperado", "", std::nullopt},
      {"array", Reply::ok(R"([1])"), "format", "resposta do site em formato inesperado", "", std::nullopt},
      {"cut",
       [] {
         Reply r = Reply::ok(R"({"format":1,"news":"long"})");
         r.close_after = 5;
         return r;
       }(),
       "network", "", "interrompido", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool with_copy : {false, true}) {
      SCOPED_TRACE(with_copy ? "with a saved copy" : "without a saved copy");
      FeedSite f;
      f.site.on("/api/feed", c.reply);
      if (with_copy) {
        fs::create_directories(f.copy("en").parent_path());
        test::write_file(f.copy("en"), R"({"format":3,"saved":true})");
      }
      auto a = f.call("en");
      if (with_copy) {
        ASSERT_TRUE(a.contains("ok")) << a;
        EXPECT_EQ(a["ok"].dump(), R"({"data":{"format":3,"saved":true},"stale":true})");
        EXPECT_EQ(test::read_file(f.copy("en")), R"({"format":3,"saved":true})");
        continue;
      }
      ASSERT_TRUE(a.contains("err")) << a;
      const auto& e = a["err"];
      EXPECT_EQ(e["code"], c.code);
      if (!c.detail.empty()) {
        EXPECT_TRUE(e["detail"].get<std::string>().starts_with(c.detail)) << e;
      }
      if (c.reason.empty()) {
        EXPECT_FALSE(e.contains("reason")) << e;
      } else {
        EXPECT_EQ(e.value("reason", ""), c.reason) << e;
      }
      if (c.http) {
        EXPECT_EQ(e.value("http", 0), *c.http) << e;
      } else {
        EXPECT_FALSE(e.contains("http")) << e;
      }
      EXPECT_FALSE(fs::exists(f.copy("en")));
    }
  }
}

TEST(Feed, NoSiteAndNoSavedCopyIsTheNetworkErrorAndAnySavedJsonIsAnsweredStale) {
  test::ClosedPort closed;
  reset_process_values();
  Config cfg = test::test_config();
  cfg.feedUrl = closed.url("/feed");
  test::TestState ts(cfg);
  auto copy = feed_copy_path(ts.state->root, "pt-BR");

  auto r = ts.call("feed", R"({"lang":"pt-BR"})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->kind, zev::Reply::Kind::Err) << r->body;
  auto e = nlohmann::json::parse(r->body);
  EXPECT_EQ(e["code"], "network");
  EXPECT_EQ(e["reason"], "conexao");

  // A saved copy is answered as it parses, object or not, with "format" or not.
  struct Saved {
    std::string text, data;
  };
  const Saved saved[] = {{R"({"b":1,"a":[true]})", R"({"a":[true],"b":1})"}, {"[1,2]", "[1,2]"}, {"\"x\"", "\"x\""}};
  fs::create_directories(copy.parent_path());
  for (const auto& s : saved) {
    test::write_file(copy, s.text);
    r = ts.call("feed", R"({"lang":"xx"})");
    ASSERT_EQ(r->kind, zev::Reply::Kind::Ok) << r->body;
    EXPECT_EQ(r->body, R"({"data":)" + s.data + R"(,"stale":true})");
  }
  // A damaged copy is not answered: the failure is.
  for (std::string damaged : {std::string(R"({"format":1,"news":[)"), std::string(),
                              std::string("{\"format\":1}\0", 13), std::string("\xff")}) {
    test::write_file(copy, damaged);
    r = ts.call("feed", R"({"lang":"pt-BR"})");
    ASSERT_EQ(r->kind, zev::Reply::Kind::Err) << r->body;
    EXPECT_EQ(nlohmann::json::parse(r->body)["reason"], "conexao");
  }
}

TEST(Feed, AFailedSaveStillAnswersTheFreshDocumentAndKeepsTheOlderCopy) {
  FeedSite f;
  f.site.on("/api/feed", {Reply::ok(R"({"format":2})"), Reply::status_only(502)});
  fs::create_directories(f.copy("pt-PT").parent_path());
  test::write_file(f.copy("pt-PT"), R"({"format":1})");
  f.ts->files.fail_name(test::FileOp::WriteAtomic, "feed-pt-PT.json", ENOSPC);
  auto a = f.call("pt-PT");
  ASSERT_TRUE(a.contains("ok")) << a;
  EXPECT_EQ(a["ok"].dump(), R"({"data":{"format":2},"stale":false})");
  EXPECT_EQ(test::read_file(f.copy("pt-PT")), R"({"format":1})");
  a = f.call("pt-PT");
  EXPECT_EQ(a["ok"].dump(), R"({"data":{"format":1},"stale":true})");
}

std::string document_of_size(std::size_t n) {
  std::string head = R"({"format":1,"pad":")", tail = R"("})";
  return head + std::string(n - head.size() - tail.size(), 'x') + tail;
}

TEST(Feed, BodiesPastFourMebibytesAreRefusedWithoutReadingOn) {
  {
    FeedSite f;
    f.site.on("/api/feed", Reply::ok(document_of_size(max_feed_bytes)));
    auto a = f.call("es");
    ASSERT_TRUE(a.contains("ok")) << a.dump().substr(0, 300);
    EXPECT_EQ(a["ok"]["stale"], false);
    EXPECT_EQ(fs::file_size(f.copy("es")), max_feed_bytes);
  }
  {
    FeedSite f;
    f.site.on("/api/feed", Reply::ok(document_of_size(max_feed_bytes + 1)));
    auto a = f.call("es");
    ASSERT_TRUE(a.contains("err")) << a.dump().substr(0, 300);
    EXPECT_EQ(a["err"]["code"], "format");
    EXPECT_EQ(a["err"]["detail"], "resposta do site grande demais");
    EXPECT_FALSE(fs::exists(f.copy("es")));
  }
  {
    // A body far past the cap: the launcher leaves at the first byte too
    // many, so the site gets to send little more than the cap and what the
    // connection buffers hold before it sees the connection close.
    FeedSite f;
    const uint64_t offered = 256ull << 20;
    f.site.on("/api/feed", Reply::bytes(offered));
    fs::create_directories(f.copy("es").parent_path());
    test::write_file(f.copy("es"), R"({"format":2})");
    auto a = f.call("es");
    ASSERT_TRUE(a.contains("ok")) << a;
    EXPECT_EQ(a["ok"].dump(), R"({"data":{"format":2},"stale":true})");
    ASSERT_TRUE(f.site.wait_for_answers(1, 20s));
    auto seen = f.site.requests("/api/feed");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_GT(seen[0].body_sent, max_feed_bytes);
    EXPECT_LT(seen[0].body_sent, max_feed_bytes + (32ull << 20)) << seen[0].body_sent;
  }
}

json::Document doc(const std::string& text) {
  auto v = json::parse_document(text);
  EXPECT_TRUE(v) << v.error();
  return v ? std::move(*v) : json::Document{};
}

TEST(Feed, TargetsAreReadWholeOrNotAtAll) {
  struct Case {
    std::string name, targets;
    std::vector<std::string> read;    // ids read
    std::vector<std::string> pinged;  // ids of the ping targets
  };
  const Case cases[] = {
      {"objects and arrays",
       R"([{"id":"vps","host":"a.example","port":7000,"x":1},["br-1","10.0.0.1",1]])",
       {"vps", "br-1"},
       {"vps", "br-1"}},
      {"one port past 16 bits empties all",
       R"([{"id":"vps","host":"a","port":7000},{"id":"b","host":"b","port":70000}])",
       {},
       {}},
      {"a missing key empties all", R"([{"id":"vps","host":"a","port":1},{"id":"bb","port":2}])", {}, {}},
      {"a wrong type empties all", R"([{"id":"vps","host":"a","port":"1"}])", {}, {}},
      {"a short array empties all", R"([["vps","a"]])", {}, {}},
      {"a long array empties all", R"([["vps","a",1,2]])", {}, {}},
      {"a fractional port empties all", R"([["vps","a",1.0]])", {}, {}},
      {"not a list", R"({"id":"vps"})", {}, {}},
      {"invalid ones are only skipped",
       R"([["Vps","a",1],["ok","a_b",1],["zero","a",0],["x","a",1],["é-id","a",1],["long-host","a)" +
           std::string(253, 'h') + R"(",1],["good","a.b-c",65535]])",
       {"Vps", "ok", "zero", "x", "é-id", "long-host", "good"},
       {"good"}},
      {"a host of 253 bytes is valid", R"([["max","a)" + std::string(252, 'h') + R"(",1]])", {"max"}, {"max"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = doc(R"({"format":1,"ping":{"targets":)" + c.targets + "}}");
    auto alvos = read_alvos(d);
    std::vector<std::string> ids, pinged;
    for (const auto& a : alvos) ids.push_back(a.id);
    for (const auto& a : ping_targets(alvos)) pinged.push_back(a.id);
    EXPECT_EQ(ids, c.read);
    EXPECT_EQ(pinged, c.pinged);
  }
  EXPECT_TRUE(read_alvos(doc(R"({"format":1})")).empty());
  EXPECT_TRUE(read_alvos(doc(R"({"format":1,"ping":[]})")).empty());

  // At most the first twelve valid targets are pinged.
  std::string many = "[";
  for (int i = 0; i < 14; ++i) many += std::string(i ? "," : "") + R"(["t)" + std::to_string(i) + R"(","h",1])";
  auto alvos = read_alvos(doc(R"({"format":1,"ping":{"targets":)" + many + "]}}"));
  ASSERT_EQ(alvos.size(), 14u);
  auto pinged = ping_targets(alvos);
  ASSERT_EQ(pinged.size(), 12u);
  EXPECT_EQ(pinged.back().id, "t11");
}

TEST(Feed, IntervalHoursAreClampedOrDefaulted) {
  struct Case {
    std::string value;
    uint64_t hours;
  };
  const Case cases[] = {{"0", 6},     {"3", 6},   {"6", 6},     {"12", 12},     {"168", 168}, {"1000", 168},
                        {"12.5", 24}, {"-3", 24}, {"12.0", 24}, {"\"12\"", 24}, {"null", 24}};
  for (const auto& c : cases)
    EXPECT_EQ(ping_interval_seconds(doc(R"({"ping":{"intervalHours":)" + c.value + "}}")), c.hours * 3600) << c.value;
  EXPECT_EQ(ping_interval_seconds(doc(R"({"ping":{}})")), 24u * 3600);
  EXPECT_EQ(ping_interval_seconds(doc(R"({})")), 24u * 3600);
}

TEST(Feed, PingIsDueAfterTheIntervalAndTheHourlyGuard) {
  const uint64_t now = 1'800'000'000, day = 24 * 3600;
  struct Case {
    uint64_t ultimo, last_run;
    bool due;
  };
  const Case cases[] = {
      {0, 0, true},
      {now - day, 0, true},
      {now - day + 1, 0, false},
      {now - day, now - 3600, true},
      {now - day, now - 3599, false},
      {now - 2 * day, now, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ping_schedule_due(now, c.ultimo, day, c.last_run), c.due) << c.ultimo << " " << c.last_run;
}

// Waits for a ping run that a feed started to end.
bool wait_ping_idle(test::TestState& ts) {
  for (int i = 0; i < 1000; ++i) {
    if (!ping_running().load() && ts.runtime.running() == 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(Feed, AFreshDocumentSetsTheLagTargetAndAStaleOneDoesNot) {
  FeedSite f;
  test::ClosedPort closed;
  const std::string port = std::to_string(closed.port());
  f.site.on("/api/launcher/ping", Reply::status_only(200));
  // An invalid "vps" first, twelve valid targets, then the valid "vps" in
  // 14th place: it becomes the lag target but is not pinged.
  std::string targets = R"([["vps","bad_host",1])";
  for (int i = 0; i < 12; ++i) targets += R"(,["t)" + std::to_string(i) + R"(","127.0.0.1",)" + port + "]";
  targets += R"(,["vps","127.0.0.1",)" + port + R"(],["vps","other",2]])";
  f.site.on("/api/feed", Reply::ok(R"({"format":1,"ping":{"targets":)" + targets + "}}"));
  ASSERT_TRUE(f.call("en").contains("ok"));
  EXPECT_EQ(vps_target().get(), (LagTarget{"127.0.0.1", closed.port()}));
  ASSERT_TRUE(wait_ping_idle(*f.ts));
  auto reports = f.site.requests("/api/launcher/ping");
  ASSERT_EQ(reports.size(), 1u);
  auto body = nlohmann::json::parse(reports[0].body);
  ASSERT_EQ(body["medidas"].size(), 12u);
  std::vector<std::string> ids;
  for (const auto& m : body["medidas"]) {
    ids.push_back(m["alvo"].get<std::string>());
    EXPECT_TRUE(m["ms"].is_null());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10", "t11"}));

  // A fresh document without a "vps" keeps the target; a stale one changes
  // nothing and starts no run.
  f.site.on("/api/feed", {Reply::ok(R"({"format":1,"ping":{"targets":[["br","x",1],["bad","y",70000]]}})"),
                          Reply::status_only(503)});
  ASSERT_TRUE(f.call("en").contains("ok"));
  EXPECT_EQ(vps_target().get(), (LagTarget{"127.0.0.1", closed.port()}));
  last_ping_run().store(0);
  fs::remove(ping_json_path(f.ts->state->root));
  auto stale = f.call("en");
  ASSERT_TRUE(stale.contains("ok")) << stale;
  EXPECT_EQ(stale["ok"]["stale"], true);
  EXPECT_EQ(vps_target().get(), (LagTarget{"127.0.0.1", closed.port()}));
  EXPECT_FALSE(ping_running().load());
  EXPECT_TRUE(f.ts->runtime.wait_idle(5s));
  EXPECT_EQ(f.site.count("/api/launcher/ping"), 1u);
  EXPECT_FALSE(fs::exists(ping_json_path(f.ts->state->root)));
}

}  // namespace
}  // namespace zev::reports
