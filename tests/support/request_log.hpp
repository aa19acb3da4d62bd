// Every request the launcher's clients were handed, as the caller built it:
// what the loopback site cannot see, a request's own time-out above all.
//
//   test::RequestLog log;
//   log.watch(*ts.state);  // both clients now record here
//   ... log.requests("/api/launcher/ping")[0].timeout ...
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"

namespace zev {
struct Env;
}

namespace zev::test {

class RequestLog {
 public:
  // `base`, with every request a client made from it recorded here.
  http::Options recording(http::Options base) const;
  // The state's two clients made again from their own options, recording here.
  void watch(Env& env) const;

  std::vector<http::Request> requests() const;
  // Those whose URL has this path (the query left out).
  std::vector<http::Request> requests(std::string_view path) const;

 private:
  struct Seen {
    std::mutex m;
    std::vector<http::Request> requests;
  };
  // Shared with the clients, which may outlive the log.
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

// The path of an absolute URL: from the first "/" after the authority up to
// any "?" or "#"; "/" when there is none.
std::string url_path(std::string_view url);

}  // namespace zev::test
