/*
 * Records requests through the on_send hook of the clients' options. watch() replaces both clients
 * of an Env, so call it before the requests of interest are sent.
 */
#include "support/request_log.hpp"

#include "core/env.hpp"

namespace zev::test {

http::Options RequestLog::recording(http::Options base) const {
  // Captures the shared list and not this, and replaces any on_send that base already had.
  base.on_send = [seen = seen_](const http::Request& r) {
    std::lock_guard l(seen->m);
    seen->requests.push_back(r);
  };
  return base;
}

void RequestLog::watch(Env& env) const {
  env.client = http::make_client(recording(env.client->options())).value();
  env.list_client = http::make_list_client(recording(env.list_client->options())).value();
}

std::vector<http::Request> RequestLog::requests() const {
  std::lock_guard l(seen_->m);
  return seen_->requests;
}

std::vector<http::Request> RequestLog::requests(std::string_view path) const {
  std::vector<http::Request> out;
  // Moving out is harmless to the log, because requests() answers a fresh copy.
  for (auto& r : requests())
    if (url_path(r.url) == path) out.push_back(std::move(r));
  return out;
}

std::string url_path(std::string_view url) {
  auto scheme = url.find("://");
  // After the scheme, "host/a/b?x=1" is cut to "/a/b?x=1" and then to "/a/b".
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return "/";
  rest.remove_prefix(slash);
  return std::string(rest.substr(0, rest.find_first_of("?#")));
}

}  // namespace zev::test
