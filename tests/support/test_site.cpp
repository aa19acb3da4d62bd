/*
 * Runs a scripted HTTP server on loopback, along with ports that refuse, accept or stall connects.
 * An acceptor thread queues each connection for a pool thread, whose serve call reads a request,
 * records it in seen_, picks the scripted reply and sends it with its faults. The mutex m_ guards
 * the routes, the records, the queue and the list of open sockets; cv_ announces progress to
 * waiting tests and work_cv_ hands out connections. Shutdown sets stopping_, wakes the blocked
 * threads and joins them before the sockets they share are closed.
 */
#include "support/test_site.hpp"

#include <arpa/inet.h>
#include <brotli/encode.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "core/http.hpp"
#include "support/test_tls.hpp"

namespace zev::test {

namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for negative values other than EOF, which a plain char above 127 could
  // be, hence the casts.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::optional<std::string> find_in(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (iequal(n, name)) return v;
  return std::nullopt;
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

// One accepted connection, plain or TLS.
struct TestSite::Conn {
  // Borrowed: serve closes it through its finish step, not this struct.
  int fd = -1;
  SSL* ssl = nullptr;
  std::string pending;  // read but not yet consumed

  ~Conn() {
    // SSL_set_fd attaches the descriptor without ownership, so freeing the session does not close
    // it a second time.
    if (ssl) SSL_free(ssl);
  }

  // Up to `n` bytes appended to `pending`; false at the end or an error.
  bool fill() {
    char buf[16384];
    long got = ssl ? SSL_read(ssl, buf, sizeof buf) : ::recv(fd, buf, sizeof buf, 0);
    if (got <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(got));
    return true;
  }

  bool write_all(std::string_view data) {
    while (!data.empty()) {
      // SSL_write takes an int length, so a piece is capped at 1 MiB; the loop carries on after a
      // partial write. MSG_NOSIGNAL makes a vanished client show up as an error result, not a
      // signal.
      long put = ssl ? SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)))
                     : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (put <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
  }

  // Reads a line ending in CRLF (without it); false at the end.
  bool read_line(std::string& line) {
    for (;;) {
      auto p = pending.find("\r\n");
      if (p != std::string::npos) {
        // Bytes after the line stay in pending, so a body or a next request that arrived in the
        // same read is not lost.
        line = pending.substr(0, p);
        pending.erase(0, p + 2);
        return true;
      }
      // Gives up on a line that has no CRLF within about 1 MiB, so pending cannot grow without
      // bound.
      if (pending.size() > (1 << 20) || !fill()) return false;
    }
  }

  bool read_exact(std::size_t n, std::string& out) {
    while (pending.size() < n)
      if (!fill()) return false;
    // Appends rather than assigns, which lets serve build a chunked body by calling this once per
    // chunk.
    out.append(pending, 0, n);
    pending.erase(0, n);
    return true;
  }
};

