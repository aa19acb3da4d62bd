#include "platform/child.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/spawn.hpp"

extern char** environ;

namespace zev::platform {

std::vector<std::string> environment_with(const EnvChanges& changes) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const auto& [n, v] : changes)
      if (n == name) changed = true;
    if (!changed) out.emplace_back(entry);
  }
  for (const auto& [n, v] : changes)
    if (v) out.push_back(n + "=" + *v);
  return out;
}

namespace {

int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

std::optional<std::string> read_proc_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string proc_path(uint32_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// The fields of /proc/PID/stat after the command name, which may itself hold
// spaces and parentheses: field 3 (state) is element 0.
std::optional<std::vector<std::string>> stat_fields(uint32_t pid) {
  auto text = read_proc_file(proc_path(pid, "stat"));
  if (!text) return std::nullopt;
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream in(text->substr(close + 1));
  std::vector<std::string> fields;
  std::string f;
  while (in >> f) fields.push_back(f);
  return fields;
}

std::optional<uint64_t> to_u64(const std::string& s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

long clock_ticks() {
  long t = sysconf(_SC_CLK_TCK);
  return t > 0 ? t : 100;
}

// Read once: the boot time is a fixed fact of this run of the machine.
std::optional<uint64_t> boot_time() {
  static std::once_flag once;
  static std::optional<uint64_t> value;
  std::call_once(once, [] {
    auto text = read_proc_file("/proc/stat");
    if (!text) return;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("btime ")) value = to_u64(line.substr(6));
  });
  return value;
}

bool is_pid_text(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

}  // namespace

std::expected<Process, int> Process::start(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                           const std::vector<std::string>& environment) {
  SpawnOptions opt;
  opt.cwd = cwd;
  opt.null_stdio = true;
  opt.environment = &environment;
  auto pid = spawn_process(argv, opt);
  if (!pid) return std::unexpected(pid.error());
  // Our unreaped child keeps its id, so the pidfd cannot name another process.
  int fd = open_pidfd(*pid);
  return Process(static_cast<uint32_t>(*pid), fd, true);
}

std::optional<Process> Process::open(uint32_t pid) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return std::nullopt;
  int fd = open_pidfd(static_cast<pid_t>(pid));
  if (fd < 0) {
    if (errno != ENOSYS || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) return std::nullopt;
  }
  return Process(pid, fd, false);
}

Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, 0)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      own_(std::exchange(o.own_, false)),
      ended_(std::exchange(o.ended_, std::nullopt)) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = std::exchange(o.pid_, 0);
    pidfd_ = std::exchange(o.pidfd_, -1);
    own_ = std::exchange(o.own_, false);
    ended_ = std::exchange(o.ended_, std::nullopt);
  }
  return *this;
}

Process::~Process() { release(); }

void Process::release() {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
  if (own_ && !ended_ && pid_ != 0) reap_in_background(static_cast<pid_t>(pid_));
  own_ = false;
  pid_ = 0;
}

ExitInfo Process::poll() {
  if (ended_) return *ended_;
  if (pid_ == 0) return ExitInfo{true, std::nullopt};
  if (own_) {
    siginfo_t info{};
    int r;
    do {
      r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      // Someone else reaped it (ECHILD): it has ended, its code is lost.
      ended_ = ExitInfo{true, std::nullopt};
      return *ended_;
    }
    if (info.si_pid == 0) return ExitInfo{};
    ExitInfo e{true, std::nullopt};
    if (info.si_code == CLD_EXITED) e.code = info.si_status;
    ended_ = e;
    return e;
  }
  bool ended;
  if (pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    int n;
    do {
      n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    ended = n > 0;
  } else {
    ended = ::kill(static_cast<pid_t>(pid_), 0) != 0 && errno == ESRCH;
  }
  if (!ended) return ExitInfo{};
  ended_ = ExitInfo{true, std::nullopt};
  return *ended_;
}

std::optional<uint64_t> process_creation_time(uint32_t pid) {
  auto f = stat_fields(pid);
  // starttime is field 22, element 19.
  if (!f || f->size() < 20) return std::nullopt;
  auto ticks = to_u64((*f)[19]);
  auto boot = boot_time();
  if (!ticks || !boot) return std::nullopt;
  constexpr uint64_t kEpochDelta = 11644473600ULL;  // 1601 to 1970, seconds
  constexpr uint64_t kUnitsPerSecond = 10'000'000ULL;
  uint64_t ticks_per_s = static_cast<uint64_t>(clock_ticks());
  uint64_t since_boot =
      (*ticks / ticks_per_s) * kUnitsPerSecond + (*ticks % ticks_per_s) * kUnitsPerSecond / ticks_per_s;
  return (*boot + kEpochDelta) * kUnitsPerSecond + since_boot;
}

bool same_creation_time(uint64_t a, uint64_t b) {
  constexpr uint64_t kSecond = 10'000'000ULL;
  return a == b || (a > b ? a - b : b - a) == kSecond;
}

std::optional<std::filesystem::path> process_image_path(uint32_t pid) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink(proc_path(pid, "exe"), ec);
  if (ec || p.empty()) return std::nullopt;
  std::string s = p.string();
  constexpr std::string_view deleted = " (deleted)";
  if (s.ends_with(deleted)) s.resize(s.size() - deleted.size());
  return std::filesystem::path(s);
}

