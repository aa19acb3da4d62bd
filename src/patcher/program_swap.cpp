/*
 * Replaces the launcher's program file with a freshly unpacked copy and starts that copy.
 * replace_program prepares the copy beside the program, so the swap is two renames within one
 * folder, and the program's own name is touched only at the end. Starting the new copy is a
 * separate call that the swap does not make.
 */
#include "patcher/program_swap.hpp"

#include "core/crypto.hpp"
#include "core/helpers.hpp"
#include "platform/spawn.hpp"

namespace zev::patcher {

std::filesystem::path program_sibling(const std::filesystem::path& program, std::string_view suffix) {
  std::filesystem::path p = program;
  // Appends to the whole name, extension kept: "a.exe" with ".new" gives "a.exe.new".
  p += std::string(suffix);
  return p;
}

Result<std::string> hash_launcher_exe(const std::filesystem::path& program) {
  auto digest = crypto::sha256_file(program);
  if (!digest) return std::unexpected(digest.error());
  return encode_hex(kHexLower, *digest);
}

Status swap_program(platform::Files& files, const std::filesystem::path& program, const std::filesystem::path& fresh,
                    const std::filesystem::path& old) {
  if (auto moved = files.rename(program, old); !moved) return moved;
  // Between the two renames no file bears the program's name, hence the roll-back on failure.
  if (auto placed = files.rename(fresh, program); !placed) {
    (void)files.rename(old, program);
    return placed;
  }
  platform::sync_parent(program);
  return {};
}

Status replace_program(platform::Files& files, const std::filesystem::path& download,
                       const std::filesystem::path& program, const UnpackFn& unpack) {
  auto fresh = program_sibling(program, ".new");
  auto old = program_sibling(program, ".old");
  // A leftover of an earlier try may be a link to something else: the new
  // copy is always a file of its own.
  (void)files.remove_file(fresh);
  if (auto unpacked = unpack(download, fresh); !unpacked) return unpacked;
  // Must come before the swap, while `program` is still the file whose mode is copied.
  if (auto mode = platform::take_mode_and_flush(fresh, program); !mode) {
    (void)files.remove_file(fresh);
    return mode;
  }
  (void)files.remove_file(download);
  (void)files.remove_file(old);
  return swap_program(files, program, fresh, old);
}

Status start_new_copy(const std::filesystem::path& program, uint32_t pid, const std::filesystem::path& fallback_dir) {
  auto folder = program.parent_path();
  // A bare file name has an empty parent path.
  if (folder.empty()) folder = fallback_dir;
  auto started = platform::start_detached({program.string(), "--wait-pid=" + std::to_string(pid)}, folder);
  if (!started) return std::unexpected(to_io_error(started.error()));
  return {};
}

}  // namespace zev::patcher
