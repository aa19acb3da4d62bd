#include "core/runtime.hpp"

namespace zev {

Runtime::Runtime(unsigned workers, unsigned blocking_threads) : tasks_(workers), blocking_(blocking_threads) {}

Runtime::~Runtime() { stop(); }

void Runtime::spawn(std::function<asio::awaitable<void>()> task) {
  running_.fetch_add(1);
  asio::co_spawn(tasks_.get_executor(), std::move(task), [this](std::exception_ptr) {
    // A task's own failure was answered by its body; only the count matters here.
    if (running_.fetch_sub(1) == 1) {
      std::lock_guard l(idle_mutex_);
      idle_cv_.notify_all();
    }
  });
}

bool Runtime::wait_idle(std::chrono::milliseconds bound) {
  std::unique_lock l(idle_mutex_);
  return idle_cv_.wait_for(l, bound, [this] { return running_.load() == 0; });
}

void Runtime::stop() {
  tasks_.stop();
  blocking_.stop();
  tasks_.join();
  blocking_.join();
}

}  // namespace zev
