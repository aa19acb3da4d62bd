// Whether a file another program writes is finished: nobody holds it open
// for writing and it no longer changes.
#pragma once

#include <chrono>
#include <filesystem>

namespace zev::platform {

// Whether a process whose descriptors this user may read (its own, or every
// one for root) holds the file open for writing. The same file is the same
// device and inode, whatever name it was opened by.
bool open_for_writing(const std::filesystem::path& p);

// The file (no link followed) is a regular file that nobody holds open for
// writing, and its size and last-write time are the same at two looks
// `apart` from each other.
bool file_settled(const std::filesystem::path& p, std::chrono::milliseconds apart);

}  // namespace zev::platform
