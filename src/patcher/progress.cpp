#include "patcher/progress.hpp"

#include <asio/async_result.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <cmath>
#include <functional>
#include <mutex>
#include <vector>

#include "base/json.hpp"

namespace zev::patcher {

std::string progress_to_json(const ProgressInfo& p) {
  json::Writer w;
  w.begin_object()
      .field("phase", p.phase)
      .field("done", p.done)
      .field("total", p.total)
      .field("filesDone", p.filesDone)
      .field("filesTotal", p.filesTotal)
      .field("speed", p.speed)  // the writer gives null for a value that is not finite
      .field("eta", p.eta)
      .end_object();
  return w.take();
}

void emit_progress(AppHandle& app, const ProgressInfo& p) {
  try {
    app.emit(kProgressEvent, progress_to_json(p));
  } catch (...) {
    // A page that cannot take the event must not stop the work.
  }
}

ProgressSampler::ProgressSampler(std::string phase, uint64_t base_total, uint64_t files_total, Clock::time_point start)
    : phase_(std::move(phase)), base_total_(base_total), files_total_(files_total), last_time_(start) {}

ProgressInfo ProgressSampler::sample(Clock::time_point now, uint64_t bytes_done, uint64_t files_done,
                                     int64_t adjustment) {
  double elapsed =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_time_).count()) / 1e9;
  if (elapsed > 0) {
    // Bytes given back by failed attempts make a rate of 0, never negative.
    double rate = bytes_done > last_bytes_ ? static_cast<double>(bytes_done - last_bytes_) / elapsed : 0.0;
    speed_ = speed_ == 0.0 ? rate : 0.15 * rate + 0.85 * speed_;
  }
  last_bytes_ = bytes_done;
  last_time_ = now;

  __int128 sum = static_cast<__int128>(base_total_) + adjustment;
  uint64_t total = sum < 1 ? 0 : sum > static_cast<__int128>(UINT64_MAX) ? UINT64_MAX : static_cast<uint64_t>(sum);

  std::optional<uint64_t> eta;
  if (speed_ > 1024.0) {
    uint64_t left = total > bytes_done ? total - bytes_done : 0;
    double secs = std::trunc(static_cast<double>(left) / speed_);
    eta = secs >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(secs);
  }
  return ProgressInfo{phase_, bytes_done, total, files_done, files_total_, speed_, eta};
}

namespace {

// Ends the tick's sleep early once the phase is over, so finishing never
// waits out the rest of a 200 ms sleep.
asio::awaitable<void> wait_for_wake(ProgressWake& wake) {
  asio::error_code ec;
  co_await wake.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

ProgressWake::ProgressWake(asio::any_io_executor ex) : strand(asio::make_strand(ex)), timer(strand) {
  timer.expires_at(asio::steady_timer::time_point::max());
}

void ProgressWake::wake() {
  // On the strand: the timer is the ticker's, and a wake that comes before
  // its wait still ends that wait at once.
  asio::post(strand, [this, keep = shared_from_this()] { timer.expires_at(asio::steady_timer::time_point::min()); });
}

asio::awaitable<void> run_progress_ticker(AppHandle& app, Clock& clock, std::string phase, uint64_t base_total,
                                          uint64_t files_total, std::shared_ptr<ProgressCounters> counters,
                                          std::shared_ptr<ProgressWake> wake) {
  using namespace asio::experimental::awaitable_operators;
  ProgressSampler sampler(std::move(phase), base_total, files_total, clock.now());
  while (true) {
    if (wake)
      co_await (clock.async_sleep(kTickInterval) || wait_for_wake(*wake));
    else
      co_await clock.async_sleep(kTickInterval);
    // The flag is read before the counters: when it is seen, this event
    // already carries what the phase counted before it set the flag.
    bool stopping = counters->stop.load();
    ProgressInfo info = sampler.sample(clock.now(), counters->bytes_done.load(), counters->files_done.load(),
                                       counters->total_adjustment.load());
    emit_progress(app, info);
    if (stopping) co_return;
  }
}

struct ProgressTicker::Done {
  std::mutex m;
  bool done = false;
  std::vector<std::function<void()>> waiters;

  void set() {
    std::vector<std::function<void()>> w;
    {
      std::lock_guard l(m);
      done = true;
      w.swap(waiters);
    }
    for (auto& f : w) f();
  }

  asio::awaitable<void> wait() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          std::unique_lock l(m);
          if (done) {
            l.unlock();
            asio::post(std::move(handler));
            return;
          }
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          waiters.push_back([h] { asio::post(std::move(*h)); });
        },
        asio::use_awaitable);
  }
};

ProgressTicker::ProgressTicker(asio::any_io_executor ex, AppHandle& app, Clock& clock, std::string phase,
                               uint64_t base_total, uint64_t files_total)
    : counters_(std::make_shared<ProgressCounters>()),
      wake_(std::make_shared<ProgressWake>(ex)),
      done_(std::make_shared<Done>()) {
  asio::co_spawn(wake_->strand,
                 run_progress_ticker(app, clock, std::move(phase), base_total, files_total, counters_, wake_),
                 [done = done_](std::exception_ptr) { done->set(); });
}

ProgressTicker::~ProgressTicker() {
  // After finish() the ticker has ended and there is nothing to wake.
  if (!counters_->stop.exchange(true)) wake_->wake();
}

asio::awaitable<void> ProgressTicker::finish() {
  counters_->stop.store(true);
  wake_->wake();
  co_await done_->wait();
}

}  // namespace zev::patcher
