// The error record of every failure that reaches the page, a status record
// or a report, and the mapping of operating-system errors into it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zev {

struct AppError {
  std::string code;
  std::string detail;
  std::optional<std::string> reason;
  std::optional<uint16_t> http;

  static AppError make(std::string_view code, std::string detail) {
    return AppError{std::string(code), std::move(detail), std::nullopt, std::nullopt};
  }
  bool operator==(const AppError&) const = default;
};

template <class T>
using Result = std::expected<T, AppError>;
using Status = std::expected<void, AppError>;

inline std::unexpected<AppError> fail(std::string_view code, std::string detail) {
  return std::unexpected(AppError::make(code, std::move(detail)));
}

// The codes and their fixed details, in one place.
namespace err {
inline constexpr std::string_view bad_path = "bad-path";
inline constexpr std::string_view busy = "busy";
inline constexpr std::string_view cancelled = "cancelled";
inline constexpr std::string_view conta_repetida = "conta-repetida";
inline constexpr std::string_view conta_sumiu = "conta-sumiu";
inline constexpr std::string_view contas_cheias = "contas-cheias";
inline constexpr std::string_view disk = "disk";
inline constexpr std::string_view format = "format";
inline constexpr std::string_view in_use = "in-use";
inline constexpr std::string_view io = "io";
inline constexpr std::string_view lag_wait = "lag-wait";
inline constexpr std::string_view launch = "launch";
inline constexpr std::string_view limite = "limite";
inline constexpr std::string_view login_account = "login-account";
inline constexpr std::string_view login_char = "login-char";
inline constexpr std::string_view login_empty = "login-empty";
inline constexpr std::string_view network = "network";
inline constexpr std::string_view not_installed = "not-installed";
inline constexpr std::string_view rollback = "rollback";
inline constexpr std::string_view sem_senha = "sem-senha";
inline constexpr std::string_view signature = "signature";
inline constexpr std::string_view space = "space";

inline constexpr std::string_view busy_update_running = "já existe uma verificação ou atualização em andamento";
inline constexpr std::string_view busy_wait_update = "espere a atualização terminar";
inline constexpr std::string_view cancelled_detail = "cancelado";
inline constexpr std::string_view link_refused = "link recusado";
inline constexpr std::string_view bad_address = "endereço inválido";
inline constexpr std::string_view nothing_to_update = "nada a atualizar: verifique de novo";
inline constexpr std::string_view client_running = "o jogo desta pasta está aberto; feche-o e tente de novo";
}  // namespace err

// The answer of work stopped by the cancel flag.
inline AppError cancelled_error() { return AppError::make(err::cancelled, std::string(err::cancelled_detail)); }

// The record form, used where an error is a field of another record:
// keys code, detail, then reason and http only when set.
std::string app_error_record_json(const AppError& e);

// The answer of a failing command: the same keys, sorted
// (code, detail, http, reason).
std::string app_error_to_json(const AppError& e);

// "<system text> (os error N)".
std::string os_error_text(int errnum);

// errno to code: EBUSY/ETXTBSY "in-use", ENOSPC/EDQUOT "space",
// EACCES/EPERM/EROFS "disk", anything else "io".
AppError to_io_error(int errnum);
AppError to_io_error(const std::error_code& ec);
// An error with no system number: "io" with its own text.
AppError io_error_text(std::string text);

}  // namespace zev
