/*
 * Reduces a failed request to one reason word for the error record. An error carrying a response
 * status is settled at once; otherwise the joined description and causes are searched for system
 * error numbers and telling words, which are weighed together with the client's classes and the
 * count of body bytes received. The tests run in a fixed order and the first match wins, so moving
 * one changes the answer for errors that fit several.
 */
#include "core/net_error.hpp"

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "base/text.hpp"
#include "core/http.hpp"

namespace zev {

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
      // strtoll sets errno on overflow but never clears it, so a stale value would discard a valid
      // number. A run too long for 64 bits is dropped here.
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
  // Words passed to `has` must be lower case, while the "os error " search above is
  // case-sensitive.
  const std::string lowered = text::to_ascii_lower(detail);
  auto has = [&](std::string_view word) { return lowered.find(word) != std::string::npos; };

  bool certificate = false;
  for (int64_t n : numbers)
    if (n >= -2146893824 && n <= -2146828289) certificate = true;
  if (!certificate) certificate = has("certificate") || has("schannel") || has("handshake") || has("revocation");

  // The Windows socket numbers, and their Linux stand-ins.
  const std::initializer_list<int64_t> reset_or_abort = {10054, 10053, ECONNRESET, ECONNABORTED, EPIPE};
  const std::initializer_list<int64_t> forbidden = {10013, EACCES, EPERM};

  if (any_of(numbers, {11001, 11002, 11003, 11004})) return net_reason::dns;
  if (has("dns error")) return net_reason::dns;
  if (has("failed to lookup")) return net_reason::dns;
  if (certificate) return net_reason::certificado;
  if (any_of(numbers, forbidden)) return net_reason::bloqueado;
  // Tested before the classes: 10054 with 0 bytes received gives bloqueado even when is_body is
  // set; with 500 bytes and is_body it falls through to interrompido.
  if (any_of(numbers, reset_or_abort) && received == 0) return net_reason::bloqueado;
  if (cls.is_connect) return net_reason::conexao;
  if (cls.is_timeout) return net_reason::tempo;
  if (cls.is_body) return net_reason::interrompido;
  // Reached only when received is above 0 and no class is set.
  if (any_of(numbers, reset_or_abort)) return net_reason::interrompido;
  return net_reason::outro;
}

AppError to_network_error(const http::Error& error, uint64_t received) {
  AppError e = AppError::make(err::network, error.text());
  if (error.status) {
    e.reason = std::string(net_reason::http);
    e.http = *error.status;
    return e;
  }
  e.reason = std::string(network_reason(e.detail, {error.is_connect, error.is_timeout, error.is_body}, received));
  return e;
}

}  // namespace zev
