// The asynchronous task runtime: worker threads for tasks and a bounded
// pool for blocking work (hashing, decompression, installation ...).
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace zev {

class Runtime {
 public:
  Runtime(unsigned workers, unsigned blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return tasks_.get_executor(); }
  asio::thread_pool& blocking() { return blocking_; }

  // Starts a task; the runtime counts it until it ends.
  void spawn(std::function<asio::awaitable<void>()> task);

  // Waits until no task runs, at most `bound`; true when idle.
  bool wait_idle(std::chrono::milliseconds bound);
  std::size_t running() const { return running_.load(); }

  // Ends the worker threads after the running handlers.
  void stop();

 private:
  asio::thread_pool tasks_;
  asio::thread_pool blocking_;
  std::atomic<std::size_t> running_{0};
  std::mutex idle_mutex_;
  std::condition_variable idle_cv_;
};

namespace detail {

template <class R>
struct Outcome {
  std::optional<R> value;
  std::exception_ptr error;
};
template <>
struct Outcome<void> {
  std::exception_ptr error;
};

// Only raw pointers cross into the handler: g++ 12 destroys non-trivial
// captures and temporaries of a co_await expression twice.
template <class R, class F>
auto start_on_pool(asio::thread_pool* pool, F* fn, Outcome<R>* out) {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [pool, fn, out](auto handler) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        asio::post(*pool, [fn, out, h] {
          try {
            if constexpr (std::is_void_v<R>)
              (*fn)();
            else
              out->value.emplace((*fn)());
          } catch (...) {
            out->error = std::current_exception();
          }
          asio::post(std::move(*h));
        });
      },
      asio::use_awaitable);
}

}  // namespace detail

// Runs `f` on `pool` and resumes the caller on its own executor; exceptions
// thrown by `f` reach the caller.
template <class F>
asio::awaitable<std::invoke_result_t<F>> run_blocking(asio::thread_pool& pool, F f) {
  using R = std::invoke_result_t<F>;
  detail::Outcome<R> out;
  co_await detail::start_on_pool<R>(&pool, &f, &out);
  if (out.error) std::rethrow_exception(out.error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*out.value);
}

// Lets a coroutine wait until `count` workers have ended.
class JoinLatch {
 public:
  explicit JoinLatch(std::size_t count) : left_(count) {}

  void arrive() {
    std::function<void()> w;
    {
      std::lock_guard l(m_);
      if (left_ == 0 || --left_ != 0) return;
      w = std::move(waiter_);
    }
    if (w) w();
  }

  asio::awaitable<void> wait() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          std::unique_lock l(m_);
          if (left_ == 0) {
            l.unlock();
            asio::post(std::move(handler));
            return;
          }
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          waiter_ = [h] { asio::post(std::move(*h)); };
        },
        asio::use_awaitable);
  }

 private:
  std::mutex m_;
  std::size_t left_;
  std::function<void()> waiter_;
};

// A mutex that coroutines may hold across waits. Waiters are served in order.
template <class T>
class AsyncMutex {
 public:
  class Guard {
   public:
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_) m_->unlock();
    }
    T& operator*() { return m_->value_; }
    T* operator->() { return &m_->value_; }

   private:
    AsyncMutex* m_;
  };

  asio::awaitable<Guard> lock() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          std::unique_lock l(mutex_);
          if (!locked_) {
            locked_ = true;
            l.unlock();
            asio::post(std::move(handler));
            return;
          }
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          waiters_.push_back([h] { asio::post(std::move(*h)); });
        },
        asio::use_awaitable);
    co_return Guard(this);
  }

  // For callers outside a coroutine that only need a look.
  bool try_lock_and(const std::function<void(T&)>& fn) {
    {
      std::lock_guard l(mutex_);
      if (locked_) return false;
      locked_ = true;
    }
    Guard g(this);
    fn(value_);
    return true;
  }

 private:
  void unlock() {
    std::function<void()> next;
    {
      std::lock_guard l(mutex_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next();  // ownership passes to the next waiter
  }

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;
  T value_{};
};

}  // namespace zev
