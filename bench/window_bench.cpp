// Start-up to the window shown: the launcher (its page fits and shows the
// window) against a bare WebKitGTK window that shows itself once a blank
// page has loaded (the fair baseline: the launcher too waits for its page),
// and, beside it, a bare window shown at once. Each is started cold fifteen
// times, in turn, under a private X server; the ratio of the medians is
// printed with its goal.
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

double start_until_shown(zev::test::XDisplay& x, std::vector<std::string> argv, const std::string& title,
                         std::vector<std::string> env) {
  auto t0 = std::chrono::steady_clock::now();
  zev::test::ChildProcess p(std::move(argv), env);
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
  constexpr int kRuns = 15;
  constexpr double kGoal = 1.05;
  std::vector<double> ours, base, at_once;
  for (int i = 0; i < kRuns; ++i) {
    // Cold: a new installation root (and so a new engine data folder) each time.
    zev::test::TempDir root;
    auto env = x.session_env();
    env.push_back("ZEV_GAME_DIR=" + root.path().string());
    env.push_back("ZEV_PATCH_URL=http://127.0.0.1:9/");
    env.push_back("ZEV_FEED_URL=http://127.0.0.1:9/");
    env.push_back("ZEV_SITE_URL=http://127.0.0.1:9/");
    // Each goes first in turn, so a change of load falls on all three.
    for (int k = 0; k < 3; ++k) {
      switch ((i + k) % 3) {
        case 0:
          ours.push_back(start_until_shown(x, {ZEV_LAUNCHER_PATH}, "ZEV Valdren Online", env));
          break;
        case 1:
          base.push_back(start_until_shown(x, {ZEV_BLANK_WINDOW_PATH}, "blank window", x.session_env()));
          break;
        default:
          at_once.push_back(
              start_until_shown(x, {ZEV_BLANK_WINDOW_PATH, "--at-once"}, "blank window at once", x.session_env()));
      }
    }
    std::printf("run %d: launcher %.1f ms, blank window after its load %.1f ms, blank window at once %.1f ms\n", i + 1,
                ours.back(), base.back(), at_once.back());
  }
  double a = median(ours), b = median(base), c = median(at_once);
  std::printf(
      "start-up to the window shown (median of %d cold starts): launcher %.1f ms, blank window after its load "
      "%.1f ms, blank window at once %.1f ms\n",
      kRuns, a, b, c);
  std::printf("ratio launcher / blank window after its load: %.2f  goal <= x%.2f: %s\n", a / b, kGoal,
              a / b <= kGoal ? "met" : "missed");
  std::printf("ratio launcher / blank window at once: %.2f (shown for comparison)\n", a / c);
  return 0;
}
