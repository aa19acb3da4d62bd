/*
 * Checks the path from a command name and raw argument text to a single answer. The name list is
 * compared with the page's own source, and each name is then called on a real state to see that
 * something handles it. The argument reader is tested by itself for each kind of value and for the
 * wording of its refusals. The last test covers the responder, which must answer once whatever its
 * holder does.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "support/test_state.hpp"

namespace zev {
namespace {

using test::TestState;

// The names the page's api module calls, read from its source: the first
// quoted snake_case argument of each call in its `Api` table.
std::set<std::string> page_command_names() {
  // If the source cannot be opened, the text stays empty, the table is not found and the result is
  // an empty set; the caller asserts against that, since an empty set would otherwise hide every
  // missing command.
  std::ifstream in(std::filesystem::path(ZEV_SOURCE_DIR) / "web/src/bridge/api.ts");
  std::stringstream text;
  text << in.rdbuf();
  std::string src = text.str();
  std::set<std::string> names;
  auto table = src.find("export const Api");
  if (table == std::string::npos) return names;
  // Matches an opening parenthesis, optional white space or line breaks, then a single-quoted name
  // of lower-case letters and underscores: `('open_url'` gives `open_url`. A name with a digit or
  // in double quotes would not be found.
  static const std::regex call(R"(\(\s*'([a-z][a-z_]*)')");
  for (auto it = std::sregex_iterator(src.begin() + static_cast<std::ptrdiff_t>(table), src.end(), call);
       it != std::sregex_iterator(); ++it)
    names.insert((*it)[1].str());
  return names;
}

TEST(Dispatcher, ServesExactlyTheCommandsThePageCalls) {
  std::set<std::string> page = page_command_names();
  ASSERT_FALSE(page.empty()) << "no command found in web/src/bridge/api.ts";
  std::set<std::string> served;
  for (std::string_view n : command_names()) EXPECT_TRUE(served.insert(std::string(n)).second) << "twice: " << n;
  for (const std::string& n : page) EXPECT_TRUE(served.contains(n)) << "the page calls " << n << ", nothing serves it";
  // Served for the driver and the web service's tools; the page measures
  // nothing on demand.
  const std::set<std::string> not_from_page = {"probe"};
  // The two sides must differ, so a served name is either called by the page or listed as an
  // exception, not both. `probe` passes as false against true; once the page called it, true
  // against true would fail until the exception is removed.
  for (const std::string& n : served)
    EXPECT_NE(page.contains(n), not_from_page.contains(n)) << n << ": served, and the page calls it or not as expected";
}

TEST(Dispatcher, EveryNameReachesItsBodyThroughTheRealState) {
  TestState t;
  // Arguments that are not an object: a command that takes any is refused
  // before its body runs, one that takes none runs; both are handled.
  for (std::string_view name : command_names()) {
    SCOPED_TRACE(std::string(name));
    // Only the presence of a reply is checked; a refusal counts as handled.
    EXPECT_TRUE(t.call(std::string(name), "[]").has_value()) << "unhandled";
  }
  // Names match exactly: no folding of case, no trimming, no prefixes.
  for (const char* name : {"Info", "info ", " info", "INFO", "inf", "nope", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(t.call(name, "{}"));
  }
  auto r = t.call("info", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Reply::Kind::Ok);
}

TEST(Dispatcher, ArgumentKinds) {
  // `p` and `c` hold the largest values of u16 and u64, so both limits are shown to be included.
  Args a("cmd", R"({"t":"x","b":true,"l":["a","b"],"p":65535,"c":18446744073709551615,"n":null,
                   "i":5,"f":1.5,"neg":-1,"big":70000,"mixed":["a",1]})");
  EXPECT_EQ(a.text("t").value(), "x");
  EXPECT_TRUE(a.boolean("b").value());
  EXPECT_EQ(a.texts("l").value().size(), 2u);
  EXPECT_EQ(a.port("p").value(), 65535);
  EXPECT_EQ(a.count("c").value(), UINT64_MAX);
  // The outer result succeeds and holds an empty optional, for a null and for an absent key alike;
  // `text` refuses an absent key instead.
  EXPECT_FALSE(a.text_or_null("n").value());
  EXPECT_FALSE(a.text_or_null("absent").value());
  EXPECT_EQ(a.text_or_null("t").value(), "x");

  struct Refused {
    std::expected<int, std::string> got;
    const char* fragment;
  };
  // Drops the value and keeps the error, so that results of different types fit in one table.
  auto as_int = [](auto r) -> std::expected<int, std::string> {
    if (!r) return std::unexpected(r.error());
    return 0;
  };
  Refused cases[] = {
      {as_int(a.text("absent")), "invalid args `absent` for command `cmd`: command cmd missing required key absent"},
      {as_int(a.text("i")), "invalid args `i` for command `cmd`: invalid type: integer `5`, expected a string"},
      {as_int(a.boolean("t")), "invalid type: string \"x\", expected a boolean"},
      {as_int(a.port("big")), "invalid value: integer `70000`, expected u16"},
      {as_int(a.count("neg")), "invalid value: integer `-1`, expected u64"},
      {as_int(a.count("f")), "invalid type: floating point `1.5`, expected u64"},
      {as_int(a.texts("mixed")), "invalid type: integer `1`, expected a string"},
      {as_int(a.text_or_null("i")), "invalid type: integer `5`, expected a string"},
      {as_int(a.boolean("absent")), "missing required key absent"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got) << c.fragment;
    EXPECT_NE(c.got.error().find(c.fragment), std::string::npos) << c.got.error();
  }
}

TEST(Dispatcher, RecordArgumentsInBothForms) {
  Args obj("set", R"({"v":{"exe":"a","args":["x"]}})");
  // The array form goes by position: `exe` first, then `args`.
  Args arr("set", R"({"v":["a",["x"]]})");
  Args dup("set", R"({"v":{"exe":"a","exe":"b"}})");
  Args miss("set", R"({"v":{"args":[]}})");
  EXPECT_EQ(obj.record("v", parse_gamecfg).value(), (GameCfg{"a", {"x"}}));
  EXPECT_EQ(arr.record("v", parse_gamecfg).value(), (GameCfg{"a", {"x"}}));
  auto twice = dup.record("v", parse_gamecfg);
  ASSERT_FALSE(twice);
  // A repeated field must be reported rather than letting the last value win, so the check has to
  // see the raw text before duplicates are merged.
  EXPECT_NE(twice.error().find("duplicate field `exe`"), std::string::npos) << twice.error();
  auto missing = miss.record("v", parse_gamecfg);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing field `exe`"), std::string::npos) << missing.error();
}

TEST(Dispatcher, ArgumentsThatAreNotAnObjectRefuseTheFirstKey) {
  for (const char* raw : {"", "[1]", "\"url\"", "{\"url\":", "\xFF"}) {
    // Building the reader from bad text does not fail; the error appears at the first key read and
    // names that key.
    Args a("open_url", raw);
    auto r = a.text("url");
    ASSERT_FALSE(r) << raw;
    EXPECT_NE(r.error().find("`url`"), std::string::npos);
  }
  TestState t;
  auto r = t.call("open_url", "not json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Reply::Kind::Refused);
  EXPECT_TRUE(t.opener.opened.empty());
}

TEST(Dispatcher, EveryCallIsAnsweredOnce) {
  int answers = 0;
  {
    // The inner block ends the responder's life before the count is read, so an extra answer from
    // its destructor would be counted too.
    Responder r([&](Reply) { ++answers; });
    r.ok("1");
    r.err(AppError::make("io", "x"));
    r.refuse("y");
  }
  EXPECT_EQ(answers, 1);
  std::optional<Reply> dropped;
  {
    // Nobody answers here, so the refusal comes from the destructor; the page's call is not left
    // waiting.
    Responder r([&](Reply x) { dropped = x; });
  }
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->kind, Reply::Kind::Refused);
}

}  // namespace
}  // namespace zev
