#include "platform/child.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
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
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // A fifo or a device in a copied process folder would hang or never end.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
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

std::expected<Process, int> Process::start_waited(const std::filesystem::path& waiter,
                                                  const std::vector<std::string>& argv,
                                                  const std::filesystem::path& cwd,
                                                  const std::vector<std::string>& environment,
                                                  const std::filesystem::path& exit_file) {
  if (argv.empty()) return std::unexpected(EINVAL);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  std::vector<std::string> wargv = {waiter.string(), "--fim", exit_file.string(), "--"};
  wargv.insert(wargv.end(), argv.begin(), argv.end());
  SpawnOptions opt;
  opt.cwd = cwd;
  opt.environment = &environment;
  opt.stdout_fd = fds[1];
  auto wpid = spawn_process(wargv, opt);
  ::close(fds[1]);
  if (!wpid) {
    ::close(fds[0]);
    return std::unexpected(wpid.error());
  }
  Process w(static_cast<uint32_t>(*wpid), open_pidfd(*wpid), true);
  // One line: "pid N" once the client runs, "err N" when it could not start.
  std::string report;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (report.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buf[64];
    ssize_t r = ::read(fds[0], buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    report.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fds[0]);
  auto number = [&](std::string_view prefix) -> std::optional<uint64_t> {
    if (!report.starts_with(prefix)) return std::nullopt;
    auto end = report.find('\n');
    return to_u64(report.substr(prefix.size(), end - prefix.size()));
  };
  if (auto e = number("err "); e && *e > 0 && *e < 4096) return std::unexpected(static_cast<int>(*e));
  auto cpid = number("pid ");
  if (!cpid || *cpid == 0 || *cpid > static_cast<uint64_t>(INT_MAX)) return std::unexpected(ECHILD);
  // The waiter has not reaped the client before it reported, so the id
  // still names it unless it has ended already; the waiter tells then.
  Process client(static_cast<uint32_t>(*cpid), open_pidfd(static_cast<pid_t>(*cpid)), false);
  client.exit_file_ = exit_file;
  client.waiter_ = std::make_unique<Process>(std::move(w));
  return client;
}

std::optional<Process> Process::open(uint32_t pid, std::optional<std::filesystem::path> exit_file) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return std::nullopt;
  int fd = open_pidfd(static_cast<pid_t>(pid));
  if (fd < 0) {
    if (errno != ENOSYS || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) return std::nullopt;
  }
  Process p(pid, fd, false);
  p.exit_file_ = std::move(exit_file);
  return p;
}

Process::Process(Process&& o) noexcept
    : pid_(std::exchange(o.pid_, 0)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      own_(std::exchange(o.own_, false)),
      ended_(std::exchange(o.ended_, std::nullopt)),
      exit_file_(std::exchange(o.exit_file_, std::nullopt)),
      waiter_(std::move(o.waiter_)),
      gone_at_(std::exchange(o.gone_at_, std::nullopt)) {}

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = std::exchange(o.pid_, 0);
    pidfd_ = std::exchange(o.pidfd_, -1);
    own_ = std::exchange(o.own_, false);
    ended_ = std::exchange(o.ended_, std::nullopt);
    exit_file_ = std::exchange(o.exit_file_, std::nullopt);
    waiter_ = std::move(o.waiter_);
    gone_at_ = std::exchange(o.gone_at_, std::nullopt);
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
  // The waiter goes on by itself; dropping it only reaps it when it ends.
  waiter_.reset();
}

ExitInfo Process::poll() {
  if (ended_) return *ended_;
  if (exit_file_ && pid_ != 0) return poll_watched();
  if (pid_ == 0) return ExitInfo{true, std::nullopt, std::nullopt};
  if (own_) {
    siginfo_t info{};
    int r;
    do {
      r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      // Someone else reaped it (ECHILD): it has ended, its code is lost.
      ended_ = ExitInfo{true, std::nullopt, std::nullopt};
      return *ended_;
    }
    if (info.si_pid == 0) return ExitInfo{};
    ExitInfo e{true, std::nullopt, std::nullopt};
    if (info.si_code == CLD_EXITED)
      e.code = info.si_status;
    else
      e.signal = info.si_status;
    ended_ = e;
    return e;
  }
  if (!gone()) return ExitInfo{};
  ended_ = ExitInfo{true, std::nullopt, std::nullopt};
  return *ended_;
}