Reply Reply::ok(std::string body, HeaderList headers) {
  Reply r;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

Reply Reply::status_only(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::bytes(uint64_t n) {
  Reply r;
  r.generated = n;
  return r;
}

// The i * 7 term alone repeats every 26 bytes; i / 251 shifts the pattern as it goes on, so
// misplaced blocks are easier to notice. Bytes 0, 1 and 26 are 'a', 'h' and 'a'; byte 251 gives
// (1757 + 1) % 26 = 16, a 'q'.
char generated_byte(uint64_t i) { return static_cast<char>('a' + (i * 7 + i / 251) % 26); }

std::string generated_body(uint64_t n) {
  std::string s(n, '\0');
  for (uint64_t i = 0; i < n; ++i) s[i] = generated_byte(i);
  return s;
}

std::string gzip(std::string_view data) {
  z_stream zs{};
  // A window of 15 bits plus 16 asks zlib for a gzip header and trailer instead of the zlib ones.
  if (deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound sizes the buffer for the worst case, so a single deflate call with Z_FINISH can
  // reach the end of the stream.
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(zs.total_out);
  return out;
}

std::string brotli(std::string_view data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  // The encoder returns 0 when the bound does not fit in size_t, so a guess stands in for it.
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("BrotliEncoderCompress");
  out.resize(size);
  return out;
}

std::optional<std::string> SeenRequest::header(std::string_view name) const { return find_in(headers, name); }

namespace {

// A TCP socket bound to a free port on 127.0.0.1; its address in `addr`.
int bound_loopback_socket(sockaddr_in& addr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  addr = sockaddr_in{};
  // The port is left at zero, which lets the system choose a free one; getsockname then writes the
  // chosen port into addr.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return fd;
}

}  // namespace

TestSite::TestSite(Tls tls) : tls_(tls) {
  // Applies to the whole process. SSL_write has no counterpart to MSG_NOSIGNAL, so without this a
  // client that leaves in the middle of an answer could end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  if (tls_ != Tls::none) {
    auto& pki = TestPki::get();
    // release gives up the smart pointer's ownership; the destructor frees the context.
    ssl_ctx_ = (tls_ == Tls::trusted ? pki.trusted_server_ctx() : pki.untrusted_server_ctx()).release();
  }
  sockaddr_in addr;
  listen_fd_ = bound_loopback_socket(addr);
  if (::listen(listen_fd_, 128) != 0) throw std::runtime_error("listen");
  port_ = ntohs(addr.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  // Started last, because the thread uses the listening socket, the wake pipe and the TLS context
  // at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. The acceptor is joined first, so no connection or worker can be added
// afterwards; then open sockets are shut down and workers woken and joined, and only then are the
// shared descriptors and the TLS context released.
TestSite::~TestSite() {
  stopping_ = true;
  char b = 1;
  (void)!::write(wake_[1], &b, 1);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard l(m_);
    // Shutting a socket down makes a blocked read or write return, while its number stays reserved
    // until the worker closes it.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // The threads are moved out so that they can be joined without m_, which they need in order to
    // finish.
    workers.swap(workers_);
  }
  cv_.notify_all();
  work_cv_.notify_all();
  for (auto& t : workers) t.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  if (ssl_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string TestSite::base() const {
  return std::string(tls_ == Tls::none ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
}

std::string TestSite::url(std::string_view path_and_query) const { return base() + std::string(path_and_query); }

void TestSite::on(const std::string& path, std::vector<Reply> replies) {
  std::vector<std::shared_ptr<const Reply>> list;
  // Replies are shared, so an answer already being sent keeps its reply alive when the path is
  // scripted again.
  for (Reply& r : replies) list.push_back(std::make_shared<const Reply>(std::move(r)));
  std::lock_guard l(m_);
  routes_[path] = std::move(list);
  // A new script starts from its first reply, whatever was served for the path before.
  served_[path] = 0;
}

std::vector<SeenRequest> TestSite::requests() const {
  std::lock_guard l(m_);
  return seen_;
}

std::vector<SeenRequest> TestSite::requests(std::string_view path) const {
  std::lock_guard l(m_);
  std::vector<SeenRequest> out;
  for (const auto& r : seen_)
    if (r.path == path) out.push_back(r);
  return out;
}

std::size_t TestSite::count(std::string_view path) const { return requests(path).size(); }

bool TestSite::wait_for_requests(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock l(m_);
  return cv_.wait_for(l, bound, [&] { return seen_.size() >= n; });
}

bool TestSite::wait_for_answers(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock l(m_);
  return cv_.wait_for(l, bound, [&] {
    if (seen_.size() < n) return false;
    // Counts in the order requests were read: with n = 2, a finished third request does not make
    // up for an unfinished second one.
    for (std::size_t i = 0; i < n; ++i)
      if (!seen_[i].answered) return false;
    return true;
  });
}

std::size_t TestSite::pool_threads() const {
  std::lock_guard l(m_);
  return workers_.size();
}

std::size_t TestSite::connections() const {
  std::lock_guard l(m_);
  return accepted_;
}

bool TestSite::pause_for(std::chrono::milliseconds d) {
  if (d.count() <= 0) return !stopping_;
  std::unique_lock l(m_);
  // The destructor's notify cuts the wait short. Other notifies on cv_ only make the predicate run
  // again, so they do not shorten the pause.
  cv_.wait_for(l, d, [&] { return stopping_.load(); });
  return !stopping_;
}

std::shared_ptr<const Reply> TestSite::next_reply(const std::string& path) {
  std::lock_guard l(m_);
  auto it = routes_.find(path);
  if (it == routes_.end() || it->second.empty())
    return std::make_shared<const Reply>(Reply::status_only(404, "no route for " + path));
  // With two replies scripted, the counter runs 0, 1, 2, 3 and the chosen indexes are 0, 1, 1, 1.
  std::size_t i = served_[path]++;
  return it->second[std::min(i, it->second.size() - 1)];
}

void TestSite::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe gets a byte from the destructor, which ends a poll that has no timeout of its
    // own.
    if (stopping_ || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard l(m_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Listed before a worker takes it, so the destructor can also shut down connections still in
    // the queue.
    open_fds_.push_back(fd);
    queue_.emplace_back(fd, accepted_++);
    if (idle_ > 0) {
      // The acceptor claims the idle thread here, not the thread itself on waking. Otherwise two
      // quick connections could both count on the same idle thread, and the second would wait
      // behind the first.
      --idle_;
      work_cv_.notify_one();
    } else {
      workers_.emplace_back([this] { work_loop(); });
    }
  }
}

void TestSite::work_loop() {
  std::unique_lock l(m_);
  for (;;) {
    work_cv_.wait(l, [&] { return stopping_ || !queue_.empty(); });
    // Reached with an empty queue only when stopping, so queued connections are still taken and
    // closed during shutdown; their sockets are already shut down, which makes them end quickly.
    if (queue_.empty()) return;
    auto [fd, connection] = queue_.front();
    queue_.pop_front();
    // serve takes m_ itself and may run for long, so the lock cannot be held across it.
    l.unlock();
    serve(fd, connection);
    l.lock();
    ++idle_;
  }
}

namespace {

void set_reset_on_close(int fd) {
  // Lingering switched on with a time of zero makes close discard unsent data and send a reset.
  linger lg{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
}

}  // namespace

void TestSite::serve(int fd, std::size_t connection) {
  Conn c;
  c.fd = fd;
  bool reset = false;                // close with a reset instead of a clean close
  bool clean = false;                // everything was sent: close cleanly (TLS close_notify first)
  std::optional<std::size_t> index;  // of the request in seen_, once read

  // Each way out of serve goes through here once. It picks the kind of close, drops the socket
  // from open_fds_ and marks the current request answered, even if the answer was cut short.
  auto finish = [&] {
    if (reset) {
      set_reset_on_close(fd);
    } else if (c.ssl && clean) {
      // The close_notify must go out before the write side is shut, and tells the client that the
      // end was intended; after a failure it is left out.
      SSL_shutdown(c.ssl);
    }
    if (!reset) ::shutdown(fd, SHUT_WR);
    {
      std::lock_guard l(m_);
      // Removal and close share one lock hold, so the destructor can never shut down a number the
      // system has since given to another socket.
      open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
      ::close(fd);
      if (index) seen_[*index].answered = true;
    }
    cv_.notify_all();
  };

  // A read that gets nothing for 30 seconds fails and ends the connection, including one kept open
  // between requests.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Sends small pieces at once, so that scripted pieces and pauses are not merged by the system's
  // buffering.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  if (ssl_ctx_) {
    c.ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(c.ssl, fd);
    if (SSL_accept(c.ssl) != 1) {
      // OpenSSL keeps errors per thread, and this pool thread goes on to serve other connections
      // that should not see them.
      ERR_clear_error();
      finish();
      return;
    }
  }

  // Requests in turn while the connection is kept; one otherwise.
  for (;;) {
    SeenRequest req;
    req.connection = connection;
    std::string line;
    if (!c.read_line(line)) return finish();
    {
      // "GET /a?t=1 HTTP/1.1" splits into the method "GET", the path "/a" and the query "t=1"; a
      // line with fewer than two spaces ends the connection.
      auto sp1 = line.find(' ');
      auto sp2 = line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
      if (sp1 == std::string::npos || sp2 == std::string::npos) return finish();
      req.method = line.substr(0, sp1);
      std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      auto q = target.find('?');
      req.path = target.substr(0, q);
      if (q != std::string::npos) req.query = target.substr(q + 1);
    }
    for (;;) {
      if (!c.read_line(line)) return finish();
      if (line.empty()) break;
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      req.headers.emplace_back(std::string(trim(std::string_view(line).substr(0, colon))),
                               std::string(trim(std::string_view(line).substr(colon + 1))));
    }
    // A client that sent this header may hold its body back until it sees the interim answer, so
    // that goes out before the body is read.
    if (auto e = req.header("expect"); e && iequal(*e, "100-continue")) c.write_all("HTTP/1.1 100 Continue\r\n\r\n");
    if (auto te = req.header("transfer-encoding"); te && iequal(*te, "chunked")) {
      for (;;) {
        if (!c.read_line(line)) return finish();
        // Sizes are hexadecimal: "1a" means 26 bytes. strtoull stops at a ';', so chunk extensions
        // are ignored.
        std::size_t n = std::strtoull(line.c_str(), nullptr, 16);
        if (n == 0) {
          // Skips trailer fields up to the blank line, leaving pending at the start of the next
          // request.
          while (c.read_line(line) && !line.empty()) {
          }
          break;
        }
        // The extra read_line consumes the CRLF that follows the chunk's data.
        if (!c.read_exact(n, req.body) || !c.read_line(line)) return finish();
      }
    } else if (auto cl = req.header("content-length")) {
      if (!c.read_exact(std::strtoull(cl->c_str(), nullptr, 10), req.body)) return finish();
    }
    {
      std::lock_guard l(m_);
      // An index, not a reference: other connections append to seen_ and can move its elements.
      index = seen_.size();
      seen_.push_back(req);
    }
    // Announced before the answer starts, so a test can act while a delayed or stalled reply is
    // still pending.
    cv_.notify_all();

    // The answer.
    std::shared_ptr<const Reply> reply = next_reply(req.path);
    const Reply& r = *reply;
    if (r.reset) {
      reset = true;
      return finish();
    }
    if (!pause_for(r.delay)) return finish();

    // The body is sent from the scripted reply itself; only an encoded one
    // is made for the request.
    std::string encoded;
    std::string_view body;
    // An encoded body must exist in full before it can be compressed, so just the identity form is
    // produced piece by piece.
    bool generated = r.generated && r.encoding == Reply::Encoding::identity;
    if (!generated) {
      if (r.encoding == Reply::Encoding::identity) {
        body = r.body;
      } else {
        std::string plain = r.generated ? generated_body(*r.generated) : std::string();
        std::string_view source = r.generated ? std::string_view(plain) : std::string_view(r.body);
        encoded = r.encoding == Reply::Encoding::gzip ? gzip(source) : brotli(source);
        body = encoded;
      }
    }
    uint64_t size = generated ? *r.generated : body.size();
    // These answers carry no body under HTTP, so the framing headers are left out too.
    bool no_body = req.method == "HEAD" || r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);

    // The smallest fault count wins: stall_after 40 with close_after 100 gives 40. The declared
    // length stays that of the full body, so the client can tell that the answer fell short.
    std::optional<uint64_t> limit;
    for (auto l : {r.stall_after, r.close_after, r.reset_after})
      if (l) limit = std::min(limit.value_or(*l), *l);
    // Only an answer that ends where its framing says leaves the connection
    // usable for another request.
    const bool keep = keep_alive_.load() && !limit && !r.declared_length && r.framing != Reply::Framing::close;

    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " ";
    if (!r.reason.empty()) {
      head += r.reason;
    } else {
      auto phrase = http::reason_phrase(static_cast<unsigned>(r.status));
      head += phrase ? std::string(*phrase) : std::string("Whatever");
    }
    head += "\r\n";
    for (const auto& [n, v] : r.headers) head += n + ": " + v + "\r\n";
    if (r.encoding == Reply::Encoding::gzip) head += "Content-Encoding: gzip\r\n";
    if (r.encoding == Reply::Encoding::br) head += "Content-Encoding: br\r\n";
    if (!no_body) {
      if (r.framing == Reply::Framing::length)
        head += "Content-Length: " + std::to_string(r.declared_length.value_or(size)) + "\r\n";
      if (r.framing == Reply::Framing::chunked) head += "Transfer-Encoding: chunked\r\n";
    }
    head += keep ? "\r\n" : "Connection: close\r\n\r\n";
    if (!c.write_all(head)) return finish();

    // The answer is complete: the next request, or the clean close.
    auto answered = [&] {
      if (!keep) {
        clean = true;
        finish();
        return false;
      }
      {
        std::lock_guard l(m_);
        seen_[*index].answered = true;
      }
      index.reset();
      cv_.notify_all();
      return true;
    };
    if (no_body) {
      if (answered()) continue;
      return;
    }

    uint64_t to_send = std::min(size, limit.value_or(size));
    // A piece size of zero would never advance the loop, so it is raised to 1.
    std::size_t piece = std::max<std::size_t>(1, r.piece);
    std::string buf;
    for (uint64_t sent = 0; sent < to_send;) {
      // Pauses fall between pieces, not before the first; a stopping site ends the answer here.
      if (sent > 0 && !pause_for(r.pause)) return finish();
      std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(piece, to_send - sent));
      std::string_view part;
      if (generated) {
        buf.resize(n);
        // Offsets count from the start of the body, so the bytes sent equal generated_body
        // whatever the piece size.
        for (std::size_t i = 0; i < n; ++i) buf[i] = generated_byte(sent + i);
        part = buf;
      } else {
        part = body.substr(static_cast<std::size_t>(sent), n);
      }
      if (r.framing == Reply::Framing::chunked) {
        char hex[32];
        // A full piece of 65536 bytes is announced as "10000".
        std::snprintf(hex, sizeof hex, "%zx\r\n", n);
        if (!c.write_all(hex) || !c.write_all(part) || !c.write_all("\r\n")) return finish();
      } else if (!c.write_all(part)) {
        return finish();
      }
      sent += n;
      {
        std::lock_guard l(m_);
        seen_[*index].body_sent = sent;
      }
    }

    if (limit) {
      // When several faults share the smallest count, a reset wins over a stall and a stall over a
      // plain close.
      if (r.reset_after && *r.reset_after == *limit) {
        reset = true;
        return finish();
      }
      if (r.stall_after && *r.stall_after == *limit) {
        // Nothing more until the client gives up or the site stops.
        while (!stopping_) {
          pollfd p{fd, POLLIN, 0};
          // Polls in steps of 50 ms so that stopping_ is noticed; any event on the socket, such as
          // the client closing it, ends the stall.
          int rc = ::poll(&p, 1, 50);
          if (rc > 0) break;
        }
        return finish();
      }
      clean = true;  // close_after: a clean close, the rest never sent
      return finish();
    }
    // The closing zero chunk is sent only for a complete body; the fault paths above return
    // without it, so a cut chunked answer is recognisable.
    if (r.framing == Reply::Framing::chunked && !c.write_all("0\r\n\r\n")) return finish();
    if (!answered()) return;
  }
}

ClosedPort::ClosedPort() {
  sockaddr_in addr;
  // Keeping the bound socket open until destruction is what reserves the port.
  fd_ = bound_loopback_socket(addr);
  port_ = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() { ::close(fd_); }

std::string ClosedPort::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

OpenPort::OpenPort() {
  sockaddr_in addr;
  fd_ = bound_loopback_socket(addr);
  // The kernel completes up to about 64 connects by itself, with no accept call needed.
  if (::listen(fd_, 64) != 0) throw std::runtime_error("listen");
  port_ = ntohs(addr.sin_port);
}

OpenPort::~OpenPort() { ::close(fd_); }

SilentPort::SilentPort() {
  sockaddr_in addr;
  fd_ = bound_loopback_socket(addr);
  if (::listen(fd_, 0) != 0) throw std::runtime_error("listen");
  port_ = ntohs(addr.sin_port);
  filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // This connect succeeds without an accept, and its socket stays open as long as the object so
  // that the queue remains full.
  if (filler_ < 0 || ::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("connect");
}

SilentPort::~SilentPort() {
  ::close(filler_);
  ::close(fd_);
}

std::string SilentPort::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace zev::test
