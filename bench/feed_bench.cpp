// The news feed at its size cap: the `feed` command through the dispatcher,
// as the page calls it (fetched, read, saved, answered), in a child process
// of its own. Its peak memory over that of the same command answering a
// small document, run in turn beside it, is set against the document's
// size; medians of five rounds.
//
//   feed_bench [--rounds N]
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/startup.hpp"
#include "base/json.hpp"
#include "measure.hpp"
#include "reports/feed.hpp"
#include "support/temp_dir.hpp"
#include "support/test_site.hpp"

namespace {

using namespace zev;
namespace fs = std::filesystem;
using bench::median_run;
using bench::mib;
using bench::Run;

class NullApp final : public AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  void window(WindowOp) override {}
  void request_exit(int) override {}
};

// A feed as the game's site writes it: news items with titles, bodies
// (some escapes, some accents), links and dates, up to `size` bytes; or,
// `dense`, items of many short values (event tables, server lists), the
// most values a feed of that size holds.
std::string feed_document(std::size_t size, bool dense) {
  json::Writer w;
  w.begin_object().field("format", 1u).key("ping").begin_object().field("intervalHours", 24u);
  w.key("targets").begin_array();
  w.begin_object().field("id", "vps").field("host", "127.0.0.1").field("port", 9u).end_object();
  w.end_array().end_object();
  w.key("news").begin_array();
  const std::string body =
      "Nova temporada em Valdren: a arena reabre às 20h com recompensas em dobro. "
      "Leia as \"notas\" completas no site.\nBoa sorte, aventureiro!";
  std::size_t n = 0;
  while (w.str().size() + 400 < size) {
    if (dense) {
      w.begin_object().field("id", static_cast<uint64_t>(n)).field("d", static_cast<uint64_t>(n % 7));
      w.field("s", "20:00").field("e", "21:30").field("on", n % 3 == 0).key("k").null();
      w.key("r").begin_array().value(1u).value(2u).value(3u).value(-1).value(0.5).end_array().end_object();
      ++n;
      continue;
    }
    w.begin_object()
        .field("id", static_cast<uint64_t>(n))
        .field("title", "Atualização " + std::to_string(n))
        .field("body", body)
        .field("link", "https://example.invalid/news/" + std::to_string(n))
        .field("date", "2026-12-31T20:00:00Z")
        .field("pinned", n % 17 == 0)
        .end_object();
    ++n;
  }
  w.end_array().end_object();
  return w.take();
}

// The child: one `feed` command, its answer dropped; prints its own peak.
int child_main(const std::string& feed_url, const fs::path& root) {
  Config cfg;
  cfg.feedUrl = feed_url;
  cfg.siteUrl = feed_url;
  auto parts = set_up_launcher(SetupOptions{cfg, root, nullptr});
  if (!parts) return 1;
  std::mutex m;
  std::condition_variable cv;
  std::optional<Reply> answer;
  Responder responder([&](Reply r) {
    std::lock_guard l(m);
    answer = std::move(r);
    cv.notify_all();
  });
  if (!dispatch_command(*(*parts)->state, Call{"feed", R"({"lang":"en"})", std::make_shared<NullApp>(), responder}))
    return 1;
  bool ok = false;
  {
    std::unique_lock l(m);
    cv.wait(l, [&] { return answer.has_value(); });
    ok = answer->kind == Reply::Kind::Ok && answer->body.size() > 10;
    answer.reset();
  }
  std::string status;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char buf[4096];
    std::size_t got = std::fread(buf, 1, sizeof buf, f);
    status.assign(buf, got);
    std::fclose(f);
  }
  auto at = status.find("VmHWM:");
  if (at != std::string::npos) std::printf("%llu\n", std::strtoull(status.c_str() + at + 6, nullptr, 10));
  std::fflush(stdout);
  _exit(ok ? 0 : 2);
}

// Runs the child and reads the peak it printed, in MiB.
Run run_child(const std::string& url, const fs::path& root) {
  fs::remove_all(root);
  fs::create_directories(root);
  std::vector<std::string> args{fs::read_symlink("/proc/self/exe").string(), "--child", url, root.string()};
  return bench::run_printing_peak(args);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child_main(argv[2], argv[3]);
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2)
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(5, std::atoi(argv[i + 1]));

  test::TempDir dir;
  test::TestSite site;
  const std::string small = feed_document(2000, false);
  site.on("/small", test::Reply::ok(small));
  for (bool dense : {false, true}) {
    const std::string big = feed_document(reports::max_feed_bytes, dense);
    site.on("/big", test::Reply::ok(big));
    std::printf("feed document of %.2f MiB (%s), %d interleaved rounds\n", mib(static_cast<double>(big.size())),
                dense ? "many short values" : "news with long texts", rounds);

    std::vector<Run> big_runs, small_runs;
    for (int round = 0; round < rounds; ++round) {
      for (int side = 0; side < 2; ++side) {
        bool is_big = (side == 0) == (round % 2 == 0);
        Run r = run_child(site.url(is_big ? "/big" : "/small"), dir.path() / "root");
        (is_big ? big_runs : small_runs).push_back(r);
      }
    }
    Run b = median_run(big_runs), s = median_run(small_runs);
    std::printf("  feed at the cap    %8.1f ms  peak %7.1f MiB  exit %d\n", b.ms, b.peak_mib, b.status);
    std::printf("  feed of 2 KB       %8.1f ms  peak %7.1f MiB  exit %d\n", s.ms, s.peak_mib, s.status);
    // Medians of the peaks, taken apart from the times.
    std::vector<double> bp, sp;
    for (const Run& r : big_runs) bp.push_back(r.peak_mib);
    for (const Run& r : small_runs) sp.push_back(r.peak_mib);
    std::sort(bp.begin(), bp.end());
    std::sort(sp.begin(), sp.end());
    double extra = bp[bp.size() / 2] - sp[sp.size() / 2];
    double ratio = extra / mib(static_cast<double>(big.size()));
    std::printf("  peak over the small document: %.1f MiB\n", extra);
    std::printf("  ratio peak / document size: %.2f  %s\n", ratio, bench::verdict(ratio, 4.0).c_str());
  }
  return 0;
}
