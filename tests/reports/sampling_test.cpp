/*
 * Checks what the reports read of a machine: its fixed facts, its load between two snapshots, and
 * the end of a log file. Most readings come from a Machine, a temporary folder laid out like
 * /proc, /sys and /etc, which a SystemReader takes as its root. For a load sample, a SteppingClock
 * rewrites that folder while the sampler sleeps, so the second snapshot differs from the first by
 * known amounts. The selection rules are also checked on hand-made snapshots passed straight to
 * compute_usage. The last test reads the real machine, where just ranges and sysconf's own figures
 * can be expected.
 */
#include "reports/sampling.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/text.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace zev::reports {
namespace {

namespace fs = std::filesystem;
using platform::SystemReader;

// Makes the parent folders first, so a test can name a deep path such as proc/20/fdinfo/3
// directly.
void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  test::write_file(p, bytes);
}

// A /proc, /sys and /etc of the test's own.
struct Machine {
  test::TempDir dir;
  const fs::path& root() const { return dir.path(); }
  // Processor times in the stat files count this unit, so the tests scale by it instead of
  // assuming 100 ticks a second.
  long tck = ::sysconf(_SC_CLK_TCK);

  Machine() {
    put(root() / "proc/cpuinfo",
        "processor\t: 0\nmodel name\t: Test CPU @ 3.00GHz\n\nprocessor\t: 1\nmodel name\t: Test CPU @ 3.00GHz\n");
    // A range and a single number: 0-3 gives four and 6 one more, so five processors. cpuinfo
    // lists two, which shows the count comes from here.
    put(root() / "sys/devices/system/cpu/online", "0-3,6\n");
    // MemFree is tiny on purpose: a reader that took it for MemAvailable would report 0 MB free.
    put(root() / "proc/meminfo", "MemTotal:       16318360 kB\nMemFree:  100 kB\nMemAvailable:    8159180 kB\n");
    put(root() / "etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    put(root() / "proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    cpu(1000, 9000);
  }
  // Times in clock ticks, as the kernel writes them.
  void cpu(uint64_t busy, uint64_t idle) {
    put(root() / "proc/stat",
        "cpu  " + std::to_string(busy) + " 0 0 " + std::to_string(idle) + " 0 0 0 0 0 0\ncpu0 1 2 3 4\nintr 1\n");
  }
  // All processor time goes into utime, the 14th field of stat, and stime stays 0. The memory that
  // varies is statm's second field, in pages; the rss in stat is always 10. Every process has the
  // start time 100, so a reused id can be told by its name alone.
  void process(uint32_t pid, std::string_view comm, uint64_t ticks, uint64_t rss_pages, std::string_view cmdline = "") {
    fs::path d = root() / "proc" / std::to_string(pid);
    put(d / "stat", std::to_string(pid) + " (" + std::string(comm) + ") S 1 1 1 0 -1 4194560 1 0 0 0 " +
                        std::to_string(ticks) + " 0 0 0 20 0 1 0 100 1000 10\n");
    put(d / "statm", "1000 " + std::to_string(rss_pages) + " 10 1 0 100 0\n");
    put(d / "cmdline", std::string(cmdline));
  }
  void engine(uint32_t pid, int fd, std::string_view client, std::string_view lines) {
    put(root() / "proc" / std::to_string(pid) / "fdinfo" / std::to_string(fd),
        "pos:\t0\nflags:\t02\ndrm-driver:\ti915\ndrm-client-id:\t" + std::string(client) + "\n" + std::string(lines));
  }
  void gone(uint32_t pid) { fs::remove_all(root() / "proc" / std::to_string(pid)); }
  // With 4096-byte pages, 900 MiB are 230400 pages.
  uint64_t pages(uint64_t mib) const { return (mib << 20) / static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)); }
};

// Runs the change between the two snapshots while the sampling sleeps.
class SteppingClock final : public Clock {
 public:
  std::function<void()> during_sleep;
  time_point now() override { return inner_.now(); }
  std::chrono::system_clock::time_point wall() override { return inner_.wall(); }
  // The hook runs before the sleep returns, so the second snapshot already sees its changes. The
  // fake clock then moves by exactly the time asked for, which lets the expected shares be exact.
  void sleep(duration d) override {
    if (during_sleep) during_sleep();
    inner_.advance(d);
  }
  asio::awaitable<void> async_sleep(duration d) override { co_await inner_.async_sleep(d); }

 private:
  test::FakeClock inner_;
};

