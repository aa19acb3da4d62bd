#include "patcher/objects.hpp"

#include <zstd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/crypto.hpp"
#include "core/endpoints.hpp"
#include "core/helpers.hpp"
#include "core/http.hpp"
#include "core/net_error.hpp"
#include "patcher/retry.hpp"
#include "platform/files.hpp"

namespace zev::patcher {

namespace {

// What one attempt's callbacks (on the client's own thread) found.
struct Attempt {
  std::unique_ptr<platform::OutFile> file;
  uint64_t received = 0;
  uint64_t written = 0;
  std::optional<uint16_t> bad_status;
  std::optional<AppError> io;
  bool cancelled = false;
  // The answer announced or sent more than the declared bytes.
  bool too_long = false;
};

// The body length a response announces, when it is not encoded (an encoded
// body's length says nothing of the bytes handed on).
std::optional<uint64_t> announced_length(const http::Head& head) {
  if (auto enc = head.header("Content-Encoding"); enc && *enc != "identity") return std::nullopt;
  auto len = head.header("Content-Length");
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

AppError cancelled_error() { return AppError::make(err::cancelled, std::string(err::cancelled_detail)); }

AppError length_error(const std::string& name, uint64_t received, uint64_t expected) {
  return AppError::make(err::network, "objeto " + name + ": " + std::to_string(received) + " bytes, esperado " +
                                          std::to_string(expected));
}

}  // namespace

namespace {

// One GET of the object into `dest`; a failed attempt takes its bytes back
// from the progress.
asio::awaitable<Status> fetch_attempt(const UpdateCtx& ctx, const std::string& url, const std::filesystem::path& dest,
                                      uint64_t expected, const std::string& name, ProgressCounters& counters) {
  platform::Files& files = ctx.env().files();
  auto at = std::make_shared<Attempt>();
  http::Request req;
  req.url = url;
  req.cancel = ctx.cancel;
  CancelToken cancel = ctx.cancel;
  http::HeadFn on_head = [at, &files, dest, expected](const http::Head& head) {
    if (endpoints::is_failure_status(head.status)) {
      at->bad_status = head.status;
      return false;
    }
    // A body announced longer than the manifest says is never read.
    if (auto announced = announced_length(head); announced && *announced > expected) {
      at->too_long = true;
      return false;
    }
    auto f = files.open_write(dest);
    if (!f) {
      at->io = to_io_error(f.error());
      return false;
    }
    at->file = std::move(*f);
    return true;
  };
  http::ChunkFn on_chunk = [at, &counters, cancel, expected](std::string_view chunk) {
    if (cancel && cancel->load()) {
      at->cancelled = true;
      return false;
    }
    at->received += chunk.size();
    counters.bytes_done.fetch_add(chunk.size());
    // A body that runs past the declared size stops here: a server could
    // otherwise keep the update reading for ever.
    if (at->received > expected) {
      at->too_long = true;
      return false;
    }
    if (int e = at->file->write(chunk)) {
      at->io = to_io_error(e);
      return false;
    }
    at->written += chunk.size();
    return true;
  };
  auto r = co_await ctx.env().client->async_send(std::move(req), std::move(on_head), std::move(on_chunk));

  std::optional<AppError> error;
  if (at->cancelled || (r && r->end == http::End::cancelled) || (!r && cancel && cancel->load())) {
    error = cancelled_error();
  } else if (at->io) {
    error = *at->io;
  } else if (at->too_long) {
    error = length_error(name, at->received, expected);
  } else if (at->bad_status) {
    error = to_network_error(http::status_error(*at->bad_status, url), 0);
  } else if (!r) {
    error = to_network_error(r.error(), 0);
  } else {
    if (!at->file) {
      // A body that never began (an empty answer): the file is still made.
      auto f = files.open_write(dest);
      if (!f)
        error = to_io_error(f.error());
      else
        at->file = std::move(*f);
    }
    if (!error && at->file) {
      if (int e = at->file->close()) error = to_io_error(e);
    }
    if (!error && at->received != expected) error = length_error(name, at->received, expected);
  }
  at->file.reset();
  if (!error) co_return Status{};
  counters.bytes_done.fetch_sub(at->received);
  co_return std::unexpected(std::move(*error));
}

}  // namespace

asio::awaitable<Status> fetch_object(const UpdateCtx& ctx, std::string url, std::filesystem::path dest,
                                     uint64_t expected, std::string name, ProgressCounters& counters) {
  co_return co_await with_retries(
      ctx.env().clock, kObjectRetries,
      [&](uint32_t) { return fetch_attempt(ctx, url, dest, expected, name, counters); },
      [](const Status& s, uint32_t) { return !s && s.error().code == err::network; });
}

asio::awaitable<Status> download_object(const UpdateCtx& ctx, std::string_view h, std::filesystem::path dest,
                                        uint64_t expected, ProgressCounters& counters) {
  co_return co_await fetch_object(ctx, endpoints::object(ctx.env().config.patchUrl, h), std::move(dest), expected,
                                  std::string(h), counters);
}

// ---------------------------------------------------------------- unpacking

namespace {

constexpr std::size_t kOutputStep = 262'144;
constexpr uint64_t kWritebackStep = 8 << 20;

// Fills `buf` with up to `cap` bytes of the source; 0 at its end.
using ReadFn = std::function<Result<std::size_t>(char* buf, std::size_t cap)>;

struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// Hashes the decoded steps on a thread of its own while the decoder goes on
// with the next ones. The decoder takes a free buffer, fills and writes it,
// then hands it over; at most kDepth steps are in flight.
class BesideHasher {
 public:
  static constexpr std::size_t kDepth = 2;

