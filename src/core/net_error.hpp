// Transport failures of the HTTP clients mapped into the error record.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors.hpp"

namespace zev {

namespace http {
struct Error;
}

// The reason words of a transport failure, in the order tested.
namespace net_reason {
inline constexpr std::string_view dns = "dns";
inline constexpr std::string_view certificado = "certificado";
inline constexpr std::string_view bloqueado = "bloqueado";
inline constexpr std::string_view conexao = "conexao";
inline constexpr std::string_view tempo = "tempo";
inline constexpr std::string_view interrompido = "interrompido";
inline constexpr std::string_view outro = "outro";
inline constexpr std::string_view http = "http";
}  // namespace net_reason

// An HTTP-client error and the number of body bytes the caller had already
// received for the request (only the manifest download passes a count) to
// code "network" with its reason. The detail is the client's
// description with its chain of causes; the system error numbers it names
// as "os error N" decide the socket cases. Linux stands in for the Windows
// socket errors: ECONNRESET and ECONNABORTED (and EPIPE, a
// connection broken while sending) for 10054 and 10053, EACCES and EPERM
// (a socket forbidden by a local firewall rule) for 10013; a refused
// connect or a connect time-out is the client's connect class.
AppError to_network_error(const http::Error& error, uint64_t received);

// The same from a detail text and the client's classes, for tests of the
// rules themselves.
struct NetworkErrorClass {
  bool is_connect = false;
  bool is_timeout = false;
  bool is_body = false;
};
std::string_view network_reason(std::string_view detail, NetworkErrorClass cls, uint64_t received);

}  // namespace zev
