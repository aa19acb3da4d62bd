#include "base/text.hpp"

#include <gtest/gtest.h>

namespace zev::text {
namespace {

TEST(Text, TrimAndBlankUseUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\xE3\x80\x80 a b\xC2\xA0\t\n"), "a b");
  EXPECT_EQ(trim("\xC2\x85x\xE2\x80\xA8"), "x");  // NEL and line separator
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\n\xC2\xA0\xE3\x80\x80\xE2\x80\x80"));
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));  // zero width space is not White_Space
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_EQ(trim_end("  a "), "  a");
}

TEST(Text, PrintableTextKeepsTabLineFeedAndVisibleCharacters) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"a\tb\nc", "a\tb\nc"},
      {"a\rb\x01\x1F\x7F", "ab"},                                        // CR and other controls go
      {"x\xC2\x80\xC2\x9Fy", "xy"},                                      // U+0080..U+009F go
      {"\xC2\xA0\xC3\xA9\xE2\x82\xAC", "\xC2\xA0\xC3\xA9\xE2\x82\xAC"},  // U+00A0 up stays
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // invalid bytes: U+FFFD, kept
      {std::string_view("a\0b", 3), "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable_text(c.in), c.out) << c.in;
}

TEST(Text, CharactersAndLossyUtf8) {
  EXPECT_EQ(char_count("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(first_chars("\xC3\xA9\xC3\xA9x", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(last_chars("ab\xC3\xA9", 2), "b\xC3\xA9");
  EXPECT_EQ(last_chars("ab", 5), "ab");
  EXPECT_EQ(lossy_utf8("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");                              // truncated sequence: one U+FFFD
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate bytes
  EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD ok"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
  EXPECT_EQ(latin1_to_utf8("a\xE9"), "a\xC3\xA9");
}

}  // namespace
}  // namespace zev::text
