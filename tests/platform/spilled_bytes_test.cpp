/*
 * Checks that bytes given to SpilledBytes::make read back unchanged from view(), also after
 * drop_before has passed over them, and that make returns null for a folder that is missing or a
 * string that is empty.
 */
#include "platform/spilled_bytes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace zev {
namespace {

using platform::SpilledBytes;

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // i * 131 alone repeats every 256 bytes, which would make all 4096-byte pages equal; the second
  // term makes neighbours differ, so a misplaced page shows.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  return s;
}

TEST(SpilledBytes, PagesLetGoComeBackFromTheFileAndNothingIsLeftInTheFolder) {
  test::TempDir dir;
  const std::string bytes = pattern((3 << 20) + 123);
  auto spill = SpilledBytes::make(dir.path(), bytes);
  ASSERT_NE(spill, nullptr);
  ASSERT_EQ(spill->view(), bytes);
  // Front to back as a reader goes, then the whole again.
  for (std::size_t n = 0; n <= bytes.size(); n += 700001) spill->drop_before(n);
  spill->drop_before(bytes.size() + 4096);
  EXPECT_EQ(spill->view(), bytes);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SpilledBytes, NoneWhereNoFileCanBeMade) {
  test::TempDir dir;
  EXPECT_EQ(SpilledBytes::make(dir.path() / "missing", "abc"), nullptr);
  EXPECT_EQ(SpilledBytes::make(dir.path(), ""), nullptr);
}

}  // namespace
}  // namespace zev
