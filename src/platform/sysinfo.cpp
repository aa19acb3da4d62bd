/*
 * Loads small text files under a root folder and parses them into facts about the machine and its
 * processes; two free functions read regular files from their end instead. The SystemReader
 * methods build a path with at(), load it through read_small and pick values out with each_line,
 * fields, number and trim. Those helpers hand out views into the loaded text, so the text must
 * outlive them. What can't be read or parsed becomes an empty optional, a fallback name or a
 * skipped entry. The reader keeps just its root and the tick rate, so a later call sees fresh
 * values.
 */
#include "platform/sysinfo.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <set>
#include <string_view>

#include "platform/child.hpp"

namespace zev::platform {

namespace fs = std::filesystem;

namespace {

// Small files of /proc and /sys report a size of 0: read until the end.
std::optional<std::string> read_small(const fs::path& p, std::size_t cap = 4u << 20) {
  // The file type is checked only after the open, so the open itself must not block: O_NONBLOCK
  // keeps a fifo without a writer from holding it up, and O_NOCTTY keeps a terminal from becoming
  // the controlling one.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // A fifo or a device here would hang or never end.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after the append, so the result can exceed the cap by up to one buffer. A longer
    // file comes back shortened, not refused.
    if (out.size() > cap) break;
  }
  ::close(fd);
  return out;
}

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

template <class F>
void each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    // Without a newline nl is npos and the line is the whole rest, so an unterminated last line
    // still reaches f. A final newline adds no empty line after it.
    std::string_view line = text.substr(0, nl);
    if (!f(line)) return;
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

// The whole view has to be the number: "12kB", an empty view and a value too large for T all give
// none. from_chars takes neither leading blanks nor a "0x" prefix, which is why hex_file strips
// both first.
template <class T>
std::optional<T> number(std::string_view s, int base = 10) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") out.emplace_back(n);
  }
  ::closedir(d);
  return out;
}

// Names of vendor and device from the PCI id database.
std::optional<std::string> pci_name(std::string_view ids, uint32_t vendor, uint32_t device) {
  std::optional<std::string> vendor_name;
  std::optional<std::string> found;
  each_line(ids, [&](std::string_view line) {
    if (line.empty() || line[0] == '#') return true;
    if (line[0] != '\t') {
      if (vendor_name) return false;  // past our vendor's devices
      // A vendor line such as "1234  Some Maker" holds the hex id in its first four characters and
      // the name after it.
      if (line.size() > 6 && number<uint32_t>(line.substr(0, 4), 16) == vendor)
        vendor_name = std::string(trim(line.substr(4)));
      return true;
    }
    // One leading tab marks a device of the vendor above, two a subsystem of a device. Device
    // lines ahead of the wanted vendor are passed over, because device ids are unique only within
    // a vendor.
    if (!vendor_name || line.size() < 7 || line[1] == '\t') return true;
    if (number<uint32_t>(line.substr(1, 4), 16) == device) {
      found = *vendor_name + " " + std::string(trim(line.substr(5)));
      return false;
    }
    return true;
  });
  if (found) return found;
  // A known vendor with an unlisted device still gives the vendor's name; an unknown vendor gives
  // none.
  return vendor_name;
}

std::optional<uint32_t> hex_file(const fs::path& p) {
  auto t = read_small(p);
  if (!t) return std::nullopt;
  std::string_view s = trim(*t);
  if (s.starts_with("0x")) s.remove_prefix(2);
  return number<uint32_t>(s, 16);
}

// The times of `comm` may hold blanks and parentheses: the fields start after
// the last ")".
struct StatLine {
  std::string comm;
  uint64_t ticks = 0;
};
std::optional<StatLine> parse_stat(std::string_view s) {
  auto open = s.find('(');
  auto close = s.rfind(')');
  // The first "(" and the last ")" enclose the name, so "7 (a) b) S ..." yields "a) b".
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  StatLine out;
  out.comm = std::string(s.substr(open + 1, close - open - 1));
  auto f = fields(s.substr(close + 1));
  // After the name: state(3) ... utime(14) stime(15), counted from 1.
  if (f.size() < 13) return std::nullopt;
  // The split starts at field 3, so field k sits at index k - 3: utime at 11 and stime at 12.
  auto ut = number<uint64_t>(f[11]);
  auto st = number<uint64_t>(f[12]);
  if (!ut || !st) return std::nullopt;
  out.ticks = *ut + *st;
  return out;
}

