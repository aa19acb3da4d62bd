// Every page command enters here: the name is matched byte for byte, the
// arguments are decoded by key, and the body runs inline or as a task.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/app_handle.hpp"

namespace zev {

// One answer to the page.
struct Reply {
  enum class Kind { Ok, Err, Refused };
  Kind kind;
  // Ok: the JSON value; Err: the AppError JSON; Refused: the channel's text.
  std::string body;
};

// Answers a call exactly once. When the last copy goes away unanswered (a
// task dropped), the call is refused so the page never waits forever.
class Responder {
 public:
  explicit Responder(std::function<void(Reply)> resolve);
  void ok(std::string json) const;
  void err(const AppError& e) const;
  void refuse(std::string text) const;
  void answer(Result<std::string> r) const;

 private:
  struct Inner;
  std::shared_ptr<Inner> inner_;
};

// The JSON arguments of one call, looked up by exact key.
class Args {
 public:
  Args(std::string command, std::string json);

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<std::vector<std::string>, std::string> texts(std::string_view key) const;
  std::expected<uint16_t, std::string> port(std::string_view key) const;
  std::expected<uint64_t, std::string> count(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> text_or_null(std::string_view key) const;

  // A record decoded by `read` (object or array form).
  template <class T>
  std::expected<T, std::string> record(std::string_view key, T (*read)(json::Reader&)) const {
    return decode<T>(key, [read](json::Reader& r) { return read(r); });
  }

  const std::string& command() const { return command_; }

 private:
  template <class T>
  std::expected<T, std::string> decode(std::string_view key, const std::function<T(json::Reader&)>& fn) const {
    auto raw = lookup(key);
    if (!raw) return std::unexpected(missing(key));
    auto v = json::parse<T>(*raw, fn);
    if (!v) return std::unexpected(invalid(key, v.error()));
    return v;
  }
  std::optional<std::string_view> lookup(std::string_view key) const;
  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view why) const;

  std::string command_;
  std::string json_;
  bool is_object_ = false;
  // Key to (offset, length) of its raw value in json_.
  std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>> values_;
};

// A call as the shell or the command driver hands it over.
struct Call {
  std::string name;
  std::string args_json;
  std::shared_ptr<AppHandle> app;
  Responder responder;
};

// True when `name` is a command this build serves (the call is then answered
// exactly once, now or later); false with nothing answered otherwise.
bool dispatch_command(AppState& state, Call call);

// The names the page may call, as the command files give them.
const std::vector<std::string_view>& command_names();

}  // namespace zev