std::vector<std::string> process_command_line(uint32_t pid) {
  std::vector<std::string> out;
  auto text = read_proc_file(proc_path(pid, "cmdline"));
  if (!text) return out;
  std::size_t start = 0;
  while (start < text->size()) {
    auto end = text->find('\0', start);
    if (end == std::string::npos) end = text->size();
    out.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<uint64_t> process_memory(uint32_t pid) {
  auto text = read_proc_file(proc_path(pid, "statm"));
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string size, resident;
  if (!(in >> size >> resident)) return std::nullopt;
  auto pages = to_u64(resident);
  long page = sysconf(_SC_PAGESIZE);
  if (!pages || page <= 0) return std::nullopt;
  return *pages * static_cast<uint64_t>(page);
}

std::optional<uint64_t> process_cpu_time(uint32_t pid) {
  auto f = stat_fields(pid);
  // utime and stime are fields 14 and 15.
  if (!f || f->size() < 13) return std::nullopt;
  auto u = to_u64((*f)[11]);
  auto s = to_u64((*f)[12]);
  if (!u || !s) return std::nullopt;
  uint64_t ticks = *u + *s;
  uint64_t per_s = static_cast<uint64_t>(clock_ticks());
  return (ticks / per_s) * 10'000'000ULL + (ticks % per_s) * 10'000'000ULL / per_s;
}

std::vector<uint32_t> process_ids() {
  std::vector<uint32_t> out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (auto* e = ::readdir(d)) {
    if (!is_pid_text(e->d_name)) continue;
    auto v = to_u64(e->d_name);
    if (v && *v <= UINT32_MAX) out.push_back(static_cast<uint32_t>(*v));
  }
  ::closedir(d);
  return out;
}

uint64_t total_physical_memory() {
  struct sysinfo si {};
  if (::sysinfo(&si) != 0) return 0;
  return static_cast<uint64_t>(si.totalram) * si.mem_unit;
}

unsigned processor_count() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

bool is_windows_program(const std::filesystem::path& program) {
  int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char head[2] = {};
  ssize_t n;
  do {
    n = ::read(fd, head, 2);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n == 2 && head[0] == 'M' && head[1] == 'Z';
}

std::optional<std::string> getenv_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// "Z:\dir\Game.exe" (any letter case, either slash) names "/dir/Game.exe".
bool names_path(std::string_view arg, const std::string& program) {
  if (arg == program) return true;
  if (arg.size() < 3 || lower(arg[0]) != 'z' || arg[1] != ':') return false;
  std::string unix_form(arg.substr(2));
  for (auto& c : unix_form)
    if (c == '\\') c = '/';
  return equal_ignoring_case(unix_form, program);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> program_argv(const std::filesystem::path& program,
                                                                  const std::vector<std::string>& args,
                                                                  const EnvGet& env) {
  std::vector<std::string> argv;
  if (is_windows_program(program)) {
    std::optional<std::filesystem::path> runner;
    if (auto set = env("ZEV_RUNNER"); set && !set->empty()) {
      if (set->front() != '/') return std::unexpected("ZEV_RUNNER precisa ser um caminho absoluto: " + *set);
      runner = std::filesystem::path(*set);
    } else {
      runner = find_on_path("wine", env("PATH"));
    }
    if (!runner)
      return std::unexpected("o jogo é um programa Windows e precisa do Wine (instale o wine ou defina ZEV_RUNNER)");
    argv.push_back(runner->string());
  }
  argv.push_back(program.string());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

namespace {

std::filesystem::path canonical_or_same(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p : c;
}

// The runner was handed the path as the launcher wrote it; the kernel
// reports the image with links resolved.
bool runs(uint32_t pid, const std::filesystem::path& given, const std::filesystem::path& resolved, bool windows) {
  if (auto image = process_image_path(pid); image && *image == resolved) return true;
  if (!windows) return false;
  auto cmd = process_command_line(pid);
  for (std::size_t i = 0; i < cmd.size() && i < 3; ++i)
    if (names_path(cmd[i], given.string()) || names_path(cmd[i], resolved.string())) return true;
  return false;
}

}  // namespace

bool runs_program(uint32_t pid, const std::filesystem::path& program) {
  auto p = canonical_or_same(program);
  return runs(pid, program, p, is_windows_program(p));
}

std::size_t count_program_copies(const std::filesystem::path& program) {
  auto p = canonical_or_same(program);
  bool windows = is_windows_program(p);
  std::size_t n = 0;
  for (uint32_t pid : process_ids())
    if (runs(pid, program, p, windows)) ++n;
  return n;
}

}  // namespace zev::platform
