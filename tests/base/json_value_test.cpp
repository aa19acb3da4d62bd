#include "base/json_value.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace zev::json {
namespace {

TEST(JsonValue, CompactFormSortsKeysKeepsLastRepeatAndNumberKinds) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"a":1,"a":{"x":[1,2]}})", R"({"a":{"x":[1,2]}})"},
      // Byte order: upper case before lower case, multi-byte UTF-8 last.
      {R"({"é":0,"b":0,"B":0,"_":0})", R"({"B":0,"_":0,"b":0,"é":0})"},
      {R"([18446744073709551615,-9223372036854775808,-0,1.5,1e2,2.50])",
       R"([18446744073709551615,-9223372036854775808,0,1.5,100.0,2.5])"},
      // Past 64 bits an integer is a floating number.
      {"18446744073709551616", "18446744073709551616.0"},
      // Below the smallest double a number is zero.
      {"[1e-999,-0.0001e-400]", "[0.0,0.0]"},
      {R"( {"s":"a\"\u00e9\n", "t":true, "f":false, "n":null} )", R"({"f":false,"n":null,"s":"a\"é\n","t":true})"},
      {"[]", "[]"},
      {"{}", "{}"},
      // A key written with escapes is the same key; strings with and
      // without escapes side by side, in nested containers.
      {R"({"a":1,"\u0061":2,"b":[{"y":"p\tq","x":"plain"},[]]})", R"({"a":2,"b":[{"x":"plain","y":"p\tq"},[]]})"},
      {R"([[[["deep"]]],{"k":{"k":{"k":null}}}])", R"([[[["deep"]]],{"k":{"k":{"k":null}}}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto v = parse_document(c.in);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(to_compact(*v), c.out);
  }
}

TEST(JsonValue, KindsAreKeptForReaders) {
  auto v = parse_document(R"({"u":7,"i":-1,"d":7.0,"s":"7","e":"a\u00e9\n","o":{"k":1},"a":[1,"x",null,true]})");
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->find("u").unsigned_int());
  EXPECT_EQ(*v->find("u").unsigned_int(), 7u);
  EXPECT_FALSE(v->find("i").unsigned_int());
  EXPECT_EQ(v->find("i").signed_int(), -1);
  EXPECT_FALSE(v->find("d").unsigned_int());
  EXPECT_EQ(v->find("d").floating(), 7.0);
  EXPECT_FALSE(v->find("s").unsigned_int());
  EXPECT_EQ(*v->find("s").string(), "7");
  // An escaped string is read decoded.
  EXPECT_EQ(*v->find("e").string(), "a\u00e9\n");
  EXPECT_FALSE(v->find("missing"));
  EXPECT_FALSE(v->find("u").find("k"));  // not an object
  ASSERT_TRUE(v->find("o").is_object());
  EXPECT_EQ(v->find("o").find("k").unsigned_int(), 1u);
  json::Value a = v->find("a");
  ASSERT_TRUE(a.is_array());
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].unsigned_int(), 1u);
  EXPECT_EQ(a[1].string(), "x");
  EXPECT_EQ(a[2].type(), Value::Type::null);
  EXPECT_EQ(a[3].boolean(), true);
  EXPECT_FALSE(a[4]);
}

// Every key of every object is found, and only those: the members are
// searched in key order, repeated keys keep their last value.
TEST(JsonValue, FindAnswersEveryMemberOfLargeObjects) {
  std::string text = "{";
  for (int i = 0; i < 500; ++i) {
    const std::string n = std::to_string(i);
    text.append("\"k").append(n).append("\":").append(n).append(",");
  }
  text += R"("k7":"again"})";
  auto v = parse_document(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->root().size(), 500u);
  for (int i = 0; i < 500; ++i) {
    if (i == 7) continue;
    char key[16];
    std::snprintf(key, sizeof key, "k%d", i);
    EXPECT_EQ(v->find(key).unsigned_int(), static_cast<uint64_t>(i)) << i;
  }
  EXPECT_EQ(v->find("k7").string(), "again");
  EXPECT_FALSE(v->find("k500"));
  EXPECT_FALSE(v->find(""));
}

TEST(JsonValue, InvalidDocumentsGiveTheReadersMessage) {
  const char* bad[] = {"",         "{",     R"({"a":1,})", "[1 2]",     "01",        "nul", R"({"a":1} x)",
                       "\"\xff\"", "1e999", "-1e999",      "0.001e312", "123456e305"};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    auto v = parse_document(b);
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().find(" at line "), std::string::npos) << v.error();
  }
  // Nesting stops at the reader's depth limit instead of exhausting the stack.
  std::string deep(100000, '[');
  EXPECT_FALSE(parse_document(deep));
}

}  // namespace
}  // namespace zev::json
