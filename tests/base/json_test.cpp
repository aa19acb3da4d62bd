#include "base/json.hpp"

#include <gtest/gtest.h>

#include "core/config.hpp"

namespace zev {
namespace {

std::string gamecfg_error(std::string_view text) {
  auto r = json::parse<GameCfg>(text, parse_gamecfg);
  return r ? std::string("ok") : r.error();
}

TEST(StrictReader, GameCfgForms) {
  struct Case {
    const char* json;
    const char* error_prefix;  // nullptr: reads
    const char* exe;
    std::size_t args;
  } cases[] = {
      {R"({"exe":"a.exe","args":["x","y"]})", nullptr, "a.exe", 2},
      {R"(  {"exe":"a.exe"})", nullptr, "a.exe", 0},
      {R"(["a.exe"])", nullptr, "a.exe", 0},
      {R"(["a.exe",["-x"]])", nullptr, "a.exe", 1},
      {R"({"exe":"a","x":{"deep":[1,{"y":null}]},"z":[true]})", nullptr, "a", 0},
      {R"({"args":[]})", "missing field `exe`", "", 0},
      {R"({"exe":"a","exe":"b"})", "duplicate field `exe`", "", 0},
      {R"([])", "invalid length 0, expected struct GameCfg with 2 elements", "", 0},
      {R"(["a",[],1])", "trailing characters", "", 0},
      {R"({"exe":5})", "invalid type: integer `5`, expected a string", "", 0},
      {R"({"exe":"a","args":"x"})", "invalid type: string \"x\", expected a sequence", "", 0},
      {R"("x")", "invalid type: string \"x\", expected struct GameCfg", "", 0},
      {R"({"exe":"a"} x)", "trailing characters", "", 0},
      {R"({"EXE":"a"})", "missing field `exe`", "", 0},
      {R"({"exe":"a",})", "trailing comma", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = json::parse<GameCfg>(c.json, parse_gamecfg);
    if (!c.error_prefix) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->exe, c.exe);
      EXPECT_EQ(r->args.size(), c.args);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << r.error();
    }
  }
}

TEST(StrictReader, ErrorsCarryPosition) {
  EXPECT_EQ(gamecfg_error("{\n  \"exe\": 1\n}"), "invalid type: integer `1`, expected a string at line 2 column 9");
}

TEST(StrictReader, NumbersAreNotConverted) {
  struct Case {
    const char* json;
    const char* expect;  // value as text or error prefix
  } cases[] = {
      {"7", "7"},
      {"7.0", "invalid type: floating point `7.0`, expected u16"},
      {"7e0", "invalid type: floating point `7e0`, expected u16"},
      {"-1", "invalid value: integer `-1`, expected u16"},
      {"65535", "65535"},
      {"65536", "invalid value: integer `65536`, expected u16"},
      {"\"7\"", "invalid type: string \"7\", expected u16"},
      {"true", "invalid type: boolean `true`, expected u16"},
      {"null", "invalid type: null, expected u16"},
      {"18446744073709551616", "invalid type: floating point `18446744073709551616`, expected u16"},
      {"01", "invalid number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = json::parse<uint16_t>(c.json, [](json::Reader& x) { return x.read_u16(); });
    std::string got = r ? std::to_string(*r) : r.error();
    EXPECT_EQ(got.rfind(c.expect, 0), 0u) << got;
  }
  auto i = json::parse<int64_t>("-9223372036854775808", [](json::Reader& x) { return x.read_i64(); });
  ASSERT_TRUE(i);
  EXPECT_EQ(*i, INT64_MIN);
  auto u = json::parse<uint64_t>("18446744073709551615", [](json::Reader& x) { return x.read_u64(); });
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, UINT64_MAX);
  auto f = json::parse<double>("7", [](json::Reader& x) { return x.read_f64(); });
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, 7.0);
}

TEST(StrictReader, Strings) {
  auto s = json::parse<std::string>(R"("a\u00e9\ud83d\ude00\n\"\/")", [](json::Reader& x) { return x.read_string(); });
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, "a\xC3\xA9\xF0\x9F\x98\x80\n\"/");
  const char* bad[] = {"\"\\ud800\"", "\"\\udc00\"", "\"a\x01\"", "\"\xFF\"", "\"abc", "\"\\x\""};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    EXPECT_FALSE(json::parse<std::string>(b, [](json::Reader& x) { return x.read_string(); }));
  }
}

TEST(StrictReader, DeepNestingIsRefusedNotCrashed) {
  std::string deep(100000, '[');
  auto r = json::parse<int>("{\"x\":" + deep + "}", [](json::Reader& x) {
    x.skip_value();
    return 0;
  });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos);
}

TEST(Writer, CompactAndPretty) {
  json::Writer c;
  c.begin_object().field("a", 1).key("b").begin_array().value("x").value(true).end_array().key("c");
  c.begin_object().end_object().field("d", 0.5).field("e", 2.0).key("f").null().end_object();
  EXPECT_EQ(c.str(), R"({"a":1,"b":["x",true],"c":{},"d":0.5,"e":2.0,"f":null})");

  json::Writer p(true);
  p.begin_object().field("a", 1).key("b").begin_array().value("x").end_array().key("c");
  p.begin_array().end_array().end_object();
  EXPECT_EQ(p.str(), "{\n  \"a\": 1,\n  \"b\": [\n    \"x\"\n  ],\n  \"c\": []\n}");
}

TEST(Writer, Escapes) {
  EXPECT_EQ(json::quote("a\"\\\n\t\x01\x7f\xC3\xA9"), "\"a\\\"\\\\\\n\\t\\u0001\x7f\xC3\xA9\"");
  EXPECT_EQ(json::quote("\xFFx"), "\"\xEF\xBF\xBDx\"");
}

}  // namespace
}  // namespace zev
