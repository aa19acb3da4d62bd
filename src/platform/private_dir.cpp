#include "platform/private_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace zev::platform {

namespace {

// lstat, so a link is never taken for the folder it points at.
bool is_private_folder(const std::filesystem::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool usable(const std::optional<std::string>& v) { return v && !v->empty() && (*v)[0] == '/'; }

}  // namespace

Result<std::filesystem::path> private_temp_dir(const std::optional<std::string>& runtime_dir,
                                               const std::optional<std::string>& tmp_dir) {
  if (usable(runtime_dir) && is_private_folder(*runtime_dir)) return std::filesystem::path(*runtime_dir);
  std::filesystem::path base = usable(tmp_dir) ? std::filesystem::path(*tmp_dir) : std::filesystem::path("/tmp");
  auto dir = base / ("zev-launcher-" + std::to_string(::geteuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(to_io_error(errno));
  if (!is_private_folder(dir)) return std::unexpected(io_error_text("the folder " + dir.string() + " is not private"));
  return dir;
}

Result<std::filesystem::path> private_temp_dir() { return private_temp_dir(env("XDG_RUNTIME_DIR"), env("TMPDIR")); }

}  // namespace zev::platform
