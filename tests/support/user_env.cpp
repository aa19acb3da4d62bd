/*
 * Lays out a throwaway user's folders under one base and derives both the environment and the key
 * folder from it, so the two functions agree only when given the same base.
 */
#include "support/user_env.hpp"

#include "core/helpers.hpp"

namespace zev::test {

namespace fs = std::filesystem;

std::vector<std::string> private_user_env(const fs::path& base) {
  // Folders that already exist are accepted, so a base can be reused.
  for (const char* sub : {"home", "config", "data", "run"}) fs::create_directories(base / sub);
  // The runtime folder must be private, or programs refuse it.
  fs::permissions(base / "run", fs::perms::owner_all, fs::perm_options::replace);
  return {"HOME=" + (base / "home").string(),
          "XDG_CONFIG_HOME=" + (base / "config").string(),
          "XDG_DATA_HOME=" + (base / "data").string(),
          "XDG_RUNTIME_DIR=" + (base / "run").string(),
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (base / "no-bus").string(),
          "DISPLAY",
          "WAYLAND_DISPLAY"};
}

// Computes the path without creating the folder.
fs::path private_user_key_dir(const fs::path& base) { return base / "config" / kAppIdentifier; }

}  // namespace zev::test
