#include "core/http.hpp"

#include <curl/curl.h>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "base/errors.hpp"

namespace zev::http {

namespace {

using steady = std::chrono::steady_clock;

// The most a body without a cap reserves from its announced length.
constexpr uint64_t kMaxReserve = 64 << 20;

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// "scheme://host:port" of an address (resolved against `base` when it is
// relative), the port filled in for the scheme; none when it does not parse.
std::optional<std::string> origin_of(const std::string& url, const char* base = nullptr) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  if ((!base || curl_url_set(u, CURLUPART_URL, base, 0) == CURLUE_OK) &&
      curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      std::string o = std::string(scheme) + "://" + host + ":" + port;
      for (auto& ch : o)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      out = o;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

// What one transfer keeps while curl runs it.
struct Transfer_ctx {
  Transfer_ctx(const Options& o, const Request& r, const HeadFn& h, const ChunkFn& ch)
      : options(o), request(r), on_head(h), on_chunk(ch) {}

  const Options& options;
  const Request& request;
  const HeadFn& on_head;
  const ChunkFn& on_chunk;

  CURL* easy = nullptr;
  // The request's own origin when redirects must stay there.
  std::optional<std::string> origin;

  Head current;            // the response whose headers are arriving
  bool head_done = false;  // the final response's headers are complete
  std::optional<End> end;  // set when a callback ended the transfer on purpose
  uint64_t bytes = 0;      // body bytes handed on

  bool connected = false;  // the request was about to be sent
  steady::time_point last_activity{};
  curl_off_t last_dl = 0, last_ul = 0;
  bool read_timed_out = false;

  // A callback that throws ends the transfer; send() throws it again once
  // curl has returned (nothing may unwind through curl's C frames).
  std::exception_ptr thrown;

  void touch() { last_activity = steady::now(); }

  bool head_wanted() {
    if (!on_head) return true;
    try {
      return on_head(current);
    } catch (...) {
      thrown = std::current_exception();
      return false;
    }
  }

  bool chunk_taken(std::string_view chunk) {
    if (!on_chunk) return true;
    try {
      return on_chunk(chunk);
    } catch (...) {
      thrown = std::current_exception();
      return false;
    }
  }

  bool cancelled() const { return request.cancel && request.cancel->load(); }
};

bool is_followed_redirect(const Head& h) {
  return h.status >= 300 && h.status < 400 && h.status != 304 && find_header(h.headers, "location").has_value();
}

// Status line, header lines and the blank line that ends them; also the
// lines of responses that curl follows (redirects, 100 Continue), and
// trailers, which are ignored once the final head is in.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& c = *static_cast<Transfer_ctx*>(user);
  const size_t len = size * count;
  c.touch();
  if (c.head_done) return len;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    c.current = Head{};
    auto sp = line.find(' ');
    unsigned status = 0;
    if (sp != std::string_view::npos) {
      std::size_t i = sp + 1;
      int digits = 0;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 3) {
        status = status * 10 + static_cast<unsigned>(line[i] - '0');
        ++i;
        ++digits;
      }
    }
    c.current.status = static_cast<uint16_t>(status);
    return len;
  }
  if (line.empty()) {
    if (c.origin && is_followed_redirect(c.current)) {
      // A redirect elsewhere (another host or port, or from https to http)
      // is not followed: it is the answer.
      char* here = nullptr;
      curl_easy_getinfo(c.easy, CURLINFO_EFFECTIVE_URL, &here);
      auto target = origin_of(*find_header(c.current.headers, "location"), here);
      if (!target || *target != *c.origin) {
        c.head_done = true;
        c.end = End::stopped;
        (void)c.head_wanted();
        return 0;
      }
    }
    if (c.current.status >= 200 && !is_followed_redirect(c.current)) {
      c.head_done = true;
      if (!c.head_wanted()) {
        c.end = End::stopped;
        return 0;
      }
    }
    return len;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    c.current.headers.push_back(
        Header{std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
  }
  return len;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& c = *static_cast<Transfer_ctx*>(user);
  const size_t len = size * count;
  c.touch();
  if (!c.head_done) {
    // Not seen in practice: the blank line always comes first.
    c.head_done = true;
    if (!c.head_wanted()) {
      c.end = End::stopped;
      return 0;
    }
  }
  if (c.cancelled()) {
    c.end = End::cancelled;
    return 0;
  }
  std::string_view chunk(data, len);
  if (c.request.max_body) {
    uint64_t room = *c.request.max_body - c.bytes;
    if (len > room) {
      if (room > 0) c.chunk_taken(chunk.substr(0, room));
      c.bytes += room;
      c.end = End::over_cap;
      return 0;
    }
  }
  c.bytes += len;
  if (!c.chunk_taken(chunk)) {
    c.end = End::stopped;
    return 0;
  }
  return len;
}

// Called just before a request goes out on an established connection.
int on_prereq(void* user, char*, char*, int, int) {
  auto& c = *static_cast<Transfer_ctx*>(user);
  c.connected = true;
  c.touch();
  return CURL_PREREQFUNC_OK;
}

// libcurl has no read time-out of its own: it calls this often while data
// flows and about once a second while it waits, so the read time-out and the
// cancel flag are watched here.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto& c = *static_cast<Transfer_ctx*>(user);
  if (c.cancelled()) {
    c.end = End::cancelled;
    return 1;
  }
  if (!c.connected) return 0;
  auto now = steady::now();
  if (dlnow != c.last_dl || ulnow != c.last_ul) {
    c.last_dl = dlnow;
    c.last_ul = ulnow;
    c.last_activity = now;
  }
  if (now - c.last_activity >= c.options.read_timeout) {
    c.read_timed_out = true;
    return 1;
  }
  return 0;
}

struct Easy_deleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct Slist_deleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool is_builder_code(CURLcode rc) {
  switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
      return true;
    default:
      return false;
  }
}

