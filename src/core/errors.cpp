/*
 * Turns OS error numbers and failed HTTP requests into an AppError, and writes an AppError as
 * JSON. The two halves meet in text: `os_error_text` appends "(os error N)", and `network_reason`
 * later parses such numbers back out of the detail. The suffix and the marker searched for must
 * therefore change together.
 */
#include "core/errors.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace zev {

std::string app_error_record_json(const AppError& e) {
  // Here "reason" precedes "http", while `app_error_to_json` writes them the other way round; an
  // absent one is left out, not written as null.
  json::Writer w;
  w.begin_object().field("code", e.code).field("detail", e.detail);
  if (e.reason) w.field("reason", *e.reason);
  if (e.http) w.field("http", static_cast<unsigned>(*e.http));
  w.end_object();
  return w.take();
}

std::string app_error_to_json(const AppError& e) {
  json::Writer w;
  w.begin_object().field("code", e.code).field("detail", e.detail);
  if (e.http) w.field("http", static_cast<unsigned>(*e.http));
  if (e.reason) w.field("reason", *e.reason);
  w.end_object();
  return w.take();
}

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the message pointer.
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  std::string text(text::trim_end(msg));
  return text + " (os error " + std::to_string(errnum) + ")";
}

AppError to_io_error(int errnum) {
  std::string_view code = err::io;
  switch (errnum) {
    case EBUSY:
    case ETXTBSY: code = err::in_use; break;
    case ENOSPC:
    case EDQUOT: code = err::space; break;
    case EACCES:
    case EPERM:
    case EROFS: code = err::disk; break;
    default: break;
  }
  return AppError::make(code, os_error_text(errnum));
}

AppError to_io_error(const std::error_code& ec) {
  // Only in these two categories is the value an errno; other categories keep just their message,
  // under the general io code.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return to_io_error(ec.value());
  return io_error_text(ec.message());
}

AppError io_error_text(std::string text) { return AppError::make(err::io, std::move(text)); }

namespace {

// Every "os error " followed by an optional "-" and digits that read as a
// signed 64-bit number.
std::vector<int64_t> os_error_numbers(std::string_view detail) {
  std::vector<int64_t> out;
  constexpr std::string_view marker = "os error ";
  std::size_t pos = 0;
  while ((pos = detail.find(marker, pos)) != std::string_view::npos) {
    std::size_t i = pos + marker.size();
    std::size_t start = i;
    if (i < detail.size() && detail[i] == '-') ++i;
    while (i < detail.size() && detail[i] >= '0' && detail[i] <= '9') ++i;
    std::string_view run = detail.substr(start, i - start);
    if (!run.empty() && run != "-") {
      // strtoll sets errno only on failure, so a stale value must be cleared first; a number
      // beyond 64 bits is then dropped.
      errno = 0;
      char* end = nullptr;
      std::string s(run);
      long long v = std::strtoll(s.c_str(), &end, 10);
      if (errno == 0 && end == s.c_str() + s.size()) out.push_back(static_cast<int64_t>(v));
    }
    pos += marker.size();
  }
  return out;
}

bool any_of(const std::vector<int64_t>& numbers, std::initializer_list<int64_t> wanted) {
  for (int64_t n : numbers)
    for (int64_t w : wanted)
      if (n == w) return true;
  return false;
}

}  // namespace

std::string_view network_reason(std::string_view detail, NetworkErrorClass cls, uint64_t received) {
  const auto numbers = os_error_numbers(detail);
  const std::string lowered = text::to_ascii_lower(detail);
  auto has = [&](std::string_view word) { return lowered.find(word) != std::string::npos; };

  bool certificate = false;
  // The bounds are inclusive: as unsigned 32-bit values, 0x80090000 to 0x8009FFFF.
  for (int64_t n : numbers)
    if (n >= -2146893824 && n <= -2146828289) certificate = true;
  if (!certificate)
    certificate = has("certificate") || has("schannel") || has("handshake") || has("revocation");

  // The Windows socket numbers, and their Linux stand-ins.
  const std::initializer_list<int64_t> reset_or_abort = {10054, 10053, ECONNRESET, ECONNABORTED, EPIPE};
  const std::initializer_list<int64_t> forbidden = {10013, EACCES, EPERM};

  // The order of the tests decides the reason. A failed lookup or TLS handshake also arrives with
  // is_connect set, so both are tested before that flag.
  if (any_of(numbers, {11001, 11002, 11003, 11004})) return net_reason::dns;
  if (has("dns error")) return net_reason::dns;
  if (has("failed to lookup")) return net_reason::dns;
  if (certificate) return net_reason::certificado;
  if (any_of(numbers, forbidden)) return net_reason::bloqueado;
  // A reset before any byte counts as blocked, even when is_connect is set; after the first byte
  // it falls through to the flags and the last test. With ECONNRESET and is_body, 0 bytes gives
  // bloqueado and 1 byte interrompido.
  if (any_of(numbers, reset_or_abort) && received == 0) return net_reason::bloqueado;
  // A connect time-out sets both is_connect and is_timeout and reports conexao; a time-out while
  // reading the body reports tempo, not interrompido.
  if (cls.is_connect) return net_reason::conexao;
  if (cls.is_timeout) return net_reason::tempo;
  if (cls.is_body) return net_reason::interrompido;
  if (any_of(numbers, reset_or_abort)) return net_reason::interrompido;
  return net_reason::outro;
}

AppError to_network_error(const http::Error& error, uint64_t received) {
  AppError e = AppError::make(err::network, error.text());
  // A status means the server answered, so the detail text is not searched for a cause.
  if (error.status) {
    e.reason = std::string(net_reason::http);
    e.http = *error.status;
    return e;
  }
  e.reason = std::string(network_reason(e.detail, {error.is_connect, error.is_timeout, error.is_body}, received));
  return e;
}

}  // namespace zev
