// Paths under an installation root resolved the way the system resolves
// them, to find a link on the way that leads out of the root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zev::platform {

class RootWalk {
 public:
  explicit RootWalk(std::filesystem::path root);

  // The first folder on the way to `rel` ('/'-separated, relative to the
  // root; every component but the last) that is a link whose target lies
  // outside the root, as its path relative to the root ("data"). Nothing
  // when each link on the way stays inside, or the way reaches a component
  // that does not exist yet (what is made there is a real folder). The leaf
  // itself is not looked at: it is replaced, never followed.
  std::optional<std::string> link_leaving(std::string_view rel);

 private:
  std::optional<std::string> folder_leaving(const std::string& folder);
  bool inside(const std::filesystem::path& p) const;

  std::filesystem::path root_;
  std::filesystem::path real_root_;
  // Folder (relative) to what link_leaving answered for it.
  std::unordered_map<std::string, std::optional<std::string>> folders_;
};

}  // namespace zev::platform
