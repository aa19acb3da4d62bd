// Real file services with injected failures: an operation on a path that
// matches a rule fails with the rule's errno.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace zev::test {

// Rename covers rename and rename_errno and matches the destination;
// OpenWrite fails the open, Write every write to a file opened for writing,
// OpenRead the open for reading, Stat both stat and lstat, List the listing
// of a folder.
enum class FileOp {
  Read,
  Exists,
  WriteAtomic,
  CreateDirs,
  Remove,
  Rename,
  OpenWrite,
  Write,
  OpenRead,
  Stat,
  SetMode,
  List,
  Flush,
};

class FaultyFiles final : public platform::Files {
 public:
  struct Rule {
    FileOp op;
    std::function<bool(const std::filesystem::path&)> matches;
    int err;
    int times = -1;  // -1: always
  };
  void fail(FileOp op, std::function<bool(const std::filesystem::path&)> matches, int err, int times = -1);
  // Fails every operation `op` on a path whose file name is `name`.
  void fail_name(FileOp op, std::string name, int err, int times = -1);

  Result<std::string> read(const std::filesystem::path& p) override;
  // An injected fault makes the file look missing.
  bool exists(const std::filesystem::path& p) override;
  Status write_atomic(const std::filesystem::path& p, std::string_view bytes) override;
  Status create_dirs(const std::filesystem::path& p) override;
  Status remove_file(const std::filesystem::path& p) override;
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  int rename_errno(const std::filesystem::path& from, const std::filesystem::path& to) override;
  std::expected<std::unique_ptr<platform::OutFile>, int> open_write(const std::filesystem::path& p) override;

  // For the files this double opens for writing.
  int injected_write(const std::filesystem::path& p) { return injected(FileOp::Write, p); }

  Result<int> open_read(const std::filesystem::path& p) override;
  // CreateDirs rules match the folder itself too.
  Status create_private_dir(const std::filesystem::path& p) override;
  int flush(const std::filesystem::path& p) override;
  std::expected<platform::FileInfo, int> stat(const std::filesystem::path& p) override;
  std::expected<platform::FileInfo, int> lstat(const std::filesystem::path& p) override;
  int set_mode(const std::filesystem::path& p, uint32_t mode) override;
  std::expected<std::vector<std::string>, int> list_names(const std::filesystem::path& dir) override;
  // `free_bytes` when set, else the file system's figure.
  std::optional<uint64_t> free_space(const std::filesystem::path& p) override;
  std::optional<uint64_t> free_bytes;

  // Called before every open_read (from the opening thread), e.g. to hold a
  // job back; set it before the work starts.
  std::function<void(const std::filesystem::path&)> on_open;
  // Called before every write to a file opened for writing (from the
  // writing thread), e.g. to hold a writer back; set it before the work
  // starts.
  std::function<void(const std::filesystem::path&)> on_write;
  // Every path given to open_read, in order.
  std::vector<std::filesystem::path> opened() const;

 private:
  int injected(FileOp op, const std::filesystem::path& p);
  mutable std::mutex m_;
  std::vector<Rule> rules_;
  std::vector<std::filesystem::path> opened_;
};

}  // namespace zev::test
