// The loopback test site every network test uses: an HTTP/1.1 server on
// 127.0.0.1 on a free port, plain or HTTPS, with scripted answers per path
// and the faults a player's network shows (a slow start, a stalled or cut
// body, a reset connection, a closed port, an untrusted certificate), and a
// record of every request it read.
//
//   TestSite site;                                   // plain HTTP
//   site.on("/live/manifest.zev", {Reply::status_only(503), Reply::ok("...")});
//   auto url = site.url("/live/manifest.zev?t=1");
//   ... site.requests() ...
//
// Each connection carries one request and its answer ("Connection: close"),
// unless the site keeps connections alive as a CDN does: then a connection
// carries requests until the client closes it or an answer ends it (a fault,
// or a body framed by the close).
// Connections are served by a pool of threads that grows to the most
// connections open at once and is reused after that, so a site serves any
// number of requests; answers are sent from the scripted bodies themselves.
// Everything stops when the site is destroyed, stalled answers included.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zev::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One scripted answer.
struct Reply {
  enum class Framing { length, chunked, close };  // Content-Length, chunked, or until the close
  enum class Encoding { identity, gzip, br };

  int status = 200;
  std::string reason;  // empty: the standard phrase
  HeaderList headers;
  std::string body;
  // A generated body of N bytes (see generated_byte), streamed without
  // being held in memory; `body` is then ignored.
  std::optional<uint64_t> generated;
  Framing framing = Framing::length;
  // The body is compressed and "Content-Encoding" set accordingly.
  Encoding encoding = Encoding::identity;
  // A Content-Length other than the body's (a wrong length).
  std::optional<uint64_t> declared_length;

  // Faults. Byte counts are of the body as sent (after compression, chunk
  // framing not counted).
  std::chrono::milliseconds delay{0};   // before the status line
  bool reset = false;                   // read the request, then reset with no byte sent
  std::optional<uint64_t> stall_after;  // send N body bytes, then nothing until the client leaves
  std::optional<uint64_t> close_after;  // send N body bytes, then close cleanly
  std::optional<uint64_t> reset_after;  // send N body bytes, then reset
  // Send the body in pieces of this many bytes, pausing between them.
  std::size_t piece = 64 * 1024;
  std::chrono::milliseconds pause{0};

  static Reply ok(std::string body, HeaderList headers = {});
  static Reply status_only(int status, std::string body = {});
  static Reply bytes(uint64_t n);
};

// Byte i of a generated body.
char generated_byte(uint64_t i);
std::string generated_body(uint64_t n);

std::string gzip(std::string_view data);
std::string brotli(std::string_view data);

// One request as the site read it.
struct SeenRequest {
  std::string method;
  std::string path;    // without the query
  std::string query;   // after "?", without it; empty when none
  HeaderList headers;  // names as sent
  std::string body;
  // Body bytes of the answer written to the connection so far, and whether
  // the site is done with it (everything sent, or the client went away).
  uint64_t body_sent = 0;
  bool answered = false;
  // Which accepted connection carried it, counted from 0.
  std::size_t connection = 0;
  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

class TestSite {
 public:
  enum class Tls { none, trusted, untrusted };

  explicit TestSite(Tls tls = Tls::none);
  ~TestSite();
  TestSite(const TestSite&) = delete;
  TestSite& operator=(const TestSite&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" (or https), then `path_and_query`.
  std::string url(std::string_view path_and_query = "/") const;
  std::string base() const;

  // The answers for `path` in turn; the last one repeats. A path with no
  // answers gets 404.
  void on(const std::string& path, std::vector<Reply> replies);
  void on(const std::string& path, Reply reply) { on(path, std::vector<Reply>{std::move(reply)}); }

  std::vector<SeenRequest> requests() const;
  std::vector<SeenRequest> requests(std::string_view path) const;
  std::size_t count(std::string_view path) const;
  // Waits until at least `n` requests were read, at most `bound`.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds bound) const;
  // Waits until the first `n` requests were answered, at most `bound`.
  bool wait_for_answers(std::size_t n, std::chrono::milliseconds bound) const;
  // Threads of the serving pool made so far.
  std::size_t pool_threads() const;
  // Connections accepted so far.
  std::size_t connections() const;
  // Answers from now on leave their connection open for the next request.
  void keep_alive(bool on) { keep_alive_.store(on); }

 private:
  struct Conn;
  void accept_loop();
  // A pool thread: serves queued connections until the site stops.
  void work_loop();
  void serve(int fd, std::size_t connection);
  std::shared_ptr<const Reply> next_reply(const std::string& path);
  // Sleeps up to `d`; false when the site stops first.
  bool pause_for(std::chrono::milliseconds d);

  Tls tls_;
  void* ssl_ctx_ = nullptr;  // SSL_CTX*
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> keep_alive_{false};

  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::map<std::string, std::vector<std::shared_ptr<const Reply>>> routes_;
  std::map<std::string, std::size_t> served_;
  std::vector<SeenRequest> seen_;
  std::vector<int> open_fds_;
  // Accepted connections no pool thread has taken yet, and how many pool
  // threads wait for one.
  std::deque<std::pair<int, std::size_t>> queue_;
  std::size_t accepted_ = 0;
  std::size_t idle_ = 0;
  std::condition_variable work_cv_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A loopback port with nothing listening: a socket bound to 127.0.0.1 and
// kept (so no one else takes the port) but never listening, so a connect
// is refused.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const;

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A loopback port that takes connections: it listens and lets the system
// complete every connect into its queue, never reading from them.
class OpenPort {
 public:
  OpenPort();
  ~OpenPort();
  OpenPort(const OpenPort&) = delete;
  OpenPort& operator=(const OpenPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A loopback port whose connects never complete: it listens with no room
// in its queue, and one connection it never accepts fills it, so further
// connection attempts wait until they time out.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const;

 private:
  int fd_ = -1;
  int filler_ = -1;
  uint16_t port_ = 0;
};

}  // namespace zev::test
