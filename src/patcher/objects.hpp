// Fetching compressed objects from the patch server and unpacking them into
// verified files. The update's download phase and the launcher's own
// update both go through these.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "patcher/plan.hpp"
#include "patcher/progress.hpp"

namespace zev::platform {
class Files;
}

namespace zev::patcher {

// An installed file as cache.json will record it.
struct CacheRecord {
  std::string p;
  std::string h;
  uint64_t size = 0;
  uint64_t m = 0;
  bool operator==(const CacheRecord&) const = default;
};

// Decodes a download's body while it arrives, into `dest` (a destination's
// sibling), as unpack_object_file would decode the downloaded file. The
// download hands it a copy of every chunk from the transfer's thread; a
// thread of its own decodes them, through a few buffers, so the transfer
// waits while it is behind. Each attempt of the download starts it afresh,
// and a failed attempt discards what it wrote. A stream that fails to
// decode (or to write) stops decoding and lets the rest of the body pass:
// what it found is finish()'s answer once the body has come.
class ObjectStream {
 public:
  ObjectStream(platform::Files& files, std::filesystem::path dest, uint64_t s, std::string h, CancelToken cancel);
  ~ObjectStream();
  ObjectStream(const ObjectStream&) = delete;
  ObjectStream& operator=(const ObjectStream&) = delete;

  // An attempt's body begins: `dest` is created or truncated.
  void begin();
  // The next chunk of the body; waits while every buffer is queued. False
  // when the cancel token was set meanwhile.
  bool push(std::string_view chunk);
  // The attempt failed: decoding stops and `dest` is removed.
  void abandon();
  // The whole body came: the decoding's outcome, `dest` flushed to the
  // disk and closed (removed on failure). Waits for the decoder's thread.
  Status finish();

 private:
  struct Run;
  platform::Files& files_;
  std::filesystem::path dest_;
  uint64_t s_;
  std::string h_;
  CancelToken cancel_;
  std::unique_ptr<Run> run_;
};

// GETs `url` through the general client into `dest` (created or truncated),
// expecting `expected` body bytes. Every chunk tests the run's cancel token
// ("cancelled") and adds to `counters.bytes_done`; a failed attempt takes its
// bytes back. "network" failures are retried after 1.5 s, 3 s and 4.5 s (at
// most 4 attempts); a body of another length fails with
// "objeto {name}: {got} bytes, esperado {expected}". An answer that
// announces more than `expected`, or a body that runs past it, is stopped
// at once (`got` counts what came until then). With `stream`, the body is
// also decoded as it comes; after a success the caller finishes it.
asio::awaitable<Status> fetch_object(const UpdateCtx& ctx, std::string url, std::filesystem::path dest,
                                     uint64_t expected, std::string name, ProgressCounters& counters,
                                     std::shared_ptr<ObjectStream> stream = nullptr);

// fetch_object on the single-object address of `h` (patchUrl + "objects/" +
// h[0:2] + "/" + h), named `h` in messages.
asio::awaitable<Status> download_object(const UpdateCtx& ctx, std::string_view h, std::filesystem::path dest,
                                        uint64_t expected, ProgressCounters& counters,
                                        std::shared_ptr<ObjectStream> stream = nullptr);

// Decodes the zstd stream (several frames allowed) into `dest` in bounded
// steps, refusing more than `s` bytes, and checks size `s` and SHA-256 `h`
// at the end. On any failure `dest` is removed.
Status unpack_object_file(const std::filesystem::path& source, const std::filesystem::path& dest, uint64_t s,
                          std::string_view h);
Status unpack_object_bytes(std::string_view source, const std::filesystem::path& dest, uint64_t s, std::string_view h);

// The same, writing through `files` (the state's file services). The
// destination is flushed to the disk before it is reported good.
Status unpack_object_file(platform::Files& files, const std::filesystem::path& source,
                          const std::filesystem::path& dest, uint64_t s, std::string_view h);
Status unpack_object_bytes(platform::Files& files, std::string_view source, const std::filesystem::path& dest,
                           uint64_t s, std::string_view h);
// Decodes `length` bytes of `source` from `offset` (to its end when none);
// a range past the file's end reads as much as there is.
Status unpack_object_range(platform::Files& files, const std::filesystem::path& source, uint64_t offset,
                           std::optional<uint64_t> length, const std::filesystem::path& dest, uint64_t s,
                           std::string_view h);
// The same, leaving `dest` written and closed with its writeback started but
// not waited for: the caller flushes it (Files::flush) before any rename.
Status unpack_object_range_unflushed(platform::Files& files, const std::filesystem::path& source, uint64_t offset,
                                     std::optional<uint64_t> length, const std::filesystem::path& dest, uint64_t s,
                                     std::string_view h);

}  // namespace zev::patcher
