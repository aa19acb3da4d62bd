/*
 * Checks the INI code at two levels: get_int, get_string, leading_int and set_string work on text
 * in memory, while read_int, read_string and write_string reach a path through a files object. The
 * table tests run each row under SCOPED_TRACE, so a failure names its row. Write tests compare the
 * whole text byte for byte, which pins line ends, spacing and untouched lines along with the
 * value. The file tests use the real disk in a temporary folder, then swap in FaultyFiles to
 * provoke errors and check that the old content is still there.
 */
#include "platform/ini.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"

namespace zev {
namespace {

namespace ini = platform::ini;

TEST(Ini, Reads) {
  const std::string text =
      "\xEF\xBB\xBF[Video]\r\n"
      "  FullScreen = 1 \r\n"
      "; fps=99\r\n"
      "quoted=\"7\"\r\n"
      "single='8'\r\n"
      "empty=\r\n"
      "bare\r\n"
      "neg=-1\r\n"
      "dup=1\r\n"
      "DUP=2\r\n"
      "[ audio ]\n"
      "musicSound=3\n"
      "[broken\r\n"
      "inbroken=6\r\n"
      "[video]\r\n"
      "late=5\r\n";
  struct Case {
    const char* section;
    const char* key;
    // The default 9 is the value of no key in the text, so a wanted 9 proves that the default came
    // back. The missing section uses -4 to show that a negative default passes through unchanged.
    int32_t def;
    int32_t want;
  };
  const Case cases[] = {
      {"video", "fullScreen", 9, 1},  // names match regardless of case, blanks trimmed, BOM skipped
      {"VIDEO", "FULLSCREEN", 9, 1}, {"video", "fps", 9, 9},        // a comment is no key
      {"video", "; fps", 9, 9},      {"video", "quoted", 9, 7},     // quotes are stripped
      {"video", "single", 9, 8},     {"video", "empty", 9, 9},      // an empty value gives the default
      {"video", "bare", 9, 9},                                      // so does a key without "="
      {"video", "neg", 9, -1},       {"video", "dup", 9, 1},        // the first of repeated keys
      {"audio", "musicSound", 9, 3}, {"video", "late", 9, 9},       // only the first of repeated sections
      {"video", "musicSound", 9, 9},                                // keys belong to their section
      {"missing", "x", -4, -4},      {"broken", "inbroken", 9, 9},  // an unclosed header opens no section...
      {"audio", "inbroken", 9, 6},                                  // ...so its lines stay in the one before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "." + c.key);
    EXPECT_EQ(ini::get_int(text, c.section, c.key, c.def), c.want);
  }
  // get_int gives the default for a bare key and for a missing one alike. Only get_string tells
  // them apart: an empty string against nullopt.
  EXPECT_EQ(ini::get_string(text, "video", "bare"), "");
  EXPECT_EQ(ini::get_string(text, "video", "nope"), std::nullopt);
  EXPECT_EQ(ini::get_int("", "video", "x", 3), 3);
  EXPECT_EQ(ini::get_int("key=1\r\n", "", "key", 3), 3);  // keys before any header belong to no section
}

TEST(Ini, LeadingNumber) {
  struct Case {
    const char* value;
    int32_t want;
  };
  // Reading stops at the first character that does not fit, so "3.9" gives 3, and without a digit
  // the result is 0. A leading zero does not mean octal: "08" is 8, while "0o17" is 1 * 8 + 7 =
  // 15. Values too large wrap modulo 2^32 instead of being clamped: 4294967297 is 2^32 + 1 and
  // gives 1, and 2147483648 is 2^31 and gives INT32_MIN.
  const Case cases[] = {
      {"144", 144},
      {"12abc", 12},
      {"abc", 0},
      {"-", 0},
      {"+7", 7},
      {"-30", -30},
      {"3.9", 3},
      {"1 2", 1},
      {"0x1F", 31},
      {"0b101", 5},
      {"0o17", 15},
      {"0x", 0},
      {"08", 8},
      {"0", 0},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"4294967297", 1},
      {"2147483648", INT32_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ini::leading_int(c.value), c.want);
  }
}

TEST(Ini, WritesOneLine) {
  struct Case {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    // When a value is replaced, all text before it stays and blanks after it go: "  FPS =  144  "
    // becomes "  FPS =  0". A new key goes right below the last key of its section, ahead of
    // comments and blank lines that follow. An added line always gets a line end, but replacing a
    // value on an unterminated last line adds none.
    std::string after;
  };
  // Every case writes the value "0".
  const Case cases[] = {
      {"replace in place, CR LF kept", "; top\r\n[video]\r\nfps=144\r\nother = x\r\n\r\n", "video", "fps",
       "; top\r\n[video]\r\nfps=0\r\nother = x\r\n\r\n"},
      {"key spelling and spacing kept", "[Video]\r\n  FPS =  144  \r\n", "video", "fps", "[Video]\r\n  FPS =  0\r\n"},
      {"bare key gains a value", "[video]\r\nfps  \r\nx=1\r\n", "video", "fps", "[video]\r\nfps=0\r\nx=1\r\n"},
      {"first of repeated keys", "[video]\nfps=1\nfps=2\n", "video", "fps", "[video]\nfps=0\nfps=2\n"},
      {"last line without its end", "[video]\r\nfps=144", "video", "fps", "[video]\r\nfps=0"},
      {"BOM kept",
       "\xEF\xBB\xBF"
       "fps=1\r\n[v]\r\n",
       "v", "fps",
       "\xEF\xBB\xBF"
       "fps=1\r\n[v]\r\nfps=0\r\n"},
      {"new key after the section's last key", "[video]\r\na=1\r\n; next\r\n\r\n[audio]\r\nb=2\r\n", "video", "fps",
       "[video]\r\na=1\r\nfps=0\r\n; next\r\n\r\n[audio]\r\nb=2\r\n"},
      {"new key in an empty section", "[video]\r\n\r\n[audio]\r\n", "video", "fps",
       "[video]\r\nfps=0\r\n\r\n[audio]\r\n"},
      {"new key after an unterminated last line", "[video]\r\na=1", "video", "fps", "[video]\r\na=1\r\nfps=0\r\n"},
      {"new key takes the file's line ends", "[video]\na=1\n", "video", "fps", "[video]\na=1\nfps=0\n"},
      {"new section at the end", "[audio]\r\nb=2\r\n", "video", "fps", "[audio]\r\nb=2\r\n[video]\r\nfps=0\r\n"},
      {"new section after an unterminated line", "[audio]\nb=2", "video", "fps", "[audio]\nb=2\n[video]\nfps=0\n"},
      {"empty file", "", "video", "fps", "[video]\r\nfps=0\r\n"},
      {"section names match regardless of case", "[VIDEO]\r\n", "video", "fps", "[VIDEO]\r\nfps=0\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ini::set_string(c.before, c.section, c.key, "0");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.after);
    // Reader and writer must agree on which line counts. With fps given twice, the reader takes
    // the first, so a writer that changed the second would fail here.
    EXPECT_EQ(ini::get_int(*got, c.section, c.key, 9), 0);
  }
}

TEST(Ini, RefusesEntriesThatWouldAddLines) {
  // Each of these would not read back as the entry asked for: a line break starts a new line, "="
  // ends the key early, "]" closes the header early, and a key with a leading blank is trimmed on
  // reading.
  for (auto [section, key, value] :
       {std::tuple{"video", "fps", "1\r\n[x]"}, std::tuple{"vi\ndeo", "fps", "1"}, std::tuple{"video", "f=ps", "1"},
        std::tuple{"vid]eo", "fps", "1"}, std::tuple{"video", "", "1"}, std::tuple{"video", " fps", "1"}}) {
    SCOPED_TRACE(std::string(section) + "." + key);
    auto got = ini::set_string("[video]\r\n", section, key, value);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, "io");
  }
}

TEST(Ini, FileWrites) {
  test::TempDir d;
  auto& files = platform::real_files();
  auto p = d.path() / "system.ini";

  // A missing file is created, and reads give defaults until then.
  EXPECT_EQ(ini::read_int(files, p, "video", "fps", 7), 7);
  ASSERT_TRUE(ini::write_string(files, p, "video", "fps", "60"));
  EXPECT_EQ(test::read_file(p), "[video]\r\nfps=60\r\n");
  EXPECT_EQ(ini::read_int(files, p, "VIDEO", "Fps", 7), 60);
  EXPECT_EQ(ini::read_string(files, p, "video", "fps"), "60");
  EXPECT_FALSE(std::filesystem::exists(d.path() / "system.tmp"));

  // A missing folder is not created.
  auto w = ini::write_string(files, d.path() / "no" / "system.ini", "video", "fps", "1");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code, "io");