// The name a player knows a program by: the kernel's name of the process,
// which is cut at 15 bytes; the start of the command line's program name is
// taken when it continues that cut name (a Windows program under its runner
// shows its own file name there).
std::string process_name(const std::string& comm, const std::optional<std::string>& cmdline) {
  // A name shorter than 15 bytes was not cut, so the command line has nothing to add.
  if (comm.size() < 15 || !cmdline) return comm;
  // Arguments in cmdline are separated by NUL bytes; the first one is the program.
  std::string_view arg0 = std::string_view(*cmdline).substr(0, cmdline->find('\0'));
  // Either kind of slash ends the folder part: "C:\bin\some-long-client.exe" becomes
  // "some-long-client.exe", which continues the cut name "some-long-clien" and replaces it.
  auto slash = arg0.find_last_of("/\\");
  if (slash != std::string_view::npos) arg0.remove_prefix(slash + 1);
  if (arg0.size() > comm.size() && arg0.starts_with(comm)) return std::string(arg0);
  return comm;
}

// Adds the busy time found behind one process's descriptors to `out`. A folder that can't be
// listed adds nothing, so the process stays in the snapshot with no engine times.
void read_engines(const fs::path& fdinfo_dir, std::map<std::string, uint64_t>& out) {
  // One DRM client can stand behind several descriptors: count it once.
  std::set<std::string> clients;
  for (const std::string& fd : folder_names(fdinfo_dir)) {
    auto t = read_small(fdinfo_dir / fd, 1u << 16);
    if (!t || t->find("drm-engine-") == std::string::npos) continue;
    std::string client;
    std::map<std::string, uint64_t> engines;
    each_line(*t, [&](std::string_view line) {
      auto colon = line.find(':');
      if (colon == std::string_view::npos) return true;
      std::string_view key = line.substr(0, colon);
      std::string_view value = trim(line.substr(colon + 1));
      if (key == "drm-client-id") client = std::string(value);
      // The capacity keys share the prefix but carry no busy time. "drm-engine-render: 1200 ns"
      // adds 1200 under "render", the prefix being 11 characters long.
      if (key.starts_with("drm-engine-") && !key.starts_with("drm-engine-capacity-")) {
        auto f = fields(value);
        if (f.size() == 2 && f[1] == "ns")
          if (auto ns = number<uint64_t>(f[0])) engines[std::string(key.substr(11))] += *ns;
      }
      return true;
    });
    // Done after the whole text is parsed, since the client id may stand below the engine lines. A
    // descriptor that names no client can't be matched with others and is counted.
    if (!client.empty() && !clients.insert(client).second) continue;
    for (auto& [k, v] : engines) out[k] += v;
  }
}

}  // namespace

SystemReader::SystemReader(fs::path root) : root_(std::move(root)) {
  long t = ::sysconf(_SC_CLK_TCK);
  // sysconf answers -1 on failure. The rate is used as a divisor later, so it must stay above
  // zero.
  ticks_per_second_ = t > 0 ? static_cast<uint64_t>(t) : 100;
}

// `rel` must not start with a slash: joining an absolute path would discard the root.
fs::path SystemReader::at(std::string_view rel) const { return root_ / rel; }

std::optional<std::string> SystemReader::cpu_name() const {
  auto t = read_small(at("proc/cpuinfo"));
  if (!t) return std::nullopt;
  std::optional<std::string> name;
  each_line(*t, [&](std::string_view line) {
    auto colon = line.find(':');
    if (colon != std::string_view::npos && trim(line.substr(0, colon)) == "model name") {
      std::string_view v = trim(line.substr(colon + 1));
      if (!v.empty()) name = std::string(v);
      return false;
    }
    return true;
  });
  return name;
}

