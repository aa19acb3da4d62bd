// A temporary folder removed with its contents at the end of a test.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zev::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, std::string_view bytes);
std::string read_file(const std::filesystem::path& p);
// The permission bits (with set-id and sticky) of `p` itself, a link not
// followed; 0 when it is missing.
unsigned file_mode(const std::filesystem::path& p);

}  // namespace zev::test
