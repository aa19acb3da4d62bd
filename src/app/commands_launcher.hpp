// The launcher's own commands: `info`, `cancel`, `open_url`, `open_folder`.
#pragma once

#include <string>
#include <string_view>

#include "app/state.hpp"
#include "base/errors.hpp"

namespace zev::commands {

struct LauncherInfo {
  std::string version;
  std::string name;
  std::string root;
  std::string siteUrl;
  bool dev = false;
  // contas.dat is there but its accounts cannot be read: the page says so
  // where it lists the accounts.
  bool contasIlegiveis = false;
};
std::string write_launcher_info(const LauncherInfo& i);

LauncherInfo info(AppState& s);
Status cancel(AppState& s);

// Only https:// addresses of 8 to 2047 bytes with no space or control
// character reach the opener.
bool url_acceptable(std::string_view url);
Status open_url(AppState& s, std::string_view url);
Status open_folder(AppState& s);

}  // namespace zev::commands
