/*
 * Picks a folder for this user's scratch files from the environment, the password database and a
 * check of the folder itself. An environment value counts only as an absolute path, so an unset,
 * empty or relative one falls through to the next source. The runtime folder is used as it stands
 * or passed over; in the cache folder a subfolder is made, which must pass the same test before
 * its path is returned.
 */
#include "platform/private_dir.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace zev::platform {

namespace {

// lstat, so a link is never taken for the folder it points at.
bool is_private_folder(const std::filesystem::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return false;
  // Mode 0700 passes; 0750 fails, since 0750 & 077 leaves 050.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool usable(const std::optional<std::string>& v) { return v && !v->empty() && (*v)[0] == '/'; }

std::optional<std::string> home_dir() {
  if (auto h = env("HOME"); usable(h)) return h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // A user without an entry gives 0 and a null result, so both are tested.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir) return {};
  std::optional<std::string> dir(found->pw_dir);
  return usable(dir) ? dir : std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_cache_dir() {
  if (auto c = env("XDG_CACHE_HOME"); usable(c)) return std::filesystem::path(*c);
  if (auto h = home_dir()) return std::filesystem::path(*h) / ".cache";
  return std::nullopt;
}

Result<std::filesystem::path> private_temp_dir(const std::optional<std::string>& runtime_dir,
                                               const std::optional<std::filesystem::path>& cache_dir) {
  if (usable(runtime_dir) && is_private_folder(*runtime_dir)) return std::filesystem::path(*runtime_dir);
  if (!cache_dir || !cache_dir->is_absolute())
    return std::unexpected(io_error_text("no private folder: neither XDG_RUNTIME_DIR nor a home folder"));
  std::error_code ec;
  // The error is dropped: if the folder is still missing, the mkdir below fails and reports it.
  std::filesystem::create_directories(*cache_dir, ec);
  auto dir = *cache_dir / ("zev-launcher-" + std::to_string(::geteuid()));
  // mkdir leaves the owner and mode of an existing folder alone, so the check below decides about
  // one.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(to_io_error(errno));
  if (!is_private_folder(dir)) return std::unexpected(io_error_text("the folder " + dir.string() + " is not private"));
  return dir;
}

Result<std::filesystem::path> private_temp_dir() { return private_temp_dir(env("XDG_RUNTIME_DIR"), user_cache_dir()); }

}  // namespace zev::platform
