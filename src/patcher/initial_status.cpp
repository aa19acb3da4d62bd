/*
 * Builds the starting status from the saved local state and a fresh look at the disk.
 * build_initial_status calls the three probes, and none of them reports an error: a failed system
 * call becomes no free-space figure, not installed, or an empty folder.
 */
#include "patcher/initial_status.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "core/helpers.hpp"
#include "core/text.hpp"

namespace zev::patcher {

namespace fs = std::filesystem;

// Climbs to the first ancestor that exists, so a root not created yet still gets an answer: with
// only /a present, /a/b/c is measured at /a.
std::optional<uint64_t> query_free_space(const fs::path& p) {
  fs::path at = p;
  while (true) {
    struct stat st;
    if (::stat(at.c_str(), &st) == 0) break;
    if (!at.has_relative_path() || at.parent_path() == at) return std::nullopt;
    at = at.parent_path();
    // A relative path such as "games/x" runs out of parents, so the climb continues at the working
    // directory.
    if (at.empty()) at = ".";
  }
  struct statvfs vfs;
  if (::statvfs(at.c_str(), &vfs) != 0) return std::nullopt;
  // f_bavail counts units of f_frsize bytes: 1000 units of 4096 give 4096000.
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

bool is_client_installed(const UpdateCtx& ctx) {
  auto p = safe_join(ctx.state.root, effective_game_cfg(ctx.state).exe);
  if (!p) return false;
  struct stat st;
  return ::stat(p->c_str(), &st) == 0;
}

namespace {

fs::path own_program_name() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.filename();
}

bool ignored_entry(const std::string& name) {
  std::string n = text::to_ascii_lower(text::lossy_utf8(name));
  if (n.size() <= 3) return false;
  // Names of four bytes match exactly, so "user" is ignored but "users" counts as content.
  if (n.size() == 4) return n == "user" || n == ".old" || n == ".new";
  return n.ends_with(".old") || n.ends_with(".new") || n.starts_with("unins") || n == "zev valdren.lnk";
}

}  // namespace

bool folder_not_empty(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return false;
  const fs::path own = own_program_name();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    fs::path name = it->path().filename();
    // If the program's own name could not be read, nothing is skipped here and its file counts as
    // content.
    if (!own.empty() && name == own) continue;
    if (!ignored_entry(name.native())) return true;
  }
  return false;
}

CheckResult build_initial_status(const UpdateCtx& ctx, const LocalState& local) {
  CheckResult r;
  r.state = std::string(state::offline);
  r.localVersion = local.version;
  r.installed = local.installed && is_client_installed(ctx);
  r.freeBytes = query_free_space(ctx.state.root);
  r.folderNotEmpty = folder_not_empty(ctx.state.root);
  r.root = path_text(ctx.state.root);
  return r;
}

}  // namespace zev::patcher