Error make_error(const Transfer_ctx& c, CURL* h, CURLcode rc, const char* errbuf, steady::time_point started) {
  Error e;
  e.curl_code = static_cast<int>(rc);
  long os_errno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  e.os_errno = static_cast<int>(os_errno);
  e.connected = c.connected;
  e.body_bytes = c.bytes;
  e.is_body = c.head_done;

  if (c.read_timed_out) {
    e.is_timeout = true;
    e.os_errno = 0;
    e.description = c.head_done ? "error reading a body from connection" : "error sending request";
    e.causes.push_back("operation timed out");
    return e;
  }

  if (rc == CURLE_OPERATION_TIMEDOUT) {
    e.is_timeout = true;
    // Before the connection was made it is the connect time-out, unless it
    // was the request's own limit that ran out.
    // curl runs the shorter of the two limits while connecting, and may fire
    // a hair before our own clock says the limit is over.
    bool own_limit =
        c.request.timeout && (*c.request.timeout < c.options.connect_timeout ||
                              steady::now() - started + std::chrono::milliseconds(50) >= *c.request.timeout);
    if (!c.connected && !own_limit) e.is_connect = true;
  } else if (!c.connected && !is_builder_code(rc)) {
    // Name lookup, TCP connect and TLS handshake all come before the request.
    e.is_connect = true;
  }

  if (is_builder_code(rc)) {
    e.description = "builder error";
  } else if (e.is_body) {
    e.description =
        rc == CURLE_BAD_CONTENT_ENCODING ? "error decoding response body" : "error reading a body from connection";
  } else {
    e.description = "error sending request";
  }
  if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY)
    e.causes.push_back("dns error: failed to lookup address information");
  e.causes.push_back(curl_easy_strerror(rc));
  std::string msg = errbuf;
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r')) msg.pop_back();
  if (!msg.empty()) e.causes.push_back(std::move(msg));
  if (e.os_errno != 0) e.causes.push_back(os_error_text(e.os_errno));
  return e;
}

}  // namespace

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& h : headers)
    if (ascii_iequal(h.name, name)) return h.value;
  return std::nullopt;
}

