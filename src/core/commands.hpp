// The commands whose bodies belong to the core.
#pragma once

#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/state.hpp"

namespace zev {

struct LauncherInfo {
  std::string version;
  std::string name;
  std::string root;
  std::string siteUrl;
  bool dev = false;
};

LauncherInfo info(const AppState& s);
std::string write_launcher_info(const LauncherInfo& i);

void cancel(AppState& s);

// Only https:// addresses of 8 to 2047 bytes with no space or control
// character reach the opener.
bool url_acceptable(std::string_view url);
Status open_url(AppState& s, std::string_view url);
Status open_folder(AppState& s);

}  // namespace zev