TEST(SystemInfoRead, FromTheMachinesOwnFiles) {
  Machine m;
  put(m.root() / "sys/class/drm/card0/device/vendor", "0x8086\n");
  put(m.root() / "sys/class/drm/card0/device/device", "0x5917\n");
  put(m.root() / "sys/class/drm/card0-HDMI-A-1/status", "connected\n");
  put(m.root() / "sys/class/drm/card1/device/vendor", "0x8086\n");  // same adapter twice: listed once
  put(m.root() / "sys/class/drm/card1/device/device", "0x5917\n");
  put(m.root() / "sys/class/drm/card2/device/vendor", "0x1234\n");  // not in the database: the driver
  put(m.root() / "sys/class/drm/card2/device/device", "0x1111\n");
  // An adapter without a database entry is named after the last part of its driver link's target,
  // here virtio-gpu.
  fs::create_directories(m.root() / "drivers/virtio-gpu");
  fs::create_symlink(m.root() / "drivers/virtio-gpu", m.root() / "sys/class/drm/card2/device/driver");
  // A device number means something only under its vendor: 5917 also stands under 1002, and 1234
  // is here a device of 8086, not a vendor. A search that ignored the indentation would name the
  // wrong adapter.
  put(m.root() / "usr/share/misc/pci.ids",
      "# comment\n1002  Advanced Micro Devices, Inc. [AMD/ATI]\n\t5917  Not this one\n"
      "8086  Intel Corporation\n\t1234  Other\n\t5917  UHD Graphics 620\n\t\t1028 0001  Sub\n");

  SystemInfo s = system_info(SystemReader(m.root()));
  EXPECT_EQ(s.cpu, "Test CPU @ 3.00GHz");
  EXPECT_EQ(s.nucleos, 5u);
  EXPECT_EQ(s.gpus, (std::vector<std::string>{"Intel Corporation UHD Graphics 620", "virtio-gpu"}));
  // Kilobytes are divided by 1024 and cut, not rounded: 16318360 / 1024 is 15935.9 and gives
  // 15935.
  EXPECT_EQ(s.ramMb, 15935u);
  EXPECT_EQ(s.ramLivreMb, 7967u);
  EXPECT_EQ(s.windows, "Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)");
  // The middle piece uses the delimiter x because its text holds a closing bracket followed by a
  // quote, which would end a plain raw string. Both usage fields are null: a single reading has no
  // interval to measure.
  EXPECT_EQ(sysinfo_to_json(s),
            R"({"cpu":"Test CPU @ 3.00GHz","nucleos":5,"gpus":["Intel Corporation UHD Graphics 620","virtio-gpu"],)"
            R"x("ramMb":15935,"ramLivreMb":7967,"windows":"Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)",)x"
            R"("cpuUso":null,"gpuUso":null})");
}

TEST(SystemInfoRead, AnEmptyMachineLeavesEveryFieldEmpty) {
  test::TempDir empty;
  SystemInfo s = system_info(SystemReader(empty.path()));
  // The system's name is the one field with a fallback: without os-release and osrelease it is
  // plain Linux.
  EXPECT_EQ(sysinfo_to_json(s),
            R"({"cpu":null,"nucleos":null,"gpus":[],"ramMb":null,"ramLivreMb":null,"windows":"Linux",)"
            R"("cpuUso":null,"gpuUso":null})");
}

