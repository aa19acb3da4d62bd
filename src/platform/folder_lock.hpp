// An advisory lock on a folder, shared by every process that asks for it:
// two launchers (or the launcher and a tool) on one installation exclude
// each other while one of them changes it.
#pragma once

#include <expected>
#include <filesystem>

#include "platform/files.hpp"

namespace zev::platform {

// Held until it goes (or the process ends).
struct FolderLock {
  UniqueFd fd;
};

// Takes an exclusive lock on `dir` without waiting. EWOULDBLOCK when another
// holder has it; any other errno when the folder cannot be opened or locked.
std::expected<FolderLock, int> try_lock_folder(const std::filesystem::path& dir);

}  // namespace zev::platform
