// An AppHandle that records what the core asks of the window.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/app_handle.hpp"

namespace zev::test {

class RecordingApp final : public AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };

  void emit(std::string_view event, std::string payload_json) override;
  void window(WindowOp op) override;
  void request_exit(int status) override;

  std::vector<Event> events() const;
  std::vector<WindowOp> window_ops() const;
  std::vector<int> exits() const;

 private:
  mutable std::mutex m_;
  std::vector<Event> events_;
  std::vector<WindowOp> ops_;
  std::vector<int> exits_;
};

}  // namespace zev::test
