// The launcher replacing its own program file: the copies beside it, the
// checked new copy, the swap with its roll-back and the start of the new
// copy. Every step works on real files, so each can be tried on its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "platform/files.hpp"

namespace zev::patcher {

// The program's name as bytes followed by `suffix`, in the same folder
// (".new": the copy before the swap, ".old": the one after it). Start-up
// removes the same two names.
std::filesystem::path program_sibling(const std::filesystem::path& program, std::string_view suffix);

// SHA-256 of the program file as lower-case hex.
Result<std::string> hash_launcher_exe(const std::filesystem::path& program);

// Renames `program` to `old`, then `fresh` to `program`. When the second
// rename fails, `old` goes back to `program` and the error is the failed
// rename's.
Status swap_program(platform::Files& files, const std::filesystem::path& program, const std::filesystem::path& fresh,
                    const std::filesystem::path& old);

// Writes the new copy from `download` to the path it is given (the ".new"
// sibling); on failure it leaves nothing there.
using UnpackFn = std::function<Status(const std::filesystem::path& download, const std::filesystem::path& fresh)>;

// From the download to the swapped program: unpack into ".new" (checked
// before anything is touched), its mode and flush, the download and
// ".old" deleted (failures ignored), then the swap. The download stays when
// the unpacking fails; ".new" stays when the program cannot be moved aside.
Status replace_program(platform::Files& files, const std::filesystem::path& download,
                       const std::filesystem::path& program, const UnpackFn& unpack);

// Starts the program with the single argument "--wait-pid=<pid>", detached,
// in its own folder (`fallback_dir` when the path has none).
Status start_new_copy(const std::filesystem::path& program, uint32_t pid, const std::filesystem::path& fallback_dir);

}  // namespace zev::patcher
