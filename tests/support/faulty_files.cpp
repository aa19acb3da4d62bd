/*
 * Checks injected rules before handing file operations to the real files. When a rule fires, its
 * error is returned and the real operation is not run. Files opened for writing are wrapped, so
 * that their later writes come back to the same rules. One mutex guards the rules and the list of
 * opened paths; the hooks and free_bytes are read without it, so set them before other threads
 * start.
 */
#include "support/faulty_files.hpp"

namespace zev::test {

void FaultyFiles::fail(FileOp op, std::function<bool(const std::filesystem::path&)> matches, int err, int times) {
  std::lock_guard l(m_);
  rules_.push_back({op, std::move(matches), err, times});
}

void FaultyFiles::fail_name(FileOp op, std::string name, int err, int times) {
  // The rule outlives this call, so the lambda keeps its own copy of the name. Only the last path
  // component is compared, which makes the rule match in any folder.
  fail(
      op, [name](const std::filesystem::path& p) { return p.filename() == name; }, err, times);
}

// Tries the rules in the order they were added; the first live match wins. A positive times counts
// down to 0, which retires the rule, while a negative one never changes. With times 2, two calls
// fail and the third goes on to later rules or the real file. The answer 0 means no fault, so a
// rule needs a nonzero err to fail anything.
int FaultyFiles::injected(FileOp op, const std::filesystem::path& p) {
  std::lock_guard l(m_);
  for (auto& r : rules_) {
    // The matcher runs with the lock held, so it must not call back into this object. It is asked
    // last, only for rules of the right operation that have turns left.
    if (r.op != op || r.times == 0 || !r.matches(p)) continue;
    if (r.times > 0) --r.times;
    return r.err;
  }
  return 0;
}

// Returns from the calling function with the errno turned into an I/O error, so it fits only
// functions returning Result or Status. Those that answer a bare errno call injected() themselves.
#define ZEV_INJECT(op, p) \
  if (int e = injected(op, p)) return std::unexpected(to_io_error(e))

Result<std::string> FaultyFiles::read(const std::filesystem::path& p) {
  ZEV_INJECT(FileOp::Read, p);
  return platform::real_files().read(p);
}

bool FaultyFiles::exists(const std::filesystem::path& p) {
  if (injected(FileOp::Exists, p)) return false;
  return platform::real_files().exists(p);
}

Status FaultyFiles::write_atomic(const std::filesystem::path& p, std::string_view bytes) {
  ZEV_INJECT(FileOp::WriteAtomic, p);
  return platform::real_files().write_atomic(p, bytes);
}

Status FaultyFiles::create_dirs(const std::filesystem::path& p) {
  ZEV_INJECT(FileOp::CreateDirs, p);
  return platform::real_files().create_dirs(p);
}

Status FaultyFiles::create_private_dir(const std::filesystem::path& p) {
  ZEV_INJECT(FileOp::CreateDirs, p);
  // Runs the base class version on this object instead of real_files(), so any virtual method it
  // calls meets the rules here too.
  return platform::Files::create_private_dir(p);
}

Status FaultyFiles::remove_file(const std::filesystem::path& p) {
  ZEV_INJECT(FileOp::Remove, p);
  return platform::real_files().remove_file(p);
}

Status FaultyFiles::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  ZEV_INJECT(FileOp::Rename, to);
  return platform::real_files().rename(from, to);
}

int FaultyFiles::rename_errno(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (int e = injected(FileOp::Rename, to)) return e;
  return platform::real_files().rename_errno(from, to);
}

namespace {

// Refers back to the FaultyFiles that opened it, which must therefore outlive the file. Only write
// consults the rules; the other calls go straight to the real file.
class FaultyOutFile final : public platform::OutFile {
 public:
  FaultyOutFile(FaultyFiles& owner, std::filesystem::path p, std::unique_ptr<platform::OutFile> real)
      : owner_(owner), p_(std::move(p)), real_(std::move(real)) {}
  int write(std::string_view bytes) override {
    // The hook runs before the rules are read, so a rule added while it holds the writer back
    // still applies to this write.
    if (owner_.on_write) owner_.on_write(p_);
    if (int e = owner_.injected_write(p_)) return e;
    return real_->write(bytes);
  }
  int sync() override { return real_->sync(); }
  int close() override { return real_->close(); }
  int start_writeback() override { return real_->start_writeback(); }

 private:
  FaultyFiles& owner_;
  std::filesystem::path p_;
  std::unique_ptr<platform::OutFile> real_;
};

}  // namespace

std::expected<std::unique_ptr<platform::OutFile>, int> FaultyFiles::open_write(const std::filesystem::path& p) {
  if (int e = injected(FileOp::OpenWrite, p)) return std::unexpected(e);
  auto real = platform::real_files().open_write(p);
  // A real failure to open keeps its own errno, just as an injected one does.
  if (!real) return real;
  return std::make_unique<FaultyOutFile>(*this, p, std::move(*real));
}

int FaultyFiles::flush(const std::filesystem::path& p) {
  if (int e = injected(FileOp::Flush, p)) return e;
  return platform::Files::flush(p);
}

Result<int> FaultyFiles::open_read(const std::filesystem::path& p) {
  {
    // Recorded ahead of the hook and the rules, so opened() also lists attempts that fail. The
    // lock ends with this block because the hook may block for long and injected() takes the same
    // mutex again.
    std::lock_guard l(m_);
    opened_.push_back(p);
  }
  if (on_open) on_open(p);
  ZEV_INJECT(FileOp::OpenRead, p);
  return platform::real_files().open_read(p);
}

std::expected<platform::FileInfo, int> FaultyFiles::stat(const std::filesystem::path& p) {
  if (int e = injected(FileOp::Stat, p)) return std::unexpected(e);
  return platform::real_files().stat(p);
}

std::expected<platform::FileInfo, int> FaultyFiles::lstat(const std::filesystem::path& p) {
  if (int e = injected(FileOp::Stat, p)) return std::unexpected(e);
  return platform::real_files().lstat(p);
}

int FaultyFiles::set_mode(const std::filesystem::path& p, uint32_t mode) {
  if (int e = injected(FileOp::SetMode, p)) return e;
  return platform::real_files().set_mode(p, mode);
}

std::expected<std::vector<std::string>, int> FaultyFiles::list_names(const std::filesystem::path& dir) {
  if (int e = injected(FileOp::List, dir)) return std::unexpected(e);
  return platform::real_files().list_names(dir);
}

std::optional<uint64_t> FaultyFiles::free_space(const std::filesystem::path& p) {
  if (free_bytes) return free_bytes;
  return platform::real_files().free_space(p);
}

std::vector<std::filesystem::path> FaultyFiles::opened() const {
  std::lock_guard l(m_);
  return opened_;
}

}  // namespace zev::test