  BesideHasher() {
    for (auto& b : bufs_) b.resize(kOutputStep);
    for (std::size_t i = 0; i < kDepth; ++i) free_.push_back(i);
    thread_ = std::thread([this] { run(); });
  }
  ~BesideHasher() { close(); }
  BesideHasher(const BesideHasher&) = delete;
  BesideHasher& operator=(const BesideHasher&) = delete;

  // A free buffer (waits while all are queued).
  std::size_t take() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return !free_.empty(); });
    std::size_t i = free_.front();
    free_.pop_front();
    return i;
  }
  char* data(std::size_t i) { return bufs_[i].data(); }
  // The first `n` bytes of buffer `i` are hashed next; it must not change
  // until it comes back through take().
  void hand(std::size_t i, std::size_t n) {
    {
      std::lock_guard l(m_);
      full_.emplace_back(i, n);
    }
    cv_.notify_all();
  }
  // An unused buffer back to the free ones.
  void put_back(std::size_t i) {
    {
      std::lock_guard l(m_);
      free_.push_back(i);
    }
    cv_.notify_all();
  }
  crypto::Digest finish() {
    close();
    return sha_.finish();
  }

 private:
  void run() {
    std::unique_lock l(m_);
    for (;;) {
      cv_.wait(l, [&] { return closing_ || !full_.empty(); });
      if (full_.empty()) return;
      auto [i, n] = full_.front();
      full_.pop_front();
      l.unlock();
      sha_.update(std::string_view(bufs_[i].data(), n));
      l.lock();
      free_.push_back(i);
      cv_.notify_all();
    }
  }
  void close() {
    {
      std::lock_guard l(m_);
      closing_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::array<std::string, kDepth> bufs_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::size_t> free_;
  std::deque<std::pair<std::size_t, std::size_t>> full_;
  bool closing_ = false;
  crypto::Sha256 sha_;
  std::thread thread_;
};

// Objects from this size on are hashed beside the decoder.
constexpr uint64_t kHashBesideMin = 512 << 10;

Status decode_into(platform::OutFile& out, const ReadFn& read, uint64_t s, std::string_view h) {
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx) return std::unexpected(io_error_text("out of memory"));
  std::string in_buf(ZSTD_DStreamInSize(), '\0');
  std::optional<BesideHasher> beside;
  if (s >= kHashBesideMin) {
    try {
      beside.emplace();
    } catch (const std::system_error&) {
      // No thread to spare: hashed inline.
    }
  }
  std::string out_buf(beside ? 0 : kOutputStep, '\0');
  crypto::Sha256 sha;
  uint64_t written = 0;
  ZSTD_inBuffer in{in_buf.data(), 0, 0};
  std::size_t last = 0;  // 0: between frames
  bool out_full = false;
  while (true) {
    if (in.pos == in.size && !out_full) {
      auto n = read(in_buf.data(), in_buf.size());
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      in = ZSTD_inBuffer{in_buf.data(), *n, 0};
    }
    std::size_t slot = beside ? beside->take() : 0;
    char* step_buf = beside ? beside->data(slot) : out_buf.data();
    ZSTD_outBuffer o{step_buf, kOutputStep, 0};
    std::size_t before = in.pos;
    std::size_t r = ZSTD_decompressStream(dctx.get(), &o, &in);
    if (ZSTD_isError(r)) return std::unexpected(io_error_text(ZSTD_getErrorName(r)));
    // A call that moved nothing (the flush after an exactly full step)
    // says nothing about where the stream stands.
    if (in.pos != before || o.pos != 0) last = r;
    out_full = o.pos == o.size;
    if (o.pos == 0) {
      if (beside) beside->put_back(slot);
      continue;
    }
    if (written + o.pos > s) return fail(err::network, "arquivo baixado maior que o esperado");
    std::string_view step(step_buf, o.pos);
    if (!beside) sha.update(step);
    if (int e = out.write(step)) return std::unexpected(to_io_error(e));
    if (beside) beside->hand(slot, o.pos);
    written += o.pos;
    // The disk starts on what is written as it goes, so the flush at the
    // end waits only for the last steps.
    if (written / kWritebackStep != (written - o.pos) / kWritebackStep) (void)out.start_writeback();
  }
  if (last != 0) return std::unexpected(io_error_text("incomplete frame"));
  auto digest = beside ? beside->finish() : sha.finish();
  if (written != s || encode_hex(kHexLower, digest) != h)
    return fail(err::network, "arquivo baixado não confere com a lista (corrompido no caminho)");
  return {};
}

// How a decoded file is left: flushed, or with its writeback only started
// (the caller flushes it later, with others).
enum class Finish { flush, writeback };

Status unpack_with(platform::Files& files, const ReadFn& read, const std::filesystem::path& dest, uint64_t s,
                   std::string_view h, Finish finish = Finish::flush) {
  auto out = files.open_write(dest);
  if (!out) return std::unexpected(to_io_error(out.error()));
  Status st = decode_into(**out, read, s, h);
  // Flushed before anyone renames it into place.
  if (st) {
    int e = finish == Finish::flush ? (*out)->sync() : (*out)->start_writeback();
    if (e) st = std::unexpected(to_io_error(e));
  }
  int ce = (*out)->close();
  if (st && ce) st = std::unexpected(to_io_error(ce));
  if (!st) (void)files.remove_file(dest);
  return st;
}

// Reads `length` bytes from `offset` of an open file (to its end when none).
ReadFn range_reader(int fd, uint64_t offset, std::optional<uint64_t> length) {
  auto pos = std::make_shared<uint64_t>(offset);
  auto left = std::make_shared<std::optional<uint64_t>>(length);
  return [fd, pos, left](char* buf, std::size_t cap) -> Result<std::size_t> {
    std::size_t want = cap;
    if (*left) want = static_cast<std::size_t>(std::min<uint64_t>(cap, **left));
    if (want == 0) return std::size_t{0};
    auto got = platform::read_at(fd, std::span<char>(buf, want), *pos);
    if (!got) return std::unexpected(to_io_error(got.error()));
    std::size_t n = *got;
    *pos += n;
    if (*left) **left -= n;
    if (n == 0 && *left) **left = 0;  // the file is shorter than the range
    return n;
  };
}

Status unpack_range(platform::Files& files, const std::filesystem::path& source, uint64_t offset,
                    std::optional<uint64_t> length, const std::filesystem::path& dest, uint64_t s, std::string_view h,
                    Finish finish) {
  auto opened = files.open_read(source);
  if (!opened) {
    (void)files.remove_file(dest);
    return std::unexpected(opened.error());
  }
  platform::UniqueFd fd(*opened);
  return unpack_with(files, range_reader(fd.get(), offset, length), dest, s, h, finish);
}

}  // namespace