TEST(LagSampling, GroupsSelectsAndSkipsWhatChangedBetweenSnapshots) {
  Machine m;
  const uint64_t t = static_cast<uint64_t>(m.tck);
  m.process(10, "Game.exe", 0, m.pages(900), "C:\\Games\\ZEV\\system\\Game.exe");
  m.process(11, "Worker", 0, m.pages(50));
  m.process(12, "worker", 0, m.pages(30));
  // With 500 MB this would be listed second by memory, so its absence from the result shows that a
  // process must be in the second snapshot too.
  m.process(13, "leaves", 0, m.pages(500));
  m.process(14, "reused", 0, m.pages(10));
  m.process(15, "a-very-long-nam", 0, m.pages(3), "/usr/bin/a-very-long-name-indeed\0--flag");
  SteppingClock clock;
  clock.during_sleep = [&] {
    // The machine ran 1.5 s on 5 processors: 7.5 s of processor time, 20 % busy.
    m.cpu(1000 + t * 3 / 2, 9000 + t * 6);
    // Multiplying before dividing keeps the integer arithmetic exact. At 100 ticks a second this
    // is 75 of the 750 ticks the machine counted.
    m.process(10, "Game.exe", t * 3 / 4, m.pages(900), "C:\\Games\\ZEV\\system\\Game.exe");  // 10 % of it
    m.process(11, "Worker", t * 3 / 10, m.pages(50));                                        // 4 %
    m.process(12, "worker", t * 3 / 10, m.pages(30));                                        // 4 %
    m.gone(13);
    // Taken as the same process, its 4 s would be 53 % of the 7.5 s. The changed name means there
    // is no earlier time to subtract, so it is listed at 0 % with its memory.
    m.process(14, "other", t * 4, m.pages(10));  // same id, another program
    // The kernel keeps 15 characters of a process name; the full one comes from the file name in
    // the command line.
    m.process(15, "a-very-long-nam", 0, m.pages(3), "/usr/bin/a-very-long-name-indeed\0--flag");
  };

  LagSample s = sample_lag_data(SystemReader(m.root()), clock);
  EXPECT_TRUE(s.game_seen);
  EXPECT_EQ(s.system.cpuUso, 20.0);
  EXPECT_EQ(s.system.gpuUso, std::nullopt);  // no driver reported engine times
  // Names that differ only in case form one group: Worker and worker add up to 4 % + 4 % and 50 +
  // 30 MB.
  EXPECT_EQ(
      process_usage_to_json(s.processes),
      R"([{"n":"Game.exe","cpu":10.0,"gpu":null,"mb":900},{"n":"Worker","cpu":8.0,"gpu":null,"mb":80},)"
      R"({"n":"other","cpu":0.0,"gpu":null,"mb":10},{"n":"a-very-long-name-indeed","cpu":0.0,"gpu":null,"mb":3}])");
}

TEST(LagSampling, GraphicsEnginesFromTheDriversClientInformation) {
  Machine m;
  m.process(20, "Game.exe", 0, m.pages(100));
  m.process(21, "compositor", 0, m.pages(5));
  // Two descriptors of one client are counted once.
  m.engine(20, 3, "7", "drm-engine-render:\t1000000 ns\ndrm-engine-video:\t0 ns\n");
  m.engine(20, 4, "7", "drm-engine-render:\t1000000 ns\ndrm-engine-video:\t0 ns\n");
  // The capacity line begins like an engine's but holds a count, not a time. With it in the first
  // snapshot the client's share is still 300 ms of 1.5 s, 20 %.
  m.engine(21, 3, "9", "drm-engine-render:\t0 ns\ndrm-engine-capacity-render:\t2\n");
  SteppingClock clock;
  clock.during_sleep = [&] {
    // Only the idle count moves, so the machine's processor use is exactly 0 %, a value and not
    // null.
    m.cpu(1000, 9100);
    // 1.5 s of sample: 600 ms of render is 40 %, 150 ms of video 10 %.
    m.engine(20, 3, "7", "drm-engine-render:\t601000000 ns\ndrm-engine-video:\t150000000 ns\n");
    m.engine(20, 4, "7", "drm-engine-render:\t601000000 ns\ndrm-engine-video:\t150000000 ns\n");
    m.engine(21, 3, "9", "drm-engine-render:\t300000000 ns\n");
  };
  LagSample s = sample_lag_data(SystemReader(m.root()), clock);
  EXPECT_EQ(s.system.gpuUso, 60.0);  // the render engine: 40 % + 20 %
  EXPECT_EQ(s.system.cpuUso, 0.0);
  ASSERT_EQ(s.processes.size(), 2u);
  EXPECT_EQ(s.processes[0].n, "Game.exe");
  // A process shows its busiest engine, not the sum of render and video, which would be 50 %.
  EXPECT_EQ(s.processes[0].gpu, 40.0);
  EXPECT_EQ(s.processes[1].n, "compositor");
  EXPECT_EQ(s.processes[1].gpu, 20.0);
}

