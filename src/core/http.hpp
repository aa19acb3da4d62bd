// The two HTTP clients of the launcher on libcurl: user agent,
// connect and read time-outs, compressed answers for the manifest client,
// bodies read chunk by chunk with a byte cap and a cancel flag.
//
// One client serves many threads at once: each request takes an easy
// handle of its own from the client's few idle ones, and gives it back with
// its connection still open, so later requests to the same server reuse it
// instead of connecting again. TLS is always verified: against the system's certificate store,
// or, for tests, against a CA file given when the client is built. Nothing
// turns verification off.
#pragma once

#include "base/version.hpp"

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zev::http {

inline constexpr std::string_view default_user_agent = kUserAgent;

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// The value of the first header named `name` (ASCII case-insensitive).
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// The standard reason phrase of an HTTP status, none for a number without one.
std::optional<std::string_view> reason_phrase(unsigned status);
// "404 Not Found"; "599 <unknown status code>" for a number without a phrase.
std::string status_text(unsigned status);

// A failed request as the client saw it. `to_network_error` (core/errors.hpp)
// turns it into the page's `AppError`.
struct Error {
  // The client's own description, then the chain of underlying causes from
  // the outermost to the innermost (curl's text, curl's message, the
  // operating system's error as "<text> (os error N)").
  std::string description;
  std::vector<std::string> causes;

  // The classes the network error mapping tests (not exclusive).
  bool is_connect = false;         // connecting failed; the connect time-out included
  bool is_timeout = false;         // a time-out: connect, read, or the request's own
  bool is_body = false;            // arose while reading or decoding the response body
  std::optional<uint16_t> status;  // a response status turned into an error

  int curl_code = 0;        // CURLcode, 0 when curl reported nothing
  int os_errno = 0;         // the socket error behind it, 0 when none
  bool connected = false;   // the connection (TLS included) was made and the request sent
  uint64_t body_bytes = 0;  // body bytes handed to the caller before the failure

  // The description and the causes joined by ": ", each cause left out when
  // its text is already contained in what came before.
  std::string text() const;
};

// The error of a response status that a caller refuses: "HTTP status client
// error (404 Not Found) for url (...)", with `status` set.
Error status_error(unsigned status, std::string_view url);

struct Head {
  uint16_t status = 0;
  Headers headers;  // of the final response, as received
  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
  // The body length it announces, when the body is not encoded (an encoded
  // body's length says nothing of the bytes handed on); past 64 bits, the
  // largest.
  std::optional<uint64_t> announced_length() const;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // sent when not empty, or always for POST and PUT
  // The request's own limit on the whole exchange, body included.
  std::optional<std::chrono::milliseconds> timeout;
  // At most this many body bytes are handed on; one byte more ends the
  // transfer with End::over_cap and the rest is never read.
  std::optional<uint64_t> max_body;
  // Tested before every chunk (and while waiting): set, the transfer ends
  // with End::cancelled.
  CancelFlag cancel;
  // Redirects are followed only within the request's own origin (scheme,
  // host and port); a redirect elsewhere is the answer, its body unread
  // (End::stopped).
  bool same_origin_redirects = false;
};

// How a transfer that did not fail ended.
enum class End {
  complete,   // the whole body was received
  stopped,    // the head or chunk callback asked to stop
  over_cap,   // the body was longer than max_body
  cancelled,  // the cancel flag was seen
};

struct Transfer {
  Head head;
  End end = End::complete;
  uint64_t body_bytes = 0;
};

// Called once the final response's status and headers are in; false stops
// the transfer there, before any body byte is read.
using HeadFn = std::function<bool(const Head&)>;
// Called for each piece of the body, in order; false stops the transfer.
using ChunkFn = std::function<bool(std::string_view)>;

// A transfer with its body collected in memory.
struct Answer {
  Head head;
  std::string body;
  End end = End::complete;
  uint16_t status() const { return head.status; }
};

struct Options {
  std::string user_agent{default_user_agent};
  // Waiting for the connection, name lookup and TLS handshake included.
  std::chrono::milliseconds connect_timeout{10'000};
  // Waiting for the response to begin, then for each further piece of the
  // body; the wait starts again after every piece received.
  std::chrono::milliseconds read_timeout{30'000};
  // Ask for gzip and brotli ("Accept-Encoding: gzip,br") and decode them.
  // Off: nothing is asked for and bodies are read as sent.
  bool compressed = false;
  // A PEM file of trusted CAs used instead of the system's store (tests).
  std::optional<std::filesystem::path> ca_file;
  // Shown each request as it is handed to the client, on the thread that
  // sends it (tests: a request's own time-out never shows on the wire).
  std::function<void(const Request&)> on_send;
};

namespace detail {
class WorkerPool;
}

class Client : public std::enable_shared_from_this<Client> {
 public:
  // Fails with a text when libcurl lacks what the options need (TLS, gzip,
  // brotli) or the CA file cannot be read.
  static std::expected<std::shared_ptr<Client>, std::string> create(Options options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const Options& options() const { return options_; }

  // Runs one request on the calling thread. `on_head` and `on_chunk` may be
  // empty (the body is then read and dropped). An exception thrown by either
  // ends the transfer and comes out of send() once curl is done with it.
  std::expected<Transfer, Error> send(const Request& request, const HeadFn& on_head, const ChunkFn& on_chunk);

  // Runs one request and collects the body. When `want_body` is given and
  // answers false for the head, the body is not read (End::stopped).
  std::expected<Answer, Error> fetch(const Request& request, const HeadFn& want_body = {});

  // The same on a thread of the client's own (so a stalled transfer never
  // holds up another, nor the runtime); the caller resumes on its own
  // executor. The callbacks run on that thread. Threads are kept a while
  // and reused: as many exist as transfers run at once.
  asio::awaitable<std::expected<Transfer, Error>> async_send(Request request, HeadFn on_head, ChunkFn on_chunk);
  asio::awaitable<std::expected<Answer, Error>> async_fetch(Request request, HeadFn want_body = {});

 private:
  struct Handles;
  explicit Client(Options options);

  Options options_;
  std::unique_ptr<Handles> handles_;
  std::shared_ptr<detail::WorkerPool> workers_;
};

// Easy handles a client keeps idle, each with its open connection, and how
// long a thread of async transfers waits for the next one before it ends.
inline constexpr std::size_t kIdleHandles = 32;
inline constexpr std::chrono::seconds kWorkerLinger{10};

// `curl_global_init`, once per process; start-up calls it before any thread
// starts, and `Client::create` calls it too. Also ignores SIGPIPE, as a
// program using libcurl without signals should.
void global_init();

// The launcher's `client`: user agent, 10 s connect, 30 s read,
// nothing compressed. `list_client`: the same with gzip and brotli.
// `base` lets tests shorten the time-outs and pass their own CA.
std::expected<std::shared_ptr<Client>, std::string> make_client(Options base = {});
std::expected<std::shared_ptr<Client>, std::string> make_list_client(Options base = {});

// The largest answer body a report POST reads (the answers are small JSON).
inline constexpr uint64_t max_report_answer = 1 << 20;

// A report: POST `json` with Content-Type "application/json"
// and the request's own time-out, to the configured site only (redirects
// stay within its origin). With `read_body` false the answer body is
// not read (the ping). The status is the caller's to judge.
Request json_post_request(std::string url, std::string json, std::chrono::milliseconds timeout);
std::expected<Answer, Error> post_json(Client& client, std::string url, std::string json,
                                       std::chrono::milliseconds timeout, bool read_body = true);
asio::awaitable<std::expected<Answer, Error>> async_post_json(Client& client, std::string url, std::string json,
                                                              std::chrono::milliseconds timeout, bool read_body = true);

}  // namespace zev::http