Status unpack_object_range(platform::Files& files, const std::filesystem::path& source, uint64_t offset,
                           std::optional<uint64_t> length, const std::filesystem::path& dest, uint64_t s,
                           std::string_view h) {
  return unpack_range(files, source, offset, length, dest, s, h, Finish::flush);
}

Status unpack_object_range_unflushed(platform::Files& files, const std::filesystem::path& source, uint64_t offset,
                                     std::optional<uint64_t> length, const std::filesystem::path& dest, uint64_t s,
                                     std::string_view h) {
  return unpack_range(files, source, offset, length, dest, s, h, Finish::writeback);
}

Status unpack_object_file(platform::Files& files, const std::filesystem::path& source,
                          const std::filesystem::path& dest, uint64_t s, std::string_view h) {
  return unpack_object_range(files, source, 0, std::nullopt, dest, s, h);
}

Status unpack_object_bytes(platform::Files& files, std::string_view source, const std::filesystem::path& dest,
                           uint64_t s, std::string_view h) {
  auto rest = std::make_shared<std::string_view>(source);
  ReadFn read = [rest](char* buf, std::size_t cap) -> Result<std::size_t> {
    std::size_t n = std::min(cap, rest->size());
    std::copy_n(rest->data(), n, buf);
    rest->remove_prefix(n);
    return n;
  };
  return unpack_with(files, read, dest, s, h);
}

Status unpack_object_file(const std::filesystem::path& source, const std::filesystem::path& dest, uint64_t s,
                          std::string_view h) {
  return unpack_object_file(platform::real_files(), source, dest, s, h);
}

Status unpack_object_bytes(std::string_view source, const std::filesystem::path& dest, uint64_t s, std::string_view h) {
  return unpack_object_bytes(platform::real_files(), source, dest, s, h);
}

}  // namespace zev::patcher
