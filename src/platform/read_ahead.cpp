/*
 * Passes file pieces from a reader thread to the caller through a ring of slots. The reader fills
 * the slot at head_ and the caller empties the one at tail_; both counters only grow, and their
 * difference is the number of filled slots. A file closes with an end slot that carries no data,
 * only the read's error or 0. The mutex guards the shared state, but reading and the caller's work
 * run without it.
 */
#include "platform/read_ahead.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>
#include <system_error>

#include "platform/files.hpp"

namespace zev::platform {

namespace {

// A short spin before sleeping: waking a thread whose processor went idle
// costs more than most of these waits.
template <class Ready>
void spin_until(Ready ready) {
  for (int i = 0; i < 2000 && !ready(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
}

}  // namespace

ReadAhead::ReadAhead() {
  // Page-aligned: the kernel's copy into a buffer that is not even
  // cache-line aligned runs at two thirds of its speed.
  memory_ = static_cast<char*>(std::aligned_alloc(4096, kPiece * kDepth));
  if (!memory_) throw std::bad_alloc();
  for (std::size_t i = 0; i < kDepth; ++i) slots_[i].data = memory_ + i * kPiece;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
  }
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard l(m_);
    quit_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::free(memory_);
}

void ReadAhead::queue(int fd) {
  {
    std::lock_guard l(m_);
    queue_.push_back(fd);
    queued_.fetch_add(1, std::memory_order_release);
  }
  cv_.notify_all();
}

void ReadAhead::run() {
  std::unique_lock l(m_);
  while (true) {
    if (queue_.empty()) {
      l.unlock();
      // Only this thread changes read_ while it runs, so it can be read here without the lock.
      spin_until([&] { return queued_.load(std::memory_order_acquire) > read_; });
      l.lock();
      cv_.wait(l, [&] { return quit_ || !queue_.empty(); });
    }
    if (quit_) return;
    const int fd = queue_.front();
    const std::size_t file = read_;
    while (true) {
      // With head_ 5 and tail_ 2 all three slots are full, and the reader waits for the caller.
      cv_.wait(l, [&] { return quit_ || head_ - tail_ < kDepth; });
      if (quit_) return;
      Slot& s = slots_[head_ % kDepth];
      const bool skip = skip_ == file;
      l.unlock();
      ssize_t n = 0;
      if (!skip) {
        do n = ::read(fd, s.data, kPiece);
        while (n < 0 && errno == EINTR);
      }
      const int err = n < 0 ? errno : 0;
      l.lock();
      s.n = n > 0 ? static_cast<std::size_t>(n) : 0;
      s.err = err;
      // A skipped file leaves n at 0, so its next slot is an end slot without an error.
      s.end = n <= 0;
      head_.fetch_add(1, std::memory_order_release);
      cv_.notify_all();
      if (s.end) break;
    }
    // The lock has been held since the end slot was filled, so the file is off the queue before
    // take() gets to that slot.
    queue_.pop_front();
    ++read_;
  }
}

int ReadAhead::take(const PieceFn& piece) {
  // No reader thread was started: the first slot's memory serves as the buffer. A file must have
  // been queued, as front() needs one.
  if (!thread_.joinable()) {
    int fd;
    {
      std::lock_guard l(m_);
      fd = queue_.front();
      queue_.pop_front();
      ++read_;
    }
    ++taken_;
    return read_pieces(fd, {memory_, kPiece}, piece);
  }

  const std::size_t file = taken_;
  int result = 0;
  bool skipping = false;
  std::exception_ptr thrown;
  while (true) {
    spin_until([&] { return head_.load(std::memory_order_acquire) > tail_.load(std::memory_order_relaxed); });
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return head_ > tail_; });
    const Slot& s = slots_[tail_ % kDepth];
    // The slot can be used unlocked: the reader does not refill it until tail_ moves on.
    l.unlock();
    if (s.end) {
      if (!skipping) result = s.err;
      l.lock();
      tail_.fetch_add(1);
      l.unlock();
      cv_.notify_all();
      break;
    }
    if (!skipping) {
      int e = 0;
      try {
        e = piece(std::string_view(s.data, s.n));
      } catch (...) {
        // Kept until the file is drained; leaving now would strand its slots and hand them to the
        // next take().
        thrown = std::current_exception();
        e = -1;
      }
      if (e) {
        // The rest of the file is drained unread, so the next file's
        // pieces come right after.
        result = e;
        skipping = true;
        std::lock_guard g(m_);
        skip_ = file;
      }
    }
    l.lock();
    tail_.fetch_add(1);
    l.unlock();
    cv_.notify_all();
  }
  ++taken_;
  if (thrown) std::rethrow_exception(thrown);
  return result;
}

}  // namespace zev::platform
