/*
 * Routes a named command from the page to its body and sends one answer back. dispatch_command
 * finds the name in kTable, decodes the JSON arguments through Args, and runs the body either at
 * once or as a coroutine on the runtime. The body's Outcome then goes through deliver to the
 * Responder as a value, an application error or a refusal. Responder copies share one Inner, which
 * lets the first answer through and drops later ones.
 */
#include "core/dispatcher.hpp"

#include <atomic>

#include "clients/prefs.hpp"
#include "clients/settings.hpp"
#include "core/commands.hpp"
#include "patcher/check.hpp"

namespace zev {

// ---------------------------------------------------------------- Responder

struct Responder::Inner {
  std::function<void(Reply)> resolve;
  // Atomic because copies of a Responder may answer from different threads; the exchange in send
  // picks one winner.
  std::atomic<bool> answered{false};

  void send(Reply r) {
    if (answered.exchange(true)) return;
    resolve(std::move(r));
  }
  // Runs when the last Responder copy is gone, so a command that is dropped without answering
  // still resolves the page's request.
  ~Inner() {
    if (!answered.load()) send({Reply::Kind::Refused, "the command ended without an answer"});
  }
};

// Copies share this Inner, and with it the single answer.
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
    // Reads from the member, not the parameter, so that the raw values below point into json_ and
    // their offsets can be computed.
    json::Reader r(json_);
    if (r.peek() != json::Kind::Object) return;
    r.begin_object();
    std::string key;
    // Filled apart from values_ and handed over only after the whole text has been read, so
    // malformed input cannot leave half of its keys usable.
    std::map<std::string, std::pair<std::size_t, std::size_t>, std::less<>> found;
    while (r.next_key(key)) {
      std::string_view raw = r.raw_value();
      // Stored as offset and length, because a view could dangle when an Args, and with it a short
      // string's own buffer, is moved. A repeated key keeps its last value.
      found[key] = {static_cast<std::size_t>(raw.data() - json_.data()), raw.size()};
    }
    // Text after the closing brace throws here, which leaves all keys unaccepted.
    r.expect_end();
    values_ = std::move(found);
    is_object_ = true;
  } catch (const json::Error&) {
    values_.clear();
  }
}

// The result is the raw JSON of the value, strings still quoted and escaped, and is valid only as
// long as this Args is.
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
  // An absent key counts as null here instead of being refused. A value that is neither null nor a
  // string still goes to read_string and its error.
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

// Says that the call itself was unusable, as opposed to an AppError, which a command returns after
// its arguments were decoded.
struct Refusal {
  std::string text;
};
// A decoded call answers a body result; an undecodable one a refusal.
using Outcome = std::expected<Result<std::string>, Refusal>;

// Puts the error in the inner Result. The outer level stays successful, so deliver answers Err and
// not Refused.
Outcome failed(AppError e) { return Result<std::string>(std::unexpected(std::move(e))); }
// A command with nothing to return answers the JSON text null, because the Ok reply carries JSON.
Outcome null_or(const Status& s) { return s ? Outcome(std::string("null")) : failed(s.error()); }

using InlineFn = Outcome (*)(AppState&, Call&, const Args&);
using TaskFn = asio::awaitable<Outcome> (*)(AppState&, Call&, const Args&);

// An entry sets at most one of the two functions; dispatch_command tries inline_fn first.
struct Entry {
  std::string_view name;
  InlineFn inline_fn;
  TaskFn task_fn;
};