TEST(LagSampling, SelectionThresholdsAndTakes) {
  // Eight programs at 0.4 % add nothing to the processor selection; each
  // list takes at most its count, counting names already listed.
  platform::ProcessSnapshot before, after;
  for (uint32_t i = 1; i <= 8; ++i) {
    before[i] = {"idle" + std::to_string(i), 0, 0, {}};
    after[i] = {"idle" + std::to_string(i), 4, 0, {}};  // 0.4 % of 1000
  }
  for (uint32_t i = 20; i < 27; ++i) {
    before[i] = {"big" + std::to_string(i), 0, 0, {}};
    // These use no processor time and hold 120 to 126 MiB, so memory alone can select them.
    after[i] = {"big" + std::to_string(i), 0, uint64_t(100 + i) << 20, {}};
  }
  // 1000 units of machine time passed and none of them idle, hence the 100 % below.
  UsageInput in{&before, &after, 1000, 0, 4, 0};
  UsageResult r = compute_usage(in);
  EXPECT_EQ(r.cpuUso, 100.0);
  EXPECT_FALSE(r.game_seen);
  // The memory list takes four, largest first: 126, 125, 124 and 123 MiB. None of the eight small
  // programs gets in beside them.
  ASSERT_EQ(r.processes.size(), 4u);
  EXPECT_EQ(r.processes[0].n, "big26");
  EXPECT_EQ(r.processes[3].n, "big23");
}

TEST(LagSampling, WithoutMachineTimesTheFixedDenominator) {
  // Times count steps of 100 ns, so 1'500'000 of them are 0.15 s.
  platform::ProcessSnapshot before{{1, {"x", 0, 0, {}}}}, after{{1, {"x", 1'500'000, 0, {}}}};
  UsageInput in{&before, &after, std::nullopt, std::nullopt, 2, 0};
  UsageResult r = compute_usage(in);
  EXPECT_EQ(r.cpuUso, std::nullopt);
  ASSERT_EQ(r.processes.size(), 1u);
  EXPECT_EQ(r.processes[0].cpu, 5.0);  // 0.15 s of 2 × 1.5 s
}

TEST(LogTail, CutsCleansAndTrims) {
  test::TempDir d;
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::string> want;
  };
  std::string no_lf(70'000, 'a');
  // 70,011 bytes in all, so the last 61,440 begin at offset 8,571, inside the run of x. That cut
  // line is dropped up to its line feed, and the text kept starts with the first y.
  std::string with_lf = std::string(10'000, 'x') + "\n" + std::string(59'999, 'y') + "\nlast line\n";
  std::string kept_after = with_lf.substr(with_lf.size() - 61'440);
  kept_after = kept_after.substr(kept_after.find('\n') + 1);
  // The controls case is split into several literals because a hex escape takes in every hex digit
  // after it: the c and the d would otherwise become part of the escapes before them. Tab and line
  // feed survive the cleaning; carriage return, DEL and U+0085 do not.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"blank", " \t\r\n ", std::nullopt},
      {"controls",
       "  a\tb\x01\x7f"
       "c\xc2\x85"
       "d\r\ne\n ",
       "a\tbcd\ne"},
      {"bad utf8", "ok \xff end", "ok \xEF\xBF\xBD end"},
      {"long without a line feed", no_lf, std::string(61'440, 'a')},
      {"long with line feeds", with_lf, std::string(text::trim(kept_after))},
  };
  for (const Case& c : cases) {
    auto p = d.path() / c.name;
    test::write_file(p, c.bytes);
    EXPECT_EQ(read_log_tail(p), c.want) << c.name;
  }
  // A file that cannot be opened gives the same answer as an empty or blank one.
  EXPECT_EQ(read_log_tail(d.path() / "missing"), std::nullopt);
  EXPECT_EQ(read_log_tail("/dev/zero"), std::nullopt);  // never read for ever
}

TEST(SystemInfoRead, TheRealMachineIsPlausible) {
  SystemInfo s = system_info(SystemReader());
  ASSERT_TRUE(s.nucleos);
  EXPECT_EQ(*s.nucleos, static_cast<uint64_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
  ASSERT_TRUE(s.ramMb && s.ramLivreMb);
  uint64_t phys = static_cast<uint64_t>(::sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(*s.ramMb, phys >> 20);
  EXPECT_LE(*s.ramLivreMb, *s.ramMb);
  EXPECT_FALSE(s.windows.empty());
  auto doc = nlohmann::json::parse(sysinfo_to_json(s));
  // Every key is written even when its value is null, so the count is fixed.
  EXPECT_EQ(doc.size(), 8u);

  // A real sample sees this test itself using memory.
  LagSample l = sample_lag_data(SystemReader(), system_clock());
  ASSERT_TRUE(l.system.cpuUso);
  EXPECT_GE(*l.system.cpuUso, 0.0);
  EXPECT_LE(*l.system.cpuUso, 100.0);
  EXPECT_FALSE(l.processes.empty());
  EXPECT_NO_THROW(nlohmann::json::parse(process_usage_to_json(l.processes)));
}

}  // namespace
}  // namespace zev::reports
