/*
 * Runs getaddrinfo for a host and a numeric port and copies the IPv4 and IPv6 addresses it lists
 * into endpoints.
 */
#include "platform/resolve.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

namespace zev::platform {

std::expected<std::vector<asio::ip::tcp::endpoint>, std::string> resolve_tcp(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, the same address could be listed once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  // EAI_SYSTEM means the real cause is in errno.
  if (rc != 0) return std::unexpected(std::string(rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
  // Frees the list on each way out from here.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(list, &::freeaddrinfo);
  std::vector<asio::ip::tcp::endpoint> out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || !a->ai_addr) continue;
    asio::ip::tcp::endpoint ep;
    if (a->ai_addrlen > ep.capacity()) continue;
    std::memcpy(ep.data(), a->ai_addr, a->ai_addrlen);
    // Only raw bytes were copied; this checks the length against the endpoint's capacity.
    ep.resize(a->ai_addrlen);
    out.push_back(ep);
  }
  return out;
}

}  // namespace zev::platform
