/*
 * Appends what the core asks for to three lists, each in call order, and carries none of it out:
 * an exit request only stores its status. One mutex guards them all.
 */
#include "support/recording_app.hpp"

namespace zev::test {

void RecordingApp::emit(std::string_view event, std::string payload_json) {
  std::lock_guard l(m_);
  events_.push_back({std::string(event), std::move(payload_json)});
}

void RecordingApp::window(WindowOp op) {
  std::lock_guard l(m_);
  ops_.push_back(op);
}

void RecordingApp::request_exit(int status) {
  std::lock_guard l(m_);
  exits_.push_back(status);
}

// Answers a copy made under the lock, so a test can walk it while more events arrive.
std::vector<RecordingApp::Event> RecordingApp::events() const {
  std::lock_guard l(m_);
  return events_;
}

std::vector<WindowOp> RecordingApp::window_ops() const {
  std::lock_guard l(m_);
  return ops_;
}

std::vector<int> RecordingApp::exits() const {
  std::lock_guard l(m_);
  return exits_;
}

}  // namespace zev::test
