#include "app/dispatcher.hpp"

#include <atomic>

#include "app/command_table.hpp"

namespace zev {

// ---------------------------------------------------------------- Responder

struct Responder::Inner {
  std::function<void(Reply)> resolve;
  std::atomic<bool> answered{false};

  void send(Reply r) {
    if (answered.exchange(true)) return;
    resolve(std::move(r));
  }
  ~Inner() {
    if (!answered.load()) send({Reply::Kind::Refused, "the command ended without an answer"});
  }
};

Responder::Responder(std::function<void(Reply)> resolve) : inner_(std::make_shared<Inner>()) {
  inner_->resolve = std::move(resolve);
}

void Responder::ok(std::string json) const { inner_->send({Reply::Kind::Ok, std::move(json)}); }

void Responder::err(const AppError& e) const { inner_->send({Reply::Kind::Err, app_error_to_json(e)}); }

void Responder::refuse(std::string text) const { inner_->send({Reply::Kind::Refused, std::move(text)}); }

void Responder::answer(Result<std::string> r) const {
  if (r)
    ok(std::move(*r));
  else
    err(r.error());
}

// ---------------------------------------------------------------- Args

Args::Args(std::string command, std::string json) : command_(std::move(command)), json_(std::move(json)) {
  // Keys are taken from a well-formed object only; for anything else every
  // keyed argument is refused.
  try {
    json::Reader r(json_);
    if (r.peek() != json::Kind::Object) return;
    r.begin_object();
    std::string key;
    std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>> found;
    while (r.next_key(key)) {
      std::string_view raw = r.raw_value();
      found[key] = {static_cast<std::size_t>(raw.data() - json_.data()), raw.size()};
    }
    r.expect_end();
    values_ = std::move(found);
    is_object_ = true;
  } catch (const json::Error&) {
    values_.clear();
  }
}

std::optional<std::string_view> Args::lookup(std::string_view key) const {
  if (!is_object_) return std::nullopt;
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return std::string_view(json_).substr(it->second.first, it->second.second);
}

std::string Args::missing(std::string_view key) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: command " + command_ +
         " missing required key " + std::string(key);
}

std::string Args::invalid(std::string_view key, std::string_view why) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(why);
}

std::expected<std::string, std::string> Args::text(std::string_view key) const {
  return decode<std::string>(key, [](json::Reader& r) { return r.read_string(); });
}

std::expected<bool, std::string> Args::boolean(std::string_view key) const {
  return decode<bool>(key, [](json::Reader& r) { return r.read_bool(); });
}

std::expected<std::vector<std::string>, std::string> Args::texts(std::string_view key) const {
  return decode<std::vector<std::string>>(key, [](json::Reader& r) { return r.read_string_list(); });
}

std::expected<uint16_t, std::string> Args::port(std::string_view key) const {
  return decode<uint16_t>(key, [](json::Reader& r) { return r.read_u16(); });
}

std::expected<uint64_t, std::string> Args::count(std::string_view key) const {
  return decode<uint64_t>(key, [](json::Reader& r) { return r.read_u64(); });
}

std::expected<std::optional<std::string>, std::string> Args::text_or_null(std::string_view key) const {
  if (!lookup(key)) return std::optional<std::string>();
  return decode<std::optional<std::string>>(key, [](json::Reader& r) -> std::optional<std::string> {
    if (r.peek() == json::Kind::Null) {
      r.read_null();
      return std::nullopt;
    }
    return r.read_string();
  });
}

// ---------------------------------------------------------------- table

namespace {

std::string failure_text(std::string_view name, std::string_view what) {
  return "command `" + std::string(name) + "` failed: " + std::string(what);
}

void deliver(const Responder& r, Outcome o) {
  if (!o)
    r.refuse(std::move(o.error().text));
  else
    r.answer(std::move(*o));
}

// Each subsystem's command file names its own commands; this list is theirs.
const std::vector<CommandEntry>& all_entries() {
  static const std::vector<CommandEntry> all = [] {
    std::vector<CommandEntry> v;
    for (auto part : {launcher_commands(), patcher_commands(), settings_commands(), contas_commands(),
                      reports_commands(), janelas_commands(), jogos_commands()})
      v.insert(v.end(), part.begin(), part.end());
    return v;
  }();
  return all;
}

const CommandEntry* find_entry(std::string_view name) {
  for (const CommandEntry& e : all_entries())
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace

const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const CommandEntry& e : all_entries()) v.push_back(e.name);
    return v;
  }();
  return names;
}

bool dispatch_command(AppState& state, Call call) {
  const CommandEntry* entry = find_entry(call.name);
  // Names whose bodies this build does not serve are answered as not
  // handled, never with a made-up result.
  if (!entry || (!entry->inline_fn && !entry->task_fn)) return false;

  if (entry->inline_fn) {
    Responder responder = call.responder;
    try {
      Args args(call.name, call.args_json);
      deliver(responder, entry->inline_fn(state, call, args));
    } catch (const std::exception& e) {
      responder.refuse(failure_text(call.name, e.what()));
    }
    return true;
  }

  TaskFn fn = entry->task_fn;
  state.runtime.spawn([&state, fn, call = std::move(call)]() mutable -> asio::awaitable<void> {
    Responder responder = call.responder;
    try {
      Args args(call.name, call.args_json);
      deliver(responder, co_await fn(state, call, args));
    } catch (const std::exception& e) {
      responder.refuse(failure_text(call.name, e.what()));
    }
  });
  return true;
}

}  // namespace zev