std::optional<uint64_t> Head::announced_length() const {
  if (auto enc = header("Content-Encoding"); enc && *enc != "identity") return std::nullopt;
  auto len = header("Content-Length");
  if (!len || len->empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : *len) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return UINT64_MAX;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::string_view> reason_phrase(unsigned status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return std::nullopt;
  }
}

std::string status_text(unsigned status) {
  auto phrase = reason_phrase(status);
  return std::to_string(status) + " " + std::string(phrase ? *phrase : "<unknown status code>");
}

std::string Error::text() const {
  std::string out = description;
  for (const auto& cause : causes) {
    if (out.find(cause) != std::string::npos) continue;
    out += ": ";
    out += cause;
  }
  return out;
}

Error status_error(unsigned status, std::string_view url) {
  Error e;
  const char* kind = status >= 500 ? "server" : status >= 400 ? "client" : "unexpected";
  e.description =
      std::string("HTTP status ") + kind + " error (" + status_text(status) + ") for url (" + std::string(url) + ")";
  e.status = static_cast<uint16_t>(status);
  e.connected = true;
  return e;
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

std::expected<std::shared_ptr<Client>, std::string> Client::create(Options options) {
  global_init();
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) return std::unexpected("libcurl sem TLS");
  if (options.compressed) {
    if (!(info->features & CURL_VERSION_LIBZ)) return std::unexpected("libcurl sem gzip");
    if (!(info->features & CURL_VERSION_BROTLI)) return std::unexpected("libcurl sem brotli");
  }
  if (options.ca_file) {
    std::FILE* f = std::fopen(options.ca_file->c_str(), "rb");
    if (!f) return std::unexpected("CA ilegível: " + options.ca_file->string());
    std::fclose(f);
  }
  if (options.connect_timeout.count() <= 0 || options.read_timeout.count() <= 0)
    return std::unexpected("tempo limite inválido");
  return std::shared_ptr<Client>(new Client(std::move(options)));
}

// The idle easy handles. One taken is the caller's alone until given back;
// given back, it keeps its connection (curl_easy_reset leaves it open).
struct Client::Handles {
  std::mutex m;
  std::vector<CURL*> idle;

  ~Handles() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }

  std::unique_ptr<CURL, Easy_deleter> take() {
    {
      std::lock_guard l(m);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return std::unique_ptr<CURL, Easy_deleter>(h);
      }
    }
    return std::unique_ptr<CURL, Easy_deleter>(curl_easy_init());
  }

  // Forgets every option (they point into the finished request), keeps the
  // connection; beyond the few kept, the handle and its connection close.
  void give(std::unique_ptr<CURL, Easy_deleter> h) {
    curl_easy_reset(h.get());
    std::lock_guard l(m);
    if (idle.size() < kIdleHandles) idle.push_back(h.release());
  }
};

namespace detail {

// Threads for async transfers: a job goes to an idle thread, or to a new
// one when none is idle, so no transfer waits for another; a thread that
// finds nothing to do for a while ends.
class WorkerPool {
 public:
  using Job = std::move_only_function<void()>;

  static void submit(const std::shared_ptr<WorkerPool>& pool, Job job) {
    std::unique_lock l(pool->m_);
    pool->jobs_.push_back(std::move(job));
    // A thread about to be done takes the job as soon as it is.
    if (pool->idle_ + pool->finishing_ >= pool->jobs_.size()) {
      pool->cv_.notify_one();
      return;
    }
    try {
      std::thread([pool] { pool->run(); }).detach();
      ++pool->threads_;
    } catch (const std::system_error&) {
      // A thread there is takes it when it is done; with none, the caller
      // learns that nothing can run it.
      if (pool->threads_ == 0) {
        pool->jobs_.pop_back();
        throw;
      }
    }
  }

