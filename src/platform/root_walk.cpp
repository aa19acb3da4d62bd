/*
 * Finds the outermost linked folder on a path that leads out of the root, testing parents before
 * children and remembering each folder's answer for the life of the object.
 */
#include "platform/root_walk.hpp"

#include <sys/stat.h>

#include <system_error>

namespace zev::platform {

namespace fs = std::filesystem;

RootWalk::RootWalk(fs::path root) : root_(std::move(root)) {
  std::error_code ec;
  // Link targets are made canonical too, so a root that is itself reached through a link still
  // compares equal.
  real_root_ = fs::weakly_canonical(root_, ec);
  if (ec) real_root_ = root_.lexically_normal();
}

bool RootWalk::inside(const fs::path& p) const {
  auto rel = p.lexically_relative(real_root_);
  if (rel.empty()) return false;
  auto first = rel.begin();
  // For root /g, /g/x gives "x" and is inside; /h gives "../h" and is not.
  return first == rel.end() || *first != "..";
}

std::optional<std::string> RootWalk::link_leaving(std::string_view rel) {
  auto slash = rel.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return folder_leaving(std::string(rel.substr(0, slash)));
}

std::optional<std::string> RootWalk::folder_leaving(const std::string& folder) {
  if (auto it = folders_.find(folder); it != folders_.end()) return it->second;
  std::optional<std::string> out;
  auto slash = folder.rfind('/');
  // For "a/b", "a" is asked first, and its answer passes down.
  if (slash != std::string::npos) out = folder_leaving(folder.substr(0, slash));
  if (!out) {
    fs::path p = root_ / folder;
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      std::error_code ec;
      fs::path target = fs::weakly_canonical(p, ec);
      // A target that cannot be resolved counts as outside.
      if (ec || !inside(target)) out = folder;
    }
  }
  folders_.emplace(folder, out);
  return out;
}

}  // namespace zev::platform
