// Reading files a few pieces ahead of the one who uses them. A reader
// thread copies the next pieces out of the page cache while the caller
// works on the last one (hashing, say), so the two costs overlap instead of
// adding up. Files can be queued before the caller gets to them, so the
// reader goes on with the next file while the caller ends the last.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace zev::platform {

class ReadAhead {
 public:
  using PieceFn = std::function<int(std::string_view)>;
  static constexpr std::size_t kPiece = 256 << 10;
  static constexpr std::size_t kDepth = 3;

  // Without a thread to spare, files are read on the caller's thread.
  ReadAhead();
  // Every queued file must have been taken.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Queues an open file; it is read from where it stands to its end, after
  // the files queued before it. The caller keeps it open until take()
  // has answered for it.
  void queue(int fd);
  // Hands the pieces of the oldest queued file to `piece`, in order, on the
  // calling thread. Stops at the first errno that a read or `piece` gives
  // and answers it (0 at the end of the file); the rest of that file is then
  // not read. The reader is done with the file when this returns.
  int take(const PieceFn& piece);

 private:
  struct Slot {
    char* data = nullptr;
    std::size_t n = 0;
    int err = 0;
    bool end = false;  // the last slot of its file
  };

  void run();

  char* memory_ = nullptr;
  Slot slots_[kDepth];
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<int> queue_;               // files queued and not yet read to their end
  std::atomic<std::size_t> queued_{0};  // files ever queued
  std::size_t read_ = 0;                // files the reader has ended
  std::size_t taken_ = 0;               // files take() has answered for
  std::size_t skip_ = SIZE_MAX;         // a file whose rest is not wanted
  bool quit_ = false;
  std::atomic<std::size_t> head_{0};  // slots filled
  std::atomic<std::size_t> tail_{0};  // slots handed on
  std::thread thread_;
};

}  // namespace zev::platform
