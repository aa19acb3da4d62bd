// What a command file gives the dispatcher: one entry per command name,
// whose body decodes the arguments, calls the function named after the
// command, and writes its record as JSON.
#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "base/errors.hpp"

namespace zev {

struct Refusal {
  std::string text;
};
// A decoded call answers a body result; an undecodable one a refusal.
using Outcome = std::expected<Result<std::string>, Refusal>;

using InlineFn = Outcome (*)(AppState&, Call&, const Args&);
using TaskFn = asio::awaitable<Outcome> (*)(AppState&, Call&, const Args&);

struct CommandEntry {
  std::string_view name;
  InlineFn inline_fn = nullptr;
  TaskFn task_fn = nullptr;
};

inline Outcome failed(AppError e) { return Result<std::string>(std::unexpected(std::move(e))); }

// A command that answers nothing answers null.
inline Outcome reply(const Status& s) { return s ? Outcome(std::string("null")) : failed(s.error()); }

template <class T, class W>
Outcome reply(const Result<T>& r, W&& write) {
  if (!r) return failed(r.error());
  return Outcome(std::string(write(*r)));
}

template <class T, class W>
requires(!std::is_same_v<std::remove_cvref_t<T>, Status>) Outcome reply(const T& v, W&& write) {
  return Outcome(std::string(write(v)));
}

#define ZEV_ARG(var, expr)                                                    \
  auto var##_decoded = (expr);                                                \
  if (!var##_decoded) return std::unexpected(Refusal{var##_decoded.error()}); \
  auto& var = *var##_decoded

#define ZEV_TASK_ARG(var, expr)                                                  \
  auto var##_decoded = (expr);                                                   \
  if (!var##_decoded) co_return std::unexpected(Refusal{var##_decoded.error()}); \
  auto& var = *var##_decoded

// One list per command file.
std::span<const CommandEntry> launcher_commands();
std::span<const CommandEntry> patcher_commands();
std::span<const CommandEntry> settings_commands();
std::span<const CommandEntry> contas_commands();
std::span<const CommandEntry> reports_commands();
std::span<const CommandEntry> janelas_commands();
std::span<const CommandEntry> jogos_commands();

}  // namespace zev
