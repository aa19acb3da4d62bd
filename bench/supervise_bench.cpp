// The client monitor's own cost: the real monitor thread supervises five
// running fake clients (exit polls, status files, sampling, panels), each
// with a real X11 window on a private X server with its window manager,
// through the real X11 window services, for a while; every event it emits
// is delivered, written as a line to a reader process as the page's bridge
// would take it. Beside it, an idle process that wakes as often over the
// same time. Prints each one's processor time as a share of one core, and
// the monitor's share against the 1 % budget; then the same with one
// client's status file grown to 200 MiB (share and peak memory growth).
//
//   supervise_bench [SECONDS]      (60 unless told)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "app/state.hpp"
#include "clients/contas.hpp"
#include "core/helpers.hpp"
#include "platform/files.hpp"
#include "platform/seal.hpp"
#include "platform/windows.hpp"
#include "support/client_fixture.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"
#include "support/x_server.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

double cpu_seconds(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double own_cpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return cpu_seconds(r);
}

// Delivers every event: one line "name payload" to a reader process, as
// the window hands each event on to its page. Window operations on the
// launcher's own window are counted (the bench has none to do them on).
class DeliveringApp final : public zev::AppHandle {
 public:
  DeliveringApp() {
    int p[2];
    if (pipe(p) != 0) std::abort();
    reader_ = fork();
    if (reader_ == 0) {
      ::close(p[1]);
      char buf[4096];
      while (::read(p[0], buf, sizeof buf) > 0) {
      }
      _exit(0);
    }
    ::close(p[0]);
    fd_ = p[1];
  }
  ~DeliveringApp() override {
    ::close(fd_);
    int st = 0;
    waitpid(reader_, &st, 0);
  }
  void emit(std::string_view event, std::string payload_json) override {
    std::string line(event);
    line += ' ';
    line += payload_json;
    line += '\n';
    std::lock_guard l(m_);
    for (std::string_view rest = line; !rest.empty();) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ++events_;
  }
  void window(zev::WindowOp) override { ++window_ops_; }
  void request_exit(int) override {}
  std::size_t events() const { return events_.load(); }
  std::size_t window_ops() const { return window_ops_.load(); }

 private:
  std::mutex m_;
  int fd_ = -1;
  pid_t reader_ = -1;
  std::atomic<std::size_t> events_{0}, window_ops_{0};
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (seconds <= 0) seconds = 60;
  // A private X server with its window manager: the clients' windows and
  // the monitor's window calls are real.
  zev::test::XServer x(zev::test::XServer::Options{});
  x.use();
  zev::test::TempDir dir;
  fs::create_directories(dir.path() / "system");
  auto program = dir.path() / "system" / "Game.exe";
  fs::copy_file(zev::test::fake_client_program(), program);
  fs::permissions(program, fs::perms::owner_all);
  std::string plan = "status jogo|||Heroi|10|Vale\nwindow\nhang\ncap ";
  plan += std::to_string((seconds + 60) * 1000);
  plan += "\n";
  zev::test::write_file(dir.path() / "fake-plan.txt", plan);

  zev::Runtime runtime(1, 1);
  zev::test::RecordingOpener opener;
  zev::Services services;
  services.opener = &opener;
  services.files = &zev::platform::real_files();
  services.sealer = &zev::platform::user_sealer(zev::kAppIdentifier);
  // The desktop's real window services, as the launcher has them.
  zev::platform::X11WindowSystem x11;
  services.windows = &x11;
  zev::AppState state(zev::test::test_config(), dir.path(), runtime, zev::system_clock(), services);
  // The real sealed store (its key in a file of the run's own), read at
  // every panel as the launcher does.
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::vector<std::string> ids;
  auto saved = zev::clients::change_contas(state, [&](std::vector<zev::clients::Conta>& list) -> zev::Status {
    for (int i = 1; i <= 5; ++i) {
      zev::clients::Conta c;
      c.id = "c";
      c.id += std::to_string(i);
      c.apelido = c.conta = "conta" + c.id;
      c.hash = zev::clients::hash_password("senha").value();
      list.push_back(c);
      ids.push_back(c.id);
    }
    return {};
  });
  if (!saved) {
    std::fprintf(stderr, "accounts: %s\n", saved.error().detail.c_str());
    return 1;
  }
  zev::clients::Jogos jogos{state, state.jogos, state.jogos_needs, state.contas, *state.client_windows};
  auto app = std::make_shared<DeliveringApp>();
  auto monitor = std::make_unique<zev::clients::ClientMonitor>(jogos, app);
  if (!zev::clients::enqueue_contas(jogos, ids, "en")) return 1;

