/*
 * Downloads the manifest, checks it and decides whether the update check may go on with it.
 * manifest_stage drives the rest: download_manifest repeats manifest_attempt until one succeeds or
 * manifest_give_up ends it, then verify_and_read_manifest turns the bytes into a Manifest. Nothing
 * from the manifest reaches shared state until the signature, the content rules and the sequence
 * test have passed, in that order. Failed downloads and rollbacks come back as a CheckOutcome
 * value, while bytes that fail verification come back as an error.
 */
#include "patcher/manifest_fetch.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/text.hpp"
#include "core/endpoints.hpp"
#include "core/http.hpp"
#include "core/net_error.hpp"
#include "patcher/progress.hpp"
#include "patcher/retry.hpp"
#include "patcher/scan.hpp"
#include "platform/spilled_bytes.hpp"

namespace zev::patcher {

std::chrono::seconds manifest_retry_wait(uint32_t attempt) {
  return attempt <= 1 ? std::chrono::seconds(0) : attempt == 2 ? std::chrono::seconds(2) : std::chrono::seconds(5);
}

// Tests run from the most final cause to the attempt count. With attempts left, a 404 ends the
// download at once, while 408, 429 and 503 are tried again. A network error without an HTTP status
// skips the second test.
bool manifest_give_up(const AppError& e, uint32_t attempt, std::chrono::steady_clock::duration attempt_elapsed) {
  if (e.code != err::network) return true;
  if (e.http && *e.http < 500 && *e.http != 408 && *e.http != 429) return true;
  if (e.reason && *e.reason == net_reason::tempo && attempt_elapsed >= kManifestSlowAttempt) return true;
  return attempt >= kManifestAttempts;
}

namespace {

ProgressInfo manifest_progress(uint64_t done, uint32_t attempt) {
  ProgressInfo p;
  p.phase = std::string(phase::manifest);
  p.done = done;
  // The file counters carry attempts here: the second try shows as 2 of 3.
  p.filesDone = attempt;
  p.filesTotal = kManifestAttempts;
  return p;
}

// What one attempt saw, shared with the client's transfer thread.
struct Attempt {
  std::string body;
  std::optional<uint16_t> refused_status;
  // When the head arrived or progress was last sent, not when the last chunk came.
  Clock::time_point last_event;
};

uint64_t elapsed_ms(Clock::time_point from, Clock::time_point to) {
  // A negative span would turn into a huge number in the unsigned cast below.
  if (to <= from) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
  return std::min<uint64_t>(static_cast<uint64_t>(ms), kFalhaMsCap);
}

}  // namespace

namespace {

constexpr RetryLimits kManifestRetries{kManifestAttempts,
                                       [](uint32_t n) { return std::chrono::milliseconds(manifest_retry_wait(n)); }};

// One GET of the manifest; a failure carries what it knew.
asio::awaitable<std::expected<std::string, ManifestGiveUp>> manifest_attempt(const UpdateCtx& ctx, uint32_t attempt,
                                                                             Clock::time_point t0) {
  Env& state = ctx.env();
  Clock& clock = state.clock;
  std::shared_ptr<AppHandle> app = ctx.app;
  const auto started = clock.now();
  emit_progress(*app, manifest_progress(0, attempt));

  // Shared ownership: the callbacks hold this record too, and it is still read here after the
  // transfer.
  auto seen = std::make_shared<Attempt>();
  http::Request req;
  req.url = endpoints::manifest(state.config.patchUrl, clock.unix_now());
  req.timeout = endpoints::manifest_timeout;
  req.max_body = kManifestCap;

  http::HeadFn on_head = [seen, &clock](const http::Head& head) {
    seen->last_event = clock.now();
    if (endpoints::is_2xx(head.status)) {
      // Room for the announced body at once: a string that doubles as it
      // grows briefly holds its old and new buffers, half again the body.
      // Without one, a first buffer, not made before: freeing it unused
      // would raise malloc's threshold for mapping blocks of their own, and
      // the check's later buffers below it would stay in the heap.
      auto n = head.announced_length();
      // An announced 10 MiB reserves 10 MiB; an announced 65 MiB is over the cap and reserves only
      // the initial 8 MiB.
      seen->body.reserve(n && *n <= kManifestCap ? static_cast<std::size_t>(*n) : kManifestInitialBuffer);
      return true;
    }
    seen->refused_status = head.status;
    return false;
  };
  http::ChunkFn on_chunk = [seen, &clock, app, attempt](std::string_view piece) {
    seen->body.append(piece);
    auto now = clock.now();
    // Chunks inside the interval are stored without an event, so progress goes out at most once
    // per kTickInterval.
    if (now - seen->last_event >= kTickInterval) {
      seen->last_event = now;
      emit_progress(*app, manifest_progress(seen->body.size(), attempt));
    }
    return true;
  };

  // Holds its own reference to the client while the coroutine is suspended.
  std::shared_ptr<http::Client> client = state.list_client;
  auto sent = co_await client->async_send(std::move(req), std::move(on_head), std::move(on_chunk));

  AppError error;
  if (!sent) {
    error = to_network_error(sent.error(), seen->body.size());
  } else if (seen->refused_status) {
    // Every refused status gets the network code; the `http` field set below is what lets
    // manifest_give_up tell a 404 from a 503.
    error = AppError::make(err::network, "HTTP " + http::status_text(*seen->refused_status) + " em " +
                                             state.config.patchUrl + "manifest.zev");
    error.reason = std::string(net_reason::http);
    error.http = *seen->refused_status;
  } else if (sent->end == http::End::over_cap) {
    // Not a network code, so an oversized body is never retried.
    error = AppError::make(err::format, "manifesto grande demais");
  } else {
    std::string body = std::move(seen->body);
    co_return body;
  }
  auto now = clock.now();
  // `ms` counts from t0, so it spans earlier attempts and the waits between them; the last field
  // covers this attempt alone.
  co_return std::unexpected(
      ManifestGiveUp{std::move(error), seen->body.size(), attempt, elapsed_ms(t0, now), now - started});
}

}  // namespace

asio::awaitable<std::expected<std::string, ManifestGiveUp>> download_manifest(const UpdateCtx& ctx) {
  const auto t0 = ctx.env().clock.now();
  using Outcome = std::expected<std::string, ManifestGiveUp>;
  co_return co_await with_retries(
      ctx.env().clock, kManifestRetries, [&](uint32_t n) { return manifest_attempt(ctx, n, t0); },
      [](const Outcome& o, uint32_t n) {
        return !o && !manifest_give_up(o.error().error, n, o.error().attempt_elapsed);
      });
}

Result<Manifest> verify_and_read_manifest(const Config& config, std::string_view bytes) {
  return verify_and_read_manifest(config, bytes, ReadUpTo());
}

// The signature is checked before anything is parsed. `read_up_to` first gets the full size and
// then smaller positions, so it must accept a value that goes back.
Result<Manifest> verify_and_read_manifest(const Config& config, std::string_view bytes, const ReadUpTo& read_up_to) {
  auto key = decode_public_key(config.publicKey);
  if (!key) return std::unexpected(key.error());
  auto doc = verify_manifest(*key, bytes);
  if (!doc) return std::unexpected(doc.error());
  if (read_up_to) read_up_to(bytes.size());
  // The document is a view into `bytes`, and the parser counts from its start: if it begins at
  // byte 100, a report of 40 is passed on as 140.
  const std::size_t start = static_cast<std::size_t>(doc->data() - bytes.data());
  auto m = read_up_to ? parse_manifest(*doc, [&](std::size_t n) { read_up_to(start + n); }) : parse_manifest(*doc);
  if (!m) return std::unexpected(to_format_error(m.error()));
  if (auto s = apply_content_rules(*m); !s) return std::unexpected(s.error());
  return std::move(*m);
}

asio::awaitable<Result<std::variant<Manifest, CheckOutcome>>> manifest_stage(const UpdateCtx& ctx,
                                                                             const LocalState& local) {
  using Out = std::variant<Manifest, CheckOutcome>;
  Env& state = ctx.env();

  auto bytes = co_await download_manifest(ctx);
  if (!bytes) {
    CheckOutcome out{build_initial_status(ctx.host, local), std::nullopt};
    if (bytes.error().error.code == err::network) {
      GiveUp info;
      // A local sequence of 0 leaves the field empty.
      if (local.seq != 0) info.seq = local.seq;
      info.recebidos = bytes.error().received;
      info.ms = bytes.error().ms;
      info.tentativas = bytes.error().attempt;
      out.falha = info;
    }
    out.result.error = std::move(bytes.error().error);
    co_return Out(std::move(out));
  }

  Result<Manifest> manifest;
  // With a spill, the string's memory is let go before parsing, and the spill drops what has been
  // read as the parser advances. Without one, the string has to stay until verification returns.
  // Either way the Manifest outlives the bytes, so it must not hold views into them.
  if (auto spill = platform::SpilledBytes::make(state.root, *bytes)) {
    bytes->clear();
    bytes->shrink_to_fit();
    manifest = verify_and_read_manifest(state.config, spill->view(), [&](std::size_t n) { spill->drop_before(n); });
  } else {
    manifest = verify_and_read_manifest(state.config, *bytes);
    bytes->clear();
    bytes->shrink_to_fit();
  }
  if (!manifest) co_return std::unexpected(manifest.error());

  // Only a lower sequence is refused: with 7 stored, 6 stops here and 7 goes on.
  if (manifest->seq < local.seq) {
    CheckOutcome out{build_initial_status(ctx.host, local), std::nullopt};
    out.result.error = AppError::make(err::rollback, "o servidor mandou a sequência " + std::to_string(manifest->seq) +
                                                         " e esta pasta já está na " + std::to_string(local.seq));
    co_return Out(std::move(out));
  }

  // Placed after the rollback test so a refused manifest cannot change the override. A manifest
  // without a game section leaves the current override as it is.
  if (manifest->game) {
    std::lock_guard l(ctx.host.shared.game_mutex);
    ctx.host.shared.game_override = *manifest->game;
  }
  co_return Out(std::move(*manifest));
}

}  // namespace zev::patcher
