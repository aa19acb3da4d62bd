/*
 * Checks when drawing falls back to software, using an explicit setting and a temporary folder in
 * place of the device folder.
 */
#include "platform/graphics.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace zev {
namespace {

struct Case {
  const char* name;
  // Unset, empty, "0" and unknown words all leave the choice to the device folder; "1", "TRUE" and
  // "y" force software even with a render node present.
  std::optional<std::string> always_software;
  std::vector<const char*> nodes;  // files in the device folder
  bool software;
};

TEST(Graphics, SoftwareWhenMesaIsToldSoOrNoRenderNodeOpens) {
  const Case cases[] = {
      {"a render node", std::nullopt, {"card0", "renderD128"}, false},
      {"only the display node", std::nullopt, {"card0"}, true},
      {"no device at all", std::nullopt, {}, true},
      {"told to draw in software", "1", {"renderD128"}, true},
      {"told so in words", "TRUE", {"renderD128"}, true},
      {"told so briefly", "y", {"renderD128"}, true},
      {"told not to", "0", {"renderD128"}, false},
      {"told nothing", "", {"renderD128"}, false},
      {"an unknown word", "maybe", {"renderD128"}, false},
  };
  for (const auto& c : cases) {
    test::TempDir dri;
    // An ordinary empty file named renderD128 is enough to count as a render node, so no graphics
    // hardware is needed.
    for (auto n : c.nodes) std::ofstream(dri.path() / n) << "";
    EXPECT_EQ(platform::software_rendering(c.always_software, dri.path()), c.software) << c.name;
  }
}

TEST(Graphics, AMissingDeviceFolderMeansSoftware) {
  test::TempDir d;
  EXPECT_TRUE(platform::software_rendering(std::nullopt, d.path() / "dri"));
}

}  // namespace
}  // namespace zev
