#include "reports/falha.hpp"
#include "base/version.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/text.hpp"
#include "reports/ping.hpp"
#include "support/test_state.hpp"

namespace zev::reports {
namespace {

TEST(FailureRecord, JsonFormAndReadBack) {
  Relato r{"0123456789abcdef0123456789abcdef",
           std::string(zev::kVersion),
           "tempo",
           "x",
           std::nullopt,
           10,
           20,
           2,
           false,
           std::nullopt,
           1700000000};
  std::string j = falha_to_json(r);
  EXPECT_EQ(
      j, R"({"id":"0123456789abcdef0123456789abcdef","versao":")" + std::string(zev::kVersion) +
             R"(","motivo":"tempo","detalhe":"x",)"
             R"("http":null,"recebidos":10,"ms":20,"tentativas":2,"instalado":false,"seq":null,"quando":1700000000})");
  auto back = json::parse<Relato>(j, parse_relato);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);
  r.http = 503;
  r.seq = 7;
  EXPECT_EQ(*json::parse<Relato>(falha_to_json(r), parse_relato), r);
  EXPECT_FALSE(json::parse<Relato>(j + " x", parse_relato));
  EXPECT_FALSE(json::parse<Relato>(R"({"id":"a"})", parse_relato));
}

TEST(FailureRecord, LimitsAndCleaning) {
  std::string detail;
  for (int i = 0; i < 200; ++i) detail += "a\n\t\xC3\xA9\xC2\x85";
  AppError e = AppError::make("network", detail);
  FalhaInfo info{std::nullopt, 100ull << 20, 5'000'000, 0};
  Relato r = build_relato(e, info, true, "id", 5);
  EXPECT_EQ(r.motivo, "outro");
  EXPECT_EQ(text::char_count(r.detalhe), 300u);
  EXPECT_EQ(r.detalhe.find_first_of("\n\t"), std::string::npos);
  EXPECT_EQ(r.detalhe.find("\xC2\x85"), std::string::npos);
  EXPECT_EQ(r.recebidos, 64ull << 20);
  EXPECT_EQ(r.ms, 3'600'000u);
  EXPECT_EQ(r.tentativas, 1u);
  info.tentativas = 9;
  e.reason = "dns";
  EXPECT_EQ(build_relato(e, info, false, "id", 5).tentativas, 5u);
  EXPECT_EQ(build_relato(e, info, false, "id", 5).motivo, "dns");
}

TEST(FailureRecord, RepeatWithin600SecondsIsSuppressed) {
  FalhaRepeat g;
  EXPECT_TRUE(g.admit("tempo", 1000));
  EXPECT_FALSE(g.admit("tempo", 1599));
  EXPECT_TRUE(g.admit("tempo", 1600));
  EXPECT_TRUE(g.admit("dns", 1601));
  EXPECT_TRUE(g.admit("tempo", 1602));  // another reason in between resets the test
  EXPECT_TRUE(g.admit("tempo", 10));    // a clock that went back is not "within"
}

TEST(InstallId, MadeOnceKeptAndRepaired) {
  test::TestState t;
  auto path = ping_json_path(t.dir.path());
  auto id = install_id(*t.state);
  ASSERT_TRUE(id);
  EXPECT_TRUE(is_install_id(*id));
  EXPECT_EQ(test::read_file(path), R"({"id":")" + *id + R"(","ultimo":0})");
  EXPECT_EQ(install_id(*t.state), id);

  for (const char* bad :
       {R"({"id":"0123456789ABCDEF0123456789abcdef","ultimo":77})", R"(["0123456789abcdef0123456789abcde",77])"}) {
    test::write_file(path, bad);
    auto fresh = install_id(*t.state);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, id);
    EXPECT_EQ(test::read_file(path), R"({"id":")" + *fresh + R"(","ultimo":77})");
  }
  test::write_file(path, "{broken");
  auto again = install_id(*t.state);
  ASSERT_TRUE(again);
  EXPECT_EQ(test::read_file(path), R"({"id":")" + *again + R"(","ultimo":0})");
}

TEST(InstallId, ConcurrentCallersShareOneId) {
  test::TestState t;
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (auto& slot : ids) threads.emplace_back([&] { slot = install_id(*t.state).value_or("failed"); });
  for (auto& th : threads) th.join();
  ASSERT_EQ(ids[0].size(), 32u) << ids[0];
  EXPECT_EQ(ids[0].find_first_not_of("0123456789abcdef"), std::string::npos) << ids[0];
  for (const auto& x : ids) EXPECT_EQ(x, ids[0]);
}

}  // namespace
}  // namespace zev::reports