  // Called by a job on its thread just before it hands its result on: the
  // thread counts as free from then, so the next job its caller submits
  // waits for it instead of making another.
  void finishing() {
    std::lock_guard l(m_);
    if (!t_finishing) ++finishing_;
    t_finishing = true;
  }

  // The client is gone: idle threads end now instead of after their wait.
  void stop() {
    {
      std::lock_guard l(m_);
      stopping_ = true;
    }
    cv_.notify_all();
  }

 private:
  void run() {
    std::unique_lock l(m_);
    for (;;) {
      if (jobs_.empty()) {
        if (stopping_) break;
        ++idle_;
        bool woken = cv_.wait_for(l, kWorkerLinger, [&] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (!woken) break;
        continue;
      }
      {
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        l.unlock();
        // The job and what it holds (the client among them) go before the
        // lock is taken again.
        job();
      }
      l.lock();
      if (t_finishing) --finishing_;
      t_finishing = false;
    }
    --threads_;
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::size_t idle_ = 0;
  std::size_t finishing_ = 0;
  std::size_t threads_ = 0;
  static thread_local bool t_finishing;
  bool stopping_ = false;
};

thread_local bool WorkerPool::t_finishing = false;

}  // namespace detail

Client::Client(Options options)
    : options_(std::move(options)),
      handles_(std::make_unique<Handles>()),
      workers_(std::make_shared<detail::WorkerPool>()) {}

Client::~Client() { workers_->stop(); }

std::expected<Transfer, Error> Client::send(const Request& request, const HeadFn& on_head, const ChunkFn& on_chunk) {
  if (options_.on_send) options_.on_send(request);
  std::unique_ptr<CURL, Easy_deleter> easy = handles_->take();
  if (!easy) {
    Error e;
    e.description = "builder error";
    e.causes.push_back("curl_easy_init failed");
    return std::unexpected(std::move(e));
  }
  CURL* h = easy.get();
  Transfer_ctx c{options_, request, on_head, on_chunk};
  c.easy = h;
  if (request.same_origin_redirects) {
    c.origin = origin_of(request.url);
    if (!c.origin) c.origin = std::string();  // nothing to stay at: no redirect is followed
  }
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The handle keeps one connection for the next request it serves.
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Never from https down to http when the request must keep its origin.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                   c.origin && c.origin->starts_with("https:") ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  if (request.timeout)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, request.timeout->count())));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options_.ca_file) {
    curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file->c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  if (options_.compressed) {
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip,br");
  } else {
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }

  std::unique_ptr<curl_slist, Slist_deleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* l = curl_slist_append(headers.get(), line.c_str());
    if (l) {
      (void)headers.release();
      headers.reset(l);
    }
  };
  for (const auto& hd : request.headers) add_header(hd.name + ": " + hd.value);
  // Send bodies at once, without waiting for "100 Continue".
  add_header("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  }

  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &c);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &c);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_prereq);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &c);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &c);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  // Given back once the outcome is read from it, before what its options
  // point to goes.
  struct GiveBack {
    Handles& handles;
    std::unique_ptr<CURL, Easy_deleter>& easy;
    ~GiveBack() { handles.give(std::move(easy)); }
  } give_back{*handles_, easy};

  const auto started = steady::now();
  c.last_activity = started;
  CURLcode rc = curl_easy_perform(h);
  if (c.thrown) std::rethrow_exception(c.thrown);

  if (rc == CURLE_OK) {
    if (!c.head_done) {
      long code = 0;
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
      c.current.status = static_cast<uint16_t>(code);
    }
    return Transfer{std::move(c.current), End::complete, c.bytes};
  }
  if (c.end && (rc == CURLE_WRITE_ERROR || rc == CURLE_ABORTED_BY_CALLBACK))
    return Transfer{std::move(c.current), *c.end, c.bytes};
  return std::unexpected(make_error(c, h, rc, errbuf, started));
}