std::optional<uint32_t> SystemReader::online_cpus() const {
  auto t = read_small(at("sys/devices/system/cpu/online"));
  if (!t) return std::nullopt;
  uint32_t count = 0;
  std::string_view s = trim(*t);
  // The list holds single numbers and ranges: "0-3,6" counts 4 + 1 = 5. One malformed part voids
  // the whole answer instead of giving too low a count.
  while (!s.empty()) {
    auto comma = s.find(',');
    std::string_view part = s.substr(0, comma);
    auto dash = part.find('-');
    auto lo = number<uint32_t>(part.substr(0, dash));
    auto hi = dash == std::string_view::npos ? lo : number<uint32_t>(part.substr(dash + 1));
    if (!lo || !hi || *hi < *lo) return std::nullopt;
    count += *hi - *lo + 1;
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (count == 0) return std::nullopt;
  return count;
}

std::optional<std::pair<uint64_t, uint64_t>> SystemReader::memory() const {
  auto t = read_small(at("proc/meminfo"));
  if (!t) return std::nullopt;
  std::optional<uint64_t> total, avail;
  each_line(*t, [&](std::string_view line) {
    auto f = fields(line);
    if (f.size() >= 2) {
      // "MemTotal: 16000 kB" becomes 16384000 bytes; a line without the unit is taken as it
      // stands.
      uint64_t scale = f.size() >= 3 && f[2] == "kB" ? 1024 : 1;
      auto v = number<uint64_t>(f[1]);
      if (v && f[0] == "MemTotal:") total = *v * scale;
      if (v && f[0] == "MemAvailable:") avail = *v * scale;
    }
    return true;
  });
  if (!total || !avail) return std::nullopt;
  return std::pair{*total, *avail};
}

std::vector<std::string> SystemReader::display_adapters() const {
  // card0, card1, ... in number order; card0-HDMI-A-1 and the like are
  // connectors of a card.
  std::vector<std::pair<uint32_t, std::string>> cards;
  for (const std::string& n : folder_names(at("sys/class/drm"))) {
    if (!n.starts_with("card")) continue;
    // number() refuses "0-HDMI-A-1", which drops the connectors. Sorting by the parsed number puts
    // card2 before card10, which sorting by name would not.
    if (auto k = number<uint32_t>(std::string_view(n).substr(4))) cards.emplace_back(*k, n);
  }
  std::sort(cards.begin(), cards.end());
  std::vector<std::string> out;
  std::optional<std::string> ids;
  for (const auto& [k, n] : cards) {
    fs::path dev = at("sys/class/drm") / n / "device";
    std::optional<std::string> name;
    auto vendor = hex_file(dev / "vendor");
    auto device = hex_file(dev / "device");
    if (vendor && device) {
      // Loaded at the first card that has both ids and kept for the rest. The empty string records
      // a failed load, so further cards don't try the files again.
      if (!ids) {
        ids = read_small(at("usr/share/misc/pci.ids"), 64u << 20);
        if (!ids) ids = read_small(at("usr/share/hwdata/pci.ids"), 64u << 20);
        if (!ids) ids = std::string();
      }
      name = pci_name(*ids, *vendor, *device);
    }
    if (!name) {
      std::error_code ec;
      auto driver = fs::read_symlink(dev / "driver", ec);
      if (!ec && !driver.filename().empty()) name = driver.filename().string();
    }
    // Two adapters with the same name give one entry, at the place of the first.
    if (name && std::find(out.begin(), out.end(), *name) == out.end()) out.push_back(*name);
  }
  return out;
}

std::string SystemReader::system_name() const {
  std::string name;
  for (const char* rel : {"etc/os-release", "usr/lib/os-release"}) {
    auto t = read_small(at(rel));
    if (!t) continue;
    each_line(*t, [&](std::string_view line) {
      if (!line.starts_with("PRETTY_NAME=")) return true;
      std::string_view v = trim(line.substr(12));
      // Strips one matching pair of quotes. The size check keeps a lone quote from being taken for
      // both ends.
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      name = std::string(v);
      return false;
    });
    // The first file that can be read decides, even when it has no PRETTY_NAME; the second is
    // tried only if the first can't be read.
    break;
  }
  if (name.empty()) name = "Linux";
  if (auto rel = read_small(at("proc/sys/kernel/osrelease"))) {
    std::string_view r = trim(*rel);
    if (!r.empty()) name += " (" + std::string(r) + ")";
  }
  return name;
}

std::optional<CpuTimes> SystemReader::cpu_times() const {
  auto t = read_small(at("proc/stat"));
  if (!t) return std::nullopt;
  std::string_view first = std::string_view(*t).substr(0, t->find('\n'));
  auto f = fields(first);
  if (f.size() < 5 || f[0] != "cpu") return std::nullopt;
  // user nice system idle iowait irq softirq steal; guest time is already
  // counted in user time.
  uint64_t v[8] = {};
  // A line with fewer columns leaves the missing states at 0.
  for (std::size_t i = 0; i < 8 && i + 1 < f.size(); ++i) {
    auto n = number<uint64_t>(f[i + 1]);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  uint64_t total = 0;
  for (uint64_t x : v) total += x;
  // Turns ticks into 100-ns units, of which a second has 10,000,000: at 100 ticks per second, one
  // tick is 100,000 units.
  const uint64_t scale = 10'000'000 / ticks_per_second_;
  return CpuTimes{(v[3] + v[4]) * scale, total * scale};
}

ProcessSnapshot SystemReader::processes() const {
  ProcessSnapshot out;
  const uint64_t scale = 10'000'000 / ticks_per_second_;
  for (const std::string& n : folder_names(at("proc"))) {
    // Process folders are those whose whole name is a number; "self" or "meminfo" fails here.
    auto pid = number<uint32_t>(n);
    if (!pid || *pid == 0) continue;
    fs::path dir = at("proc") / n;
    auto stat = read_small(dir / "stat");
    auto resident = resident_memory(dir);
    if (!stat || !resident) continue;  // ended meanwhile
    auto line = parse_stat(*stat);
    if (!line) continue;
    ProcessEntry e;
    e.name = process_name(line->comm, read_small(dir / "cmdline", 1u << 16));
    e.time = line->ticks * scale;
    e.rss_bytes = *resident;
    read_engines(dir / "fdinfo", e.engine_ns);
    out.emplace(*pid, std::move(e));
  }
  return out;
}

std::optional<FileTail> read_file_tail(const fs::path& p, std::size_t max) {
  // O_NOFOLLOW fails the open when the last component of the path is a link.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  // With 1000 bytes and a max of 300, reading starts at 700; with 200 bytes it starts at 0 and
  // nothing is cut.
  off_t start = size > max ? static_cast<off_t>(size - max) : 0;
  std::string out;
  out.resize(static_cast<std::size_t>(size > max ? max : size));
  std::size_t got = 0;
  while (got < out.size()) {
    // The range was fixed by fstat, so bytes appended since then are not read.
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, start + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;  // shortened meanwhile
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return FileTail{std::move(out), start > 0};
}

bool read_backwards(const fs::path& p, std::size_t piece, const std::function<bool(std::string_view, bool first)>& fn) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || piece == 0) {
    ::close(fd);
    return false;
  }
  std::string buf(piece, '\0');
  auto end = static_cast<uint64_t>(st.st_size);
  bool ok = true;
  for (;;) {
    // 10 bytes in pieces of 4 arrive as offsets 6-9, 2-5 and 0-1, the last one flagged as first.
    // An empty file gives one call with an empty view.
    uint64_t start = end > piece ? end - piece : 0;
    std::size_t want = static_cast<std::size_t>(end - start), got = 0;
    while (got < want) {
      ssize_t n = ::pread(fd, buf.data() + got, want - got, static_cast<off_t>(start + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;  // an error, or shortened meanwhile
      got += static_cast<std::size_t>(n);
    }
    if (!ok) break;
    // The view points into a buffer that the next round overwrites, so `fn` must copy what it
    // keeps. Stopping early still answers true.
    if (!fn(std::string_view(buf.data(), got), start == 0) || start == 0) break;
    end = start;
  }
  ::close(fd);
  return ok;
}

}  // namespace zev::platform
