/*
 * Derives the launcher's directory by joining names only; nothing is created on disk.
 */
#include "core/helpers.hpp"

#include "base/text.hpp"

namespace zev {

std::filesystem::path launcher_dir(const std::filesystem::path& root) { return root / "user" / "launcher"; }

std::string path_text(const std::filesystem::path& p) { return text::lossy_utf8(p.native()); }

}  // namespace zev
