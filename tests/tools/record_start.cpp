// Records how it was started, for tests of programs the launcher starts:
// writes {"args":[...],"cwd":"...","fds":{"0":"/dev/null",...}} to the file
// named by ZEV_RECORD_FILE (every open descriptor with what it points at),
// then exits 0.
#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/json.hpp"
#include "base/text.hpp"

int main(int argc, char** argv) {
  const char* out = std::getenv("ZEV_RECORD_FILE");
  if (!out) return 2;
  std::map<int, std::string> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd == own) continue;
      std::error_code ec;
      auto target = std::filesystem::read_symlink(std::string("/proc/self/fd/") + e->d_name, ec);
      fds[fd] = ec ? std::string() : target.string();
    }
    closedir(d);
  }
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  zev::json::Writer w;
  w.begin_object().key("args").begin_array();
  for (int i = 0; i < argc; ++i) w.value(zev::text::lossy_utf8(argv[i]));
  w.end_array().field("cwd", zev::text::lossy_utf8(cwd.string())).key("fds").begin_object();
  for (const auto& [fd, target] : fds) w.field(std::to_string(fd), zev::text::lossy_utf8(target));
  w.end_object().end_object();
  std::ofstream f(out, std::ios::binary | std::ios::trunc);
  f << w.str();
  return f.good() ? 0 : 1;
}
