// Folders only this user may enter (0700) and files only this user may read
// (0600), for what can hold a secret of the player: crash dumps carry the
// game client's environment, and with it the login.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"

namespace zev::platform {

// Creates the folder and its missing parents; the folder itself ends 0700
// (also when it was there), never through a link.
Status make_private_dir(const std::filesystem::path& p);
// Creates (or truncates) a 0600 file, never through a link.
Status write_private_file(const std::filesystem::path& p, std::string_view bytes);
// Copies a regular file into a new 0600 file. Anything else at the source (a
// link, a fifo, a device) is refused.
// `seen`, when given, gets each piece as it is copied.
Status copy_private_file(const std::filesystem::path& from, const std::filesystem::path& to,
                         const std::function<void(std::string_view)>& seen = {});

struct ListedEntry {
  std::string name;
  bool is_dir = false;  // links followed
  // Last modification in nanoseconds since 1970; none when unreadable.
  std::optional<int64_t> mtime_ns;
};
// The folder's entries in listing order, "." and ".." left out; empty when
// it cannot be read.
std::vector<ListedEntry> list_folder(const std::filesystem::path& p);

bool is_folder(const std::filesystem::path& p);
// Renames without replacing anything at `to`; errno or 0.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes the folder and everything under it, never following links out;
// errors ignored.
void remove_tree(const std::filesystem::path& p);

}  // namespace zev::platform