std::expected<Answer, Error> Client::fetch(const Request& request, const HeadFn& want_body) {
  std::string body;
  // The announced body gets its room at once, within the cap, instead of a
  // string that doubles as it grows.
  HeadFn on_head = [&](const Head& head) {
    if (want_body && !want_body(head)) return false;
    if (auto n = head.announced_length(); n && *n <= request.max_body.value_or(kMaxReserve))
      body.reserve(static_cast<std::size_t>(*n));
    return true;
  };
  auto t = send(request, on_head, [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  });
  if (!t) return std::unexpected(std::move(t.error()));
  return Answer{std::move(t->head), std::move(body), t->end};
}

namespace {

// Runs `f` on a thread of the pool and resumes the awaiting coroutine on
// its executor with the result. Not a coroutine itself: g++ 12 mishandles
// lambdas moved into coroutine frames, so nothing here is one.
template <class R, class F>
asio::awaitable<R> on_worker(std::shared_ptr<detail::WorkerPool> pool, F f) {
  // An exception of the transfer (thrown by a callback) reaches the
  // awaiting coroutine.
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
      [pool = std::move(pool)](auto handler, F fn) {
        detail::WorkerPool::submit(pool, [pool, fn = std::move(fn), handler = std::move(handler)]() mutable {
          std::exception_ptr thrown;
          R result{};
          try {
            result = fn();
          } catch (...) {
            thrown = std::current_exception();
          }
          auto ex = asio::get_associated_executor(handler);
          pool->finishing();
          asio::post(ex, [handler = std::move(handler), thrown, result = std::move(result)]() mutable {
            std::move(handler)(thrown, std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(f));
}

}  // namespace

asio::awaitable<std::expected<Transfer, Error>> Client::async_send(Request request, HeadFn on_head, ChunkFn on_chunk) {
  using R = std::expected<Transfer, Error>;
  return on_worker<R>(workers_, [self = shared_from_this(), request = std::move(request), on_head = std::move(on_head),
                                 on_chunk = std::move(on_chunk)]() { return self->send(request, on_head, on_chunk); });
}

asio::awaitable<std::expected<Answer, Error>> Client::async_fetch(Request request, HeadFn want_body) {
  using R = std::expected<Answer, Error>;
  return on_worker<R>(workers_, [self = shared_from_this(), request = std::move(request),
                                 want_body = std::move(want_body)]() { return self->fetch(request, want_body); });
}

std::expected<std::shared_ptr<Client>, std::string> make_client(Options base) {
  base.compressed = false;
  return Client::create(std::move(base));
}

std::expected<std::shared_ptr<Client>, std::string> make_list_client(Options base) {
  base.compressed = true;
  return Client::create(std::move(base));
}

Request json_post_request(std::string url, std::string json, std::chrono::milliseconds timeout) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers.push_back(Header{"Content-Type", "application/json"});
  r.body = std::move(json);
  r.timeout = timeout;
  r.max_body = max_report_answer;
  r.same_origin_redirects = true;
  return r;
}

std::expected<Answer, Error> post_json(Client& client, std::string url, std::string json,
                                       std::chrono::milliseconds timeout, bool read_body) {
  Request r = json_post_request(std::move(url), std::move(json), timeout);
  if (!read_body) return client.fetch(r, [](const Head&) { return false; });
  return client.fetch(r);
}

asio::awaitable<std::expected<Answer, Error>> async_post_json(Client& client, std::string url, std::string json,
                                                              std::chrono::milliseconds timeout, bool read_body) {
  Request r = json_post_request(std::move(url), std::move(json), timeout);
  if (!read_body) return client.async_fetch(std::move(r), [](const Head&) { return false; });
  return client.async_fetch(std::move(r));
}

}  // namespace zev::http