// Decodes an argument or leaves the enclosing function with a refusal. It expands to several
// statements, so it cannot stand as the single body of an `if`. `var` is a reference into the
// local `var_decoded` and lives as long as that does.
#define ZEV_ARG(var, expr)                                         \
  auto var##_decoded = (expr);                                     \
  if (!var##_decoded) return std::unexpected(Refusal{var##_decoded.error()}); \
  auto& var = *var##_decoded

// The same for coroutines, where a plain return is not allowed.
#define ZEV_TASK_ARG(var, expr)                                    \
  auto var##_decoded = (expr);                                     \
  if (!var##_decoded) co_return std::unexpected(Refusal{var##_decoded.error()}); \
  auto& var = *var##_decoded

Outcome cmd_info(AppState& s, Call&, const Args&) { return write_launcher_info(info(s)); }

Outcome cmd_cancel(AppState& s, Call&, const Args&) {
  cancel(s);
  return std::string("null");
}

Outcome cmd_open_url(AppState& s, Call&, const Args& a) {
  ZEV_ARG(url, a.text("url"));
  return null_or(open_url(s, url));
}

Outcome cmd_open_folder(AppState& s, Call&, const Args&) {
  return null_or(open_folder(s));
}

Outcome cmd_get_game_settings(AppState& s, Call&, const Args&) {
  return clients::game_settings_to_json(clients::get_game_settings(s));
}

Outcome cmd_set_game_settings(AppState& s, Call&, const Args& a) {
  // Decoded completely before anything is changed, so a malformed record leaves the settings
  // untouched.
  ZEV_ARG(v, a.record("v", clients::parse_game_settings));
  return null_or(clients::set_game_settings(s, v));
}

Outcome cmd_get_prefs(AppState& s, Call&, const Args&) {
  return clients::prefs_to_json(clients::load_prefs(s.root, *s.services.files));
}

Outcome cmd_set_prefs(AppState& s, Call&, const Args& a) {
  ZEV_ARG(v, a.record("v", clients::parse_prefs));
  return null_or(clients::save_prefs(s.root, *s.services.files, v));
}

// Holds its parameters by reference across the suspension; they stay alive because
// dispatch_command keeps the call and the Args in the coroutine that awaits this one.
asio::awaitable<Outcome> cmd_check(AppState& s, Call& c, const Args& a) {
  ZEV_TASK_ARG(full, a.boolean("full"));
  co_return Outcome(co_await patcher::check_command(s, c.app, full));
}

// Names whose bodies this build does not serve yet keep null entries: they
// are answered as not handled, never with a made-up result.
const Entry kTable[] = {
    {"info", cmd_info, nullptr},
    {"check", nullptr, cmd_check},
    {"update", nullptr, nullptr},
    {"cancel", cmd_cancel, nullptr},
    {"feed", nullptr, nullptr},
    {"probe", nullptr, nullptr},
    {"relatar_lag", nullptr, nullptr},
    {"enviar_crash", nullptr, nullptr},
    {"get_game_settings", cmd_get_game_settings, nullptr},
    {"set_game_settings", cmd_set_game_settings, nullptr},
    {"get_prefs", cmd_get_prefs, nullptr},
    {"set_prefs", cmd_set_prefs, nullptr},
    {"contas_listar", nullptr, nullptr},
    {"conta_salvar", nullptr, nullptr},
    {"conta_remover", nullptr, nullptr},
    {"contas_marcar", nullptr, nullptr},
    {"jogos_painel", nullptr, nullptr},
    {"jogos_abrir", nullptr, nullptr},
    {"jogo_abrir_login", nullptr, nullptr},
    {"jogo_aguardar", nullptr, nullptr},
    {"jogo_mostrar", nullptr, nullptr},
    {"jogo_fechar", nullptr, nullptr},
    {"jogos_fechar_todos", nullptr, nullptr},
    {"jogos_organizar", nullptr, nullptr},
    {"monitores", nullptr, nullptr},
    {"open_url", cmd_open_url, nullptr},
    {"open_folder", cmd_open_folder, nullptr},
};

// The outer error becomes a refusal; otherwise Responder::answer separates the inner value from
// the inner error.
void deliver(const Responder& r, Outcome o) {
  if (!o)
    r.refuse(std::move(o.error().text));
  else
    r.answer(std::move(*o));
}

std::string failure_text(std::string_view name, std::string_view what) {
  return "command `" + std::string(name) + "` failed: " + std::string(what);
}

}  // namespace

const std::vector<std::string_view>& command_names() {
  // Built once, on first use, in table order. Names with null entries are listed too, so being
  // listed does not mean that dispatch_command will accept the name.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const Entry& e : kTable) v.push_back(e.name);
    return v;
  }();
  return names;
}

// Returns false, with nothing run, for an unknown name or one without a body. True means that the
// call was taken on: an inline command has finished by then, while a task may answer later. `call`
// is held by value, so after false a caller who wants to send its own answer must keep a copy of
// the responder; losing the last one sends the refusal from Inner.
bool dispatch_command(AppState& state, Call call) {
  const Entry* entry = nullptr;
  for (const Entry& e : kTable)
    if (e.name == call.name) entry = &e;
  if (!entry || (!entry->inline_fn && !entry->task_fn)) return false;

  if (entry->inline_fn) {
    // A separate copy keeps the answer open for the catch block whatever the body does with its
    // call.
    Responder responder = call.responder;
    try {
      Args args(call.name, call.args_json);
      // Runs on the caller's thread and holds it until the body returns.
      deliver(responder, entry->inline_fn(state, call, args));
    } catch (const std::exception& e) {
      responder.refuse(failure_text(call.name, e.what()));
    }
    return true;
  }

  TaskFn fn = entry->task_fn;
  // `state` is captured by reference and has to outlive the task. The captures live in the lambda
  // object and not in the coroutine's frame, so spawn has to keep that object until the coroutine
  // ends.
  state.runtime.spawn([&state, fn, call = std::move(call)]() mutable -> asio::awaitable<void> {
    Responder responder = call.responder;
    try {
      // A local of the coroutine, so the reference given to `fn` stays good while it is suspended.
      Args args(call.name, call.args_json);
      deliver(responder, co_await fn(state, call, args));
    } catch (const std::exception& e) {
      // Exceptions are turned into a refusal here, since dispatch_command has usually returned by
      // now and could not catch them.
      responder.refuse(failure_text(call.name, e.what()));
    }
  });
  return true;
}

}  // namespace zev