bool Process::gone() {
  if (pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    int n;
    do {
      n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0;
  }
  return ::kill(static_cast<pid_t>(pid_), 0) != 0 && errno == ESRCH;
}

ExitInfo Process::poll_watched() {
  if (waiter_) {
    // Our waiter ends only once the client has ended and the file is
    // written, so its end alone tells (the client's id may already be
    // another process's).
    if (!waiter_->poll().ended) return ExitInfo{};
    waiter_.reset();
    if (auto e = read_exit_file(*exit_file_, pid_)) {
      ended_ = *e;
      return *e;
    }
    // The waiter went without a word (killed): the client is watched alone.
  }
  if (!gone()) return ExitInfo{};
  if (auto e = read_exit_file(*exit_file_, pid_)) {
    ended_ = *e;
    return *e;
  }
  // A waiter that is not ours cannot be waited for: give it a moment to
  // write, then the end stays unknown.
  auto now = std::chrono::steady_clock::now();
  if (!gone_at_) gone_at_ = now;
  if (now - *gone_at_ < std::chrono::seconds(3)) return ExitInfo{};
  ended_ = ExitInfo{true, std::nullopt, std::nullopt};
  return *ended_;
}

std::string exit_file_text(uint32_t pid, const ExitInfo& e) {
  std::string out = std::to_string(pid) + "\n";
  if (e.code)
    out += "exit " + std::to_string(*e.code) + "\n";
  else if (e.signal)
    out += "signal " + std::to_string(*e.signal) + "\n";
  return out;
}

std::optional<ExitInfo> read_exit_file(const std::filesystem::path& file, uint32_t pid) {
  auto text = read_proc_file(file.string());
  if (!text || text->size() > 256) return std::nullopt;
  std::istringstream in(*text);
  std::string first, second;
  if (!std::getline(in, first) || !std::getline(in, second)) return std::nullopt;
  if (to_u64(first) != pid) return std::nullopt;
  auto value = [&](std::string_view prefix) -> std::optional<int> {
    if (!second.starts_with(prefix)) return std::nullopt;
    auto v = to_u64(second.substr(prefix.size()));
    if (!v || *v > 255) return std::nullopt;
    return static_cast<int>(*v);
  };
  ExitInfo e{true, std::nullopt, std::nullopt};
  if (auto c = value("exit ")) e.code = c;
  if (auto sig = value("signal ")) e.signal = sig;
  if (e.unknown()) return std::nullopt;
  return e;
}

std::optional<std::filesystem::path> waiter_program() {
  std::error_code ec;
  auto own = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || own.empty()) return std::nullopt;
  auto w = own.parent_path() / "zev-client-waiter";
  if (::access(w.c_str(), X_OK) != 0) return std::nullopt;
  return w;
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

std::optional<uint64_t> process_memory(uint32_t pid) { return resident_memory(proc_path(pid, "")); }

std::optional<uint64_t> resident_memory(const std::filesystem::path& proc_dir) {
  auto text = read_proc_file((proc_dir / "statm").string());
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

std::optional<uint16_t> windows_machine(const std::filesystem::path& program) {
  int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  auto read_at = [&](off_t at, unsigned char* buf, std::size_t n) {
    ssize_t r;
    do {
      r = ::pread(fd, buf, n, at);
    } while (r < 0 && errno == EINTR);
    return r == static_cast<ssize_t>(n);
  };
  std::optional<uint16_t> machine;
  unsigned char dos[64];
  if (read_at(0, dos, sizeof dos) && dos[0] == 'M' && dos[1] == 'Z') {
    // e_lfanew, then "PE\0\0" and the COFF header's machine field.
    uint32_t pe = dos[0x3c] | (dos[0x3d] << 8) | (dos[0x3e] << 16) | (static_cast<uint32_t>(dos[0x3f]) << 24);
    unsigned char head[6];
    if (pe < (1u << 24) && read_at(static_cast<off_t>(pe), head, sizeof head) && head[0] == 'P' && head[1] == 'E' &&
        head[2] == 0 && head[3] == 0)
      machine = static_cast<uint16_t>(head[4] | (head[5] << 8));
  }
  ::close(fd);
  return machine;
}

namespace {

bool executable_file(const std::filesystem::path& p) {
  std::error_code ec;
  return ::access(p.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(p, ec);
}

}  // namespace

bool wine_lacks_32bit(const std::filesystem::path& runner) {
  std::error_code ec;
  auto real = std::filesystem::canonical(runner, ec);
  if (ec) return false;
  // A loader of its own (not Debian's script) decides for itself.
  unsigned char head[2] = {};
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  if (n != 2 || head[0] != '#' || head[1] != '!') return false;
  auto lib = real.parent_path().parent_path() / "lib" / "wine";
  return executable_file(lib / "wine64") && !executable_file(lib / "wine");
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

// `rest` ("/dir/Game.exe") under `root` as Wine finds it: each part that
// is not there as written is the entry of its folder that matches it when
// letter case is ignored; links are resolved along the way.
std::string resolve_ignoring_case(const std::filesystem::path& root, std::string_view rest) {
  std::filesystem::path at = root;
  std::error_code ec;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    auto next = at / std::string(part);
    if (!std::filesystem::exists(next, ec)) {
      for (const auto& entry : std::filesystem::directory_iterator(at, ec)) {
        if (equal_ignoring_case(entry.path().filename().string(), part)) {
          next = entry.path();
          break;
        }
      }
    }
    at = std::move(next);
  }
  auto real = std::filesystem::weakly_canonical(at, ec);
  return ec ? at.string() : real.string();
}

// What Wine maps a process's drives to: the dosdevices folder of its prefix.
struct WineDrives {
  std::optional<std::filesystem::path> dosdevices;
};

std::optional<std::string> environ_value(uint32_t pid, std::string_view name) {
  auto text = read_proc_file(proc_path(pid, "environ"));
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto end = rest.find('\0');
    auto entry = rest.substr(0, end);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

WineDrives wine_drives(uint32_t pid) {
  WineDrives d;
  std::filesystem::path prefix;
  if (auto p = environ_value(pid, "WINEPREFIX"); p && !p->empty() && p->front() == '/')
    prefix = *p;
  else if (auto h = environ_value(pid, "HOME"); h && !h->empty() && h->front() == '/')
    prefix = std::filesystem::path(*h) / ".wine";
  if (!prefix.empty()) d.dosdevices = prefix / "dosdevices";
  return d;
}

// "C:\dir\Game.exe" (any letter case, either slash) through the prefix's
// drive links ("c:" -> "../drive_c"); without them only "Z:", which Wine
// maps to "/".
std::optional<std::string> unix_form(std::string_view arg, const WineDrives& drives) {
  if (arg.size() < 3 || arg[1] != ':' || (arg[2] != '\\' && arg[2] != '/')) return std::nullopt;
  char letter = lower(arg[0]);
  if (letter < 'a' || letter > 'z') return std::nullopt;
  std::string rest(arg.substr(2));
  for (auto& c : rest)
    if (c == '\\') c = '/';
  std::filesystem::path root;
  if (drives.dosdevices) {
    std::error_code ec;
    root = std::filesystem::canonical(*drives.dosdevices / std::string{letter, ':'}, ec);
    if (ec) root.clear();
  }
  if (root.empty() && letter == 'z') root = "/";
  if (root.empty()) return std::nullopt;
  return resolve_ignoring_case(root, rest);
}

bool names_path(std::string_view arg, const std::string& program, const WineDrives& drives) {
  if (arg == program) return true;
  auto u = unix_form(arg, drives);
  return u && *u == program;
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
    if (windows_machine(program) == kMachineI386 && wine_lacks_32bit(*runner))
      return std::unexpected(
          "o jogo é um programa Windows de 32 bits e o Wine instalado não tem a parte de 32 bits: instale o pacote "
          "wine32 (sudo dpkg --add-architecture i386 && sudo apt-get update && sudo apt-get install wine32:i386)");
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
  std::optional<WineDrives> drives;
  for (std::size_t i = 0; i < cmd.size() && i < 3; ++i) {
    if (cmd[i] == given.string() || cmd[i] == resolved.string()) return true;
    if (cmd[i].size() < 3 || cmd[i][1] != ':') continue;
    if (!drives) drives = wine_drives(pid);
    if (names_path(cmd[i], given.string(), *drives) || names_path(cmd[i], resolved.string(), *drives)) return true;
  }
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
