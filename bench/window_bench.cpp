// Start-up to the window shown: the launcher (its page fits and shows the
// window) against a bare WebKitGTK window that shows itself once a blank
// page has loaded. Each is started cold five times, alternating, under a
// private X server; the ratio of the medians is printed.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <sys/wait.h>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

using namespace std::chrono_literals;

namespace {

double start_until_shown(zev::test::XDisplay& x, const std::string& program, const std::string& title,
                         std::vector<std::string> env) {
  auto t0 = std::chrono::steady_clock::now();
  zev::test::ChildProcess p({program}, env);
  for (;;) {
    for (const auto& w : x.windows(title))
      if (w.viewable) {
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        p.kill(SIGTERM);
        p.wait(10s);
        return ms;
      }
    if (std::chrono::steady_clock::now() - t0 > 60s) return -1;
    std::this_thread::sleep_for(2ms);
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  zev::test::XDisplay x;
  std::vector<double> ours, base;
  for (int i = 0; i < 5; ++i) {
    // Cold: a new installation root (and so a new engine data folder) each time.
    zev::test::TempDir root;
    auto env = x.session_env();
    env.push_back("ZEV_GAME_DIR=" + root.path().string());
    env.push_back("ZEV_PATCH_URL=http://127.0.0.1:9/");
    env.push_back("ZEV_FEED_URL=http://127.0.0.1:9/");
    env.push_back("ZEV_SITE_URL=http://127.0.0.1:9/");
    ours.push_back(start_until_shown(x, ZEV_LAUNCHER_PATH, "ZEV Valdren Online", env));
    base.push_back(start_until_shown(x, ZEV_BLANK_WINDOW_PATH, "blank window", x.session_env()));
    std::printf("run %d: launcher %.1f ms, blank window %.1f ms\n", i + 1, ours.back(), base.back());
  }
  double a = median(ours), b = median(base);
  std::printf("start-up to the window shown (median of 5 cold starts): launcher %.1f ms, blank window %.1f ms\n", a, b);
  std::printf("ratio launcher / blank window: %.2f (goal: at most 1.3)\n", a / b);
  return 0;
}