  std::fprintf(stderr, "starting five fake clients (one every 4 s)...\n");
  auto running = [&] {
    std::lock_guard l(state.jogos.mutex);
    int n = 0;
    for (const auto& [id, e] : state.jogos.entries) n += e.has_process() && e.estado == "jogo";
    return n;
  };
  for (int i = 0; i < 300 && running() < 5; ++i) std::this_thread::sleep_for(100ms);
  if (running() < 5) {
    std::fprintf(stderr, "the clients did not start\n");
    return 1;
  }

  // The idle baseline: a process that wakes every 250 ms and does nothing.
  pid_t idle = fork();
  if (idle == 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(250ms);
    _exit(0);
  }
  auto t0 = std::chrono::steady_clock::now();
  double cpu0 = own_cpu();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double cpu1 = own_cpu();
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  int st = 0;
  rusage idle_ru{};
  wait4(idle, &st, 0, &idle_ru);
  int still = running();

  // A status file of 200 MiB (its lines first, then filler) read on every
  // pass: the monitor's processor share and its peak memory growth over the
  // same kind of run, against the run above with small files.
  const int big_seconds = std::min(seconds, 20);
  const uint64_t big_bytes = 200ull << 20;
  {
    std::ofstream big(zev::launcher_dir(dir.path()) / "jogo-c1.txt", std::ios::binary | std::ios::trunc);
    big << "jogo\n\n\nHeroi\n10\nVale\n";
    std::string filler(1 << 20, 'x');
    for (uint64_t written = 0; written < big_bytes; written += filler.size()) big << filler;
  }
  auto peak_kib = [] {
    std::ifstream st("/proc/self/status");
    std::string line;
    while (std::getline(st, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
    return 0ull;
  };
  // Starts the peak afresh, so it is this phase's own.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const auto rss0 = peak_kib();
  auto t1 = std::chrono::steady_clock::now();
  double cpu2 = own_cpu();
  std::this_thread::sleep_for(std::chrono::seconds(big_seconds));
  double cpu3 = own_cpu();
  double big_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  const auto rss1 = peak_kib();
  int big_still = running();

  monitor.reset();
  {
    std::lock_guard l(state.jogos.mutex);
    for (const auto& [id, e] : state.jogos.entries)
      if (e.has_process()) ::kill(static_cast<pid_t>(e.pid), SIGKILL);
  }

  const std::size_t delivered = app->events(), ops = app->window_ops();
  app.reset();
  double share = (cpu1 - cpu0) / wall * 100.0;
  double idle_share = cpu_seconds(idle_ru) / wall * 100.0;
  std::printf("supervising 5 clients with X11 windows for %.1f s (%d still running at the end)\n", wall, still);
  std::printf("  events delivered: %zu, window operations asked of the launcher: %zu\n", delivered, ops);
  std::printf("  monitor:        %.3f s of processor, %.4f %% of one core\n", cpu1 - cpu0, share);
  std::printf("  idle process:   %.3f s of processor, %.4f %% of one core\n", cpu_seconds(idle_ru), idle_share);
  std::printf("  monitor / idle: %.1f\n", idle_share > 0 ? share / idle_share : 0.0);
  std::printf("  monitor against the 1 %% budget: %.3f  goal < x1.00: %s\n", share / 1.0,
              share < 1.0 ? "met" : "missed");
  double big_share = (cpu3 - cpu2) / big_wall * 100.0;
  double growth_mib = rss1 > rss0 ? static_cast<double>(rss1 - rss0) / 1024.0 : 0.0;
  bool big_met = big_share < 1.0 && growth_mib < 16.0 && big_still == 5;
  std::printf("with a status file of 200 MiB for %.1f s (%d still running at the end)\n", big_wall, big_still);
  std::printf("  monitor:        %.3f s of processor, %.4f %% of one core\n", cpu3 - cpu2, big_share);
  std::printf("  monitor, 200 MiB file / small files: %.2f\n", share > 0 ? big_share / share : 0.0);
  std::printf("  peak memory growth: %.1f MiB\n", growth_mib);
  std::printf("  goal: below 1 %% of one core and below 16 MiB of growth: %s\n", big_met ? "met" : "missed");
  return share < 1.0 && still == 5 && big_met ? 0 : 1;
}