  // A failed write leaves the old file whole.
  test::FaultyFiles faulty;
  // The errno decides the error code: ENOSPC gives "space", while the missing folder above gives
  // "io".
  faulty.fail_name(test::FileOp::WriteAtomic, "system.ini", ENOSPC);
  w = ini::write_string(faulty, p, "video", "fps", "30");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code, "space");
  EXPECT_EQ(test::read_file(p), "[video]\r\nfps=60\r\n");

  // A file that exists but cannot be read is not replaced by one key.
  test::FaultyFiles unreadable;
  unreadable.fail_name(test::FileOp::Read, "system.ini", EIO);
  // Unlike a missing file, a read error must stop the write. Taken as empty text, the file would
  // end up with x alone and lose fps=60.
  ASSERT_FALSE(ini::write_string(unreadable, p, "video", "x", "1"));
  EXPECT_EQ(test::read_file(p), "[video]\r\nfps=60\r\n");
}

TEST(Ini, ReadOnlyFileIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  test::TempDir d;
  auto p = d.path() / "system.ini";
  test::write_file(p, "[video]\r\nfps=1\r\n");
  ::chmod(p.c_str(), 0444);
  // The folder stays writable, and replacing a file by rename needs write permission on the folder
  // only. The refusal therefore has to come from the mode of the file itself.
  auto w = ini::write_string(platform::real_files(), p, "video", "fps", "0");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code, "disk");
  EXPECT_EQ(test::read_file(p), "[video]\r\nfps=1\r\n");
}

}  // namespace
}  // namespace zev
