#include "patcher/objects.hpp"

#include <zstd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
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
#include "core/runtime.hpp"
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

AppError length_error(const std::string& name, uint64_t received, uint64_t expected) {
  return AppError::make(err::network, "objeto " + name + ": " + std::to_string(received) + " bytes, esperado " +
                                          std::to_string(expected));
}

}  // namespace

namespace {

// One GET of the object into `dest`; a failed attempt takes its bytes back
// from the progress.
asio::awaitable<Status> fetch_attempt(const UpdateCtx& ctx, const std::string& url, const std::filesystem::path& dest,
                                      uint64_t expected, const std::string& name, ProgressCounters& counters,
                                      const std::shared_ptr<ObjectStream>& stream) {
  platform::Files& files = ctx.env().files();
  auto at = std::make_shared<Attempt>();
  http::Request req;
  req.url = url;
  req.cancel = ctx.cancel;
  CancelToken cancel = ctx.cancel;
  http::HeadFn on_head = [at, &files, dest, expected, stream](const http::Head& head) {
    if (endpoints::is_failure_status(head.status)) {
      at->bad_status = head.status;
      return false;
    }
    // A body announced longer than the manifest says is never read.
    if (auto announced = head.announced_length(); announced && *announced > expected) {
      at->too_long = true;
      return false;
    }
    auto f = files.open_write(dest);
    if (!f) {
      at->io = to_io_error(f.error());
      return false;
    }
    at->file = std::move(*f);
    if (stream) stream->begin();
    return true;
  };
  http::ChunkFn on_chunk = [at, &counters, cancel, expected, stream](std::string_view chunk) {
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
    // Only a cancel stops the stream's wait for the decoder.
    if (stream && !stream->push(chunk)) {
      at->cancelled = true;
      return false;
    }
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
  if (stream) {
    // Waits for the decoder's thread and removes what it wrote: off the
    // runtime's threads.
    std::function<void()> drop = [stream] { stream->abandon(); };
    co_await run_blocking(ctx.env().runtime.blocking(), std::move(drop));
  }
  co_return std::unexpected(std::move(*error));
}

}  // namespace

asio::awaitable<Status> fetch_object(const UpdateCtx& ctx, std::string url, std::filesystem::path dest,
                                     uint64_t expected, std::string name, ProgressCounters& counters,
                                     std::shared_ptr<ObjectStream> stream) {
  co_return co_await with_retries(
      ctx.env().clock, kObjectRetries,
      [&](uint32_t) { return fetch_attempt(ctx, url, dest, expected, name, counters, stream); },
      [](const Status& s, uint32_t) { return !s && s.error().code == err::network; });
}

asio::awaitable<Status> download_object(const UpdateCtx& ctx, std::string_view h, std::filesystem::path dest,
                                        uint64_t expected, ProgressCounters& counters,
                                        std::shared_ptr<ObjectStream> stream) {
  co_return co_await fetch_object(ctx, endpoints::object(ctx.env().config.patchUrl, h), std::move(dest), expected,
                                  std::string(h), counters, std::move(stream));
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

// Hands filled buffers to a thread of its own, which works on each while
// the giver fills the next: at most `depth` buffers of `size` bytes exist,
// and the giver waits while all of them are queued. Throws
// std::system_error when no thread can be had.
class HandOff {
 public:
  using Work = std::function<void(std::string_view)>;

  HandOff(std::size_t depth, std::size_t size, Work work) : bufs_(depth), work_(std::move(work)) {
    for (auto& b : bufs_) b.resize(size);
    for (std::size_t i = 0; i < depth; ++i) free_.push_back(i);
    thread_ = std::thread([this] { run(); });
  }
  ~HandOff() { close(); }
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;

  // A free buffer (waits while all are queued); none once `stop` is set.
  std::optional<std::size_t> take(const std::atomic<bool>* stop = nullptr) {
    std::unique_lock l(m_);
    // Nothing wakes the giver when `stop` is set, so it looks now and then.
    while (free_.empty()) {
      if (stop && stop->load()) return std::nullopt;
      if (stop)
        cv_.wait_for(l, kStopPoll);
      else
        cv_.wait(l);
    }
    std::size_t i = free_.front();
    free_.pop_front();
    return i;
  }
  char* data(std::size_t i) { return bufs_[i].data(); }
  std::size_t size() const { return bufs_.front().size(); }
  // The first `n` bytes of buffer `i` are worked on next; it must not
  // change until it comes back through take().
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
  // Waits until every buffer handed over was worked on, and ends the thread.
  void close() {
    {
      std::lock_guard l(m_);
      closing_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr auto kStopPoll = std::chrono::milliseconds(10);

  void run() {
    std::unique_lock l(m_);
    for (;;) {
      cv_.wait(l, [&] { return closing_ || !full_.empty(); });
      if (full_.empty()) return;
      auto [i, n] = full_.front();
      full_.pop_front();
      l.unlock();
      work_(std::string_view(bufs_[i].data(), n));
      l.lock();
      free_.push_back(i);
      cv_.notify_all();
    }
  }

  std::vector<std::string> bufs_;
  Work work_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::size_t> free_;
  std::deque<std::pair<std::size_t, std::size_t>> full_;
  bool closing_ = false;
  std::thread thread_;
};

// Objects from this size on are written and hashed beside the decoder.
constexpr uint64_t kHashBesideMin = 512 << 10;
// Decoded steps in flight to the thread beside.
constexpr std::size_t kHashDepth = 2;

// Decodes a zstd stream (several frames allowed) into `out` in output steps
// of at most 256 KiB, refusing more than `s` bytes; each step is hashed and
// written (beside, on a thread of its own, for large objects, so decoding
// goes on meanwhile), and the disk is started on what was written every
// 8 MiB. finish() checks size `s` and SHA-256 `h`. The compressed bytes
// come in chunks of any size, pulled from a file or pushed by a download.
class Decoder {
 public:
  // `halt`, once set, makes feed() give up at the next step.
  Decoder(platform::OutFile& out, uint64_t s, std::string_view h, const std::atomic<bool>* halt = nullptr)
      : out_(out), s_(s), h_(h), halt_(halt), dctx_(ZSTD_createDCtx()) {
    if (s >= kHashBesideMin) {
      try {
        beside_.emplace(kHashDepth, kOutputStep, [this](std::string_view step) { store(step); });
      } catch (const std::system_error&) {
        // No thread to spare: written and hashed inline.
      }
    }
    if (!beside_) out_buf_.resize(kOutputStep);
  }

  Status feed(std::string_view input) {
    if (!dctx_) return std::unexpected(io_error_text("out of memory"));
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    bool out_full = false;
    while (in.pos < in.size || out_full) {
      if (halt_ && halt_->load()) return {};
      std::size_t slot = beside_ ? *beside_->take() : 0;
      // A step written beside failed: that error comes first, as it would
      // have written inline.
      if (write_error_.load()) return settle({});
      char* step_buf = beside_ ? beside_->data(slot) : out_buf_.data();
      ZSTD_outBuffer o{step_buf, kOutputStep, 0};
      std::size_t before = in.pos;
      std::size_t r = ZSTD_decompressStream(dctx_.get(), &o, &in);
      if (ZSTD_isError(r)) return settle(std::unexpected(io_error_text(ZSTD_getErrorName(r))));
      // A call that moved nothing (the flush after an exactly full step)
      // says nothing about where the stream stands.
      if (in.pos != before || o.pos != 0) last_ = r;
      out_full = o.pos == o.size;
      if (o.pos == 0) {
        if (beside_) beside_->put_back(slot);
        continue;
      }
      if (written_ + o.pos > s_) return settle(fail(err::network, "arquivo baixado maior que o esperado"));
      written_ += o.pos;
      if (beside_) {
        beside_->hand(slot, o.pos);
      } else {
        store(std::string_view(step_buf, o.pos));
        if (int e = write_error_.load()) return std::unexpected(to_io_error(e));
      }
    }
    return {};
  }

  // The stream has ended.
  Status finish() {
    if (!dctx_) return std::unexpected(io_error_text("out of memory"));
    if (auto st = settle({}); !st) return st;
    if (last_ != 0) return std::unexpected(io_error_text("incomplete frame"));
    if (written_ != s_ || encode_hex(kHexLower, sha_.finish()) != h_)
      return fail(err::network, "arquivo baixado não confere com a lista (corrompido no caminho)");
    return {};
  }

 private:
  // Hashes and writes one decoded step; after a failed write the rest is
  // passed over.
  void store(std::string_view step) {
    if (write_error_.load()) return;
    sha_.update(step);
    if (int e = out_.write(step)) {
      write_error_.store(e);
      return;
    }
    stored_ += step.size();
    // The disk starts on what is written as it goes, so the flush at the
    // end waits only for the last steps.
    if (stored_ / kWritebackStep != (stored_ - step.size()) / kWritebackStep) (void)out_.start_writeback();
  }
  // Waits for the steps written beside; a failed write among them is the
  // outcome, else `st`.
  Status settle(Status st) {
    if (beside_) beside_->close();
    if (int e = write_error_.load()) return std::unexpected(to_io_error(e));
    return st;
  }

  platform::OutFile& out_;
  uint64_t s_;
  std::string h_;
  const std::atomic<bool>* halt_;
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx_;
  crypto::Sha256 sha_;
  std::string out_buf_;
  uint64_t written_ = 0;  // decoded
  uint64_t stored_ = 0;   // written to `out`
  std::atomic<int> write_error_{0};
  std::size_t last_ = 0;  // 0: between frames
  // Last: its thread ends before what it writes and hashes into goes.
  std::optional<HandOff> beside_;
};

Status decode_into(platform::OutFile& out, const ReadFn& read, uint64_t s, std::string_view h) {
  Decoder decoder(out, s, h);
  std::string in_buf(ZSTD_DStreamInSize(), '\0');
  for (;;) {
    auto n = read(in_buf.data(), in_buf.size());
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (auto st = decoder.feed(std::string_view(in_buf.data(), *n)); !st) return st;
  }
  return decoder.finish();
}

}  // namespace

// ---------------------------------------------------------------- streaming

namespace {

// Chunks of a body waiting for the decoder: a few buffers, so memory stays
// bounded whatever the object's size.
constexpr std::size_t kStreamDepth = 8;
constexpr std::size_t kStreamBuffer = 128 << 10;

}  // namespace

// One attempt's decoding. The decoder's thread sets `error` and `stop`;
// `error` is read once that thread has ended.
struct ObjectStream::Run {
  std::unique_ptr<platform::OutFile> out;
  std::atomic<bool> stop{false};
  std::optional<AppError> error;
  std::optional<Decoder> decoder;
  // The buffer being filled from the chunks, and how far.
  std::optional<std::size_t> slot;
  std::size_t fill = 0;
  // Last: its thread ends before the rest goes. None: decoded inline.
  std::optional<HandOff> relay;

  void decode(std::string_view input) {
    if (stop.load()) return;
    if (auto st = decoder->feed(input); !st) {
      error = std::move(st.error());
      stop.store(true);
    }
  }
};

ObjectStream::ObjectStream(platform::Files& files, std::filesystem::path dest, uint64_t s, std::string h,
                           CancelToken cancel)
    : files_(files), dest_(std::move(dest)), s_(s), h_(std::move(h)), cancel_(std::move(cancel)) {}

ObjectStream::~ObjectStream() { abandon(); }

void ObjectStream::begin() {
  abandon();
  run_ = std::make_unique<Run>();
  Run& r = *run_;
  auto out = files_.open_write(dest_);
  if (!out) {
    r.error = to_io_error(out.error());
    r.stop.store(true);
    return;
  }
  r.out = std::move(*out);
  r.decoder.emplace(*r.out, s_, h_, &r.stop);
  try {
    r.relay.emplace(kStreamDepth, kStreamBuffer, [&r](std::string_view input) { r.decode(input); });
  } catch (const std::system_error&) {
    // No thread to spare: the transfer's thread decodes.
  }
}

bool ObjectStream::push(std::string_view chunk) {
  if (!run_ || run_->stop.load()) return true;
  Run& r = *run_;
  if (!r.relay) {
    r.decode(chunk);
    return true;
  }
  while (!chunk.empty()) {
    if (!r.slot) {
      r.slot = r.relay->take(cancel_.get());
      if (!r.slot) return false;
      r.fill = 0;
    }
    std::size_t n = std::min(chunk.size(), r.relay->size() - r.fill);
    std::copy_n(chunk.data(), n, r.relay->data(*r.slot) + r.fill);
    r.fill += n;
    chunk.remove_prefix(n);
    if (r.fill == r.relay->size()) r.relay->hand(*std::exchange(r.slot, std::nullopt), r.fill);
  }
  return true;
}

void ObjectStream::abandon() {
  if (!run_) return;
  run_->stop.store(true);
  if (run_->relay) run_->relay->close();
  // Its steps still written beside end before the file is closed.
  run_->decoder.reset();
  if (run_->out) (void)run_->out->close();
  bool opened = run_->out != nullptr;
  run_.reset();
  if (opened) (void)files_.remove_file(dest_);
}

Status ObjectStream::finish() {
  // A body that never began (an empty answer) decodes as an empty stream.
  if (!run_) begin();
  Run& r = *run_;
  if (r.relay) {
    if (r.slot) r.relay->hand(*std::exchange(r.slot, std::nullopt), r.fill);
    r.relay->close();
  }
  Status st = r.error ? Status(std::unexpected(*r.error)) : r.decoder->finish();
  r.decoder.reset();
  // Flushed before anyone renames it into place.
  if (st) {
    if (int e = r.out->sync()) st = std::unexpected(to_io_error(e));
  }
  if (r.out) {
    int ce = r.out->close();
    if (st && ce) st = std::unexpected(to_io_error(ce));
  }
  bool opened = r.out != nullptr;
  run_.reset();
  if (!st && opened) (void)files_.remove_file(dest_);
  return st;
}

namespace {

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
