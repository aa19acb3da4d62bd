// The main thread's event loop as the rest of the launcher sees it: work
// posted from any thread runs on the loop's thread, and any thread may ask
// the process to end. The window shell implements it over its toolkit;
// QueueLoop serves where no toolkit runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace zev::platform {

// The status of the first exit request; later requests change nothing.
class ExitRequest {
 public:
  // True when this call was the first request.
  bool request(int status);
  std::optional<int> status() const;

 private:
  // Bit 32 marks "requested"; the low 32 bits hold the status.
  std::atomic<uint64_t> packed_{0};
};

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Runs `fn` on the loop's thread, in the order posted. Any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Ends the loop with `status`; the first request wins. Any thread.
  virtual void request_exit(int status) = 0;
};

class QueueLoop final : public EventLoop {
 public:
  void post(std::function<void()> fn) override;
  void request_exit(int status) override;
  // Runs posted work on the calling thread until an exit is requested, and
  // answers its status. Work still queued then is dropped.
  int run();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  ExitRequest exit_;
};

}  // namespace zev::platform
