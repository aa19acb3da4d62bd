/*
 * Picks software drawing when Mesa's variable asks for it or when no render node is usable. The
 * parameterless overload feeds the process environment and /dev/dri into the other one, which
 * takes both as arguments.
 */
#include "platform/graphics.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

namespace zev::platform {

namespace {

// Mesa's reading of a boolean variable.
bool true_word(std::string v) {
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return v == "1" || v == "true" || v == "yes" || v == "y";
}

}  // namespace

bool software_rendering(const std::optional<std::string>& always_software, const std::filesystem::path& dri) {
  if (always_software && true_word(*always_software)) return true;
  // A missing or unreadable folder sets `ec`, which ends the loop without throwing, and the answer
  // is then software.
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.rfind("renderD", 0) == 0 && access(it->path().c_str(), R_OK | W_OK) == 0) return false;
  }
  return true;
}

bool software_rendering() {
  const char* v = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  return software_rendering(v ? std::optional<std::string>(v) : std::nullopt, "/dev/dri");
}

}  // namespace zev::platform
