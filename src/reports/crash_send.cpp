/*
 * Turns the folders of the crash store into reports and posts them one after another. For each
 * folder, send_crash_reports joins the tails of the text files, the fields of meta.json and the
 * compressed dump into one JSON body. Once the server's verdict is final, the folder is removed
 * and its hash goes into enviados.txt, which collect_crash checks before it stores a crash again.
 * A failed post or a "later" verdict ends the round and leaves the remaining folders for another
 * one. A process-wide flag keeps two rounds from running at once.
 */
#include "reports/crash_send.hpp"

#include <zstd.h>

#include <memory>

#include "base/json.hpp"
#include "base/text.hpp"
#include "core/crypto.hpp"
#include "core/endpoints.hpp"
#include "core/helpers.hpp"
#include "core/http.hpp"
#include "core/runtime.hpp"
#include "platform/files.hpp"
#include "platform/private_files.hpp"
#include "platform/sysinfo.hpp"
#include "reports/answer.hpp"
#include "reports/ping.hpp"
#include "reports/sampling.hpp"

namespace zev::reports {

namespace fs = std::filesystem;

namespace {

// These three count characters, not bytes: 4000 two-byte letters take 8000 bytes in the report.
constexpr std::size_t kCrashChars = 4000;
constexpr std::size_t kExceptionChars = 40'000;
constexpr std::size_t kPerfLogChars = 60'000;
constexpr std::size_t kSistemaMaxBytes = 2000;

// Names are joined by newlines with none at the end, and already_sent splits them the same way.
// When the list can't be read, the new one starts with just this name.
void record_sent(const fs::path& store, const std::string& name) {
  auto& files = platform::real_files();
  std::vector<std::string> lines;
  if (auto text = files.read(store / "enviados.txt")) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      lines.emplace_back(rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  lines.push_back(name);
  // Only the newest kEnviadosMaxLines names stay: one line over the limit gives from = 1 and drops
  // the oldest.
  std::size_t from = lines.size() > kEnviadosMaxLines ? lines.size() - kEnviadosMaxLines : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out.push_back('\n');
    out += lines[i];
  }
  // Written to a sibling and renamed over, so a collection reading it never
  // sees half a list.
  (void)files.write_atomic(store / "enviados.txt", out);
}

// Clears the flag on every way out of the coroutine, exceptions included. Create it only after
// exchange(true) returned false, or it would clear the flag of the round that holds it.
struct Sending {
  ~Sending() { crash_sending().store(false); }
};

}  // namespace

std::string crash_report_to_json(const CrashReport& r) {
  json::Writer w;
  w.begin_object()
      .field("id", r.id)
      .field("conta", r.conta)
      .field("versao", r.versao)
      .field("versaoCliente", r.versaoCliente)
      .field("seq", r.seq)
      .field("fechou", r.fechou)
      .field("hash", r.hash)
      .field("crash", r.crash)
      .field("excecao", r.excecao)
      .field("logFps", r.logFps)
      .field("sistema", r.sistema)
      .field("dmpNome", r.dmpNome)
      .field("dmpTam", r.dmpTam)
      .field("dmp", r.dmp)
      .end_object();
  return w.take();
}

std::string crash_sent_to_json(const std::vector<CrashSent>& list) {
  json::Writer w;
  w.begin_array();
  for (const CrashSent& s : list) w.begin_object().field("relato", s.relato).field("fechou", s.fechou).end_object();
  w.end_array();
  return w.take();
}

std::atomic<bool>& crash_sending() {
  static std::atomic<bool> f{false};
  return f;
}

// A missing file or one the parser rejects gives an empty Meta, and null counts as absent.
// recollect_dump writes this result back to meta.json, so a member added to Meta must be read here
// too or it is lost there.
Meta read_meta(const fs::path& folder) {
  auto text = platform::real_files().read(folder / "meta.json");
  if (!text) return {};
  auto m = json::parse<Meta>(*text, [](json::Reader& r) {
    Meta m;
    auto opt_text = [](json::Reader& r, std::optional<std::string>& out) {
      if (r.peek() == json::Kind::Null)
        r.read_null();
      else
        out = r.read_string();
    };
    json::read_record(
        r, "Meta",
        {{"fechou", json::Presence::Optional,
          [&](json::Reader& r) {
            if (r.peek() == json::Kind::Null)
              r.read_null();
            else
              m.fechou = r.read_bool();
          }},
         {"versaoCliente", json::Presence::Optional, [&](json::Reader& r) { opt_text(r, m.versaoCliente); }},
         {"seq", json::Presence::Optional,
          [&](json::Reader& r) {
            if (r.peek() == json::Kind::Null)
              r.read_null();
            else
              m.seq = r.read_u64();
          }},
         {"conta", json::Presence::Optional, [&](json::Reader& r) { opt_text(r, m.conta); }},
         {"dmp", json::Presence::Optional, [&](json::Reader& r) { opt_text(r, m.dmp); }}});
    return m;
  });
  return m ? *m : Meta{};
}

// Gives the same text as cleaning and trimming the whole file and then taking its last max_chars
// characters; nothing when no text is left or the reading fails.
std::optional<std::string> read_text_tail(const fs::path& p, std::size_t max_chars) {
  // The file is read from its end in pieces, each cut at a character's first
  // byte, and only the last `max_chars` kept characters are held: a file of
  // any size costs a piece and the tail. Trailing white space is trimmed as
  // it comes; leading white space only matters once the start is reached.
  constexpr std::size_t kPiece = 64 * 1024;
  std::string tail;      // cleaned, trailing white space gone, at most max_chars
  std::string carry;     // bytes that begin the later piece's first character
  bool started = false;  // a character other than white space was kept
  bool done = false;     // a character other than white space lies before `tail`
  bool read = platform::read_backwards(p, kPiece, [&](std::string_view piece, bool first) {
    std::string bytes(piece);
    bytes += carry;
    carry.clear();
    std::size_t cut = 0;
    // A UTF-8 character has at most three continuation bytes. If a piece starts at the second byte
    // of C3 A9, cut is 1: A9 waits in carry and is joined to the earlier piece, which ends in C3.
    // The piece at the file's start has nothing before it, so nothing is cut.
    if (!first)
      while (cut < 3 && cut < bytes.size() && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) ++cut;
    carry.assign(bytes, 0, cut);
    std::string kept = text::printable_text(std::string_view(bytes).substr(cut));
    // Runs until the first character that isn't white space turns up, stepping back to each
    // character's lead byte. A piece of only white space leaves tail empty and the search goes on
    // in the one before it.
    if (!started) {
      std::size_t e = kept.size();
      while (e > 0) {
        std::size_t b = e - 1;
        while (b > 0 && (static_cast<unsigned char>(kept[b]) & 0xC0) == 0x80) --b;
        std::size_t i = b;
        if (!text::is_white_space(text::next_code_point(kept, i))) break;
        e = b;
      }
      kept.resize(e);
      if (kept.empty()) return true;
      started = true;
    }
    kept += tail;
    // What falls out on the left decides whether to read on. If it holds a visible character, the
    // tail is final; if it is only white space, the file may still have nothing visible before the
    // tail.
    std::string_view last = text::last_chars(kept, max_chars);
    std::string_view before = std::string_view(kept).substr(0, kept.size() - last.size());
    for (std::size_t i = 0; i < before.size() && !done;)
      if (!text::is_white_space(text::next_code_point(before, i))) done = true;
    tail.assign(last);
    return !done;
  });
  if (!read) return std::nullopt;
  // With max_chars 4, "x  ab" gives "  ab", since x lies before the tail and its spaces are inner
  // ones, while "  ab" alone is trimmed to "ab".
  std::string_view t = done ? std::string_view(tail) : text::trim(tail);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The limit applies to the compressed bytes, while the returned size is that of the dump before
// compression. An empty dump, one over the limit and any error all give nothing.
std::optional<PackedDump> pack_dump(const fs::path& dump, uint64_t limit) {
  auto& files = platform::real_files();
  auto info = files.stat(dump);
  if (!info || !info->regular() || info->size == 0) return std::nullopt;
  auto fd = files.open_read(dump);
  if (!fd) return std::nullopt;
  platform::UniqueFd owned(*fd);

  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!cctx || ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kDumpLevel)))
    return std::nullopt;

  PackedDump out;
  std::string piece(ZSTD_CStreamOutSize(), '\0');
  bool too_large = false;
  // Loops because one call may fill the output buffer before it is finished. While continuing, it
  // is enough that the input is consumed, as zstd may hold data back; at the end, only a return of
  // 0 means the frame is fully flushed. The limit is checked after each append, so out exceeds it
  // by at most one buffer.
  auto drain = [&](ZSTD_inBuffer& in, ZSTD_EndDirective mode) -> bool {
    for (;;) {
      ZSTD_outBuffer o{piece.data(), piece.size(), 0};
      size_t left = ZSTD_compressStream2(cctx.get(), &o, &in, mode);
      if (ZSTD_isError(left)) return false;
      out.compressed.append(piece.data(), o.pos);
      if (out.compressed.size() > limit) {
        too_large = true;
        return false;
      }
      bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
      if (done) return true;
    }
  };
  uint64_t read = 0;
  int e = platform::read_pieces(owned.get(), platform::read_buffer(), [&](std::string_view bytes) {
    read += bytes.size();
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    return drain(in, ZSTD_e_continue) ? 0 : -1;
  });
  if (e != 0 || too_large) return std::nullopt;
  // Ends the zstd frame without new input; without this step the data held back and the frame's
  // end would be missing.
  ZSTD_inBuffer none{nullptr, 0, 0};
  if (!drain(none, ZSTD_e_end)) return std::nullopt;
  out.size = read;
  return out;
}

// Returns only the reports the server accepted as new. env is held by reference across every
// co_await, so it must outlive the coroutine.
asio::awaitable<std::vector<CrashSent>> send_crash_reports(Env& env, CrashSendNeeds needs) {
  std::vector<CrashSent> sent;
  const fs::path store = crash_store(env.root);
  // With crash_auto off, collected crashes are deleted instead of kept. enviados.txt stays, as
  // list_crash_dirs yields only folders.
  if (!needs.crash_auto) {
    for (const fs::path& dir : list_crash_dirs(env.root)) platform::remove_tree(dir);
    co_return sent;
  }
  if (crash_sending().exchange(true)) co_return sent;
  Sending guard;
  auto id = install_id(env);
  if (!id) co_return sent;

  // Built once and shared by all reports of the round. A text above the limit is left out whole,
  // since a cut one would no longer be valid JSON.
  std::optional<std::string> sistema;
  try {
    std::string s = co_await run_blocking(env.runtime.blocking(),
                                          [] { return sysinfo_to_json(system_info(platform::SystemReader())); });
    if (s.size() <= kSistemaMaxBytes) sistema = std::move(s);
  } catch (...) {
    sistema.reset();
  }

  // Own reference, so the client stays alive while a post is suspended even if env.client is
  // replaced.
  std::shared_ptr<http::Client> client = env.client;
  for (const fs::path& dir : list_crash_dirs(env.root)) {
    CrashReport r;
    r.id = *id;
    r.versao = std::string(kVersion);
    r.hash = dir.filename().string();
    r.sistema = sistema;
    auto crash = read_text_tail(dir / "crash.txt", kCrashChars);
    if (!crash) {
      // Without text there is nothing to report, so the folder goes without a line in
      // enviados.txt.
      platform::remove_tree(dir);
      continue;
    }
    r.crash = std::move(*crash);
    Meta meta = read_meta(dir);
    std::optional<PackedDump> packed;
    // A dump that can't be packed doesn't hold back the report; its three dump fields just stay
    // unset.
    try {
      const fs::path* dump = nullptr;
      fs::path dump_path = dir / "crash.dmp";
      dump = &dump_path;
      packed = co_await run_blocking(env.runtime.blocking(), [dump] { return pack_dump(*dump); });
    } catch (...) {
      packed.reset();
    }
    if (packed) {
      r.dmpTam = packed->size;
      r.dmp = crypto::encode_base64(packed->compressed);
      r.dmpNome = meta.dmp;
      // Frees the compressed bytes before the post; the base64 copy, four characters for every
      // three bytes, is enough.
      packed.reset();
    }
    r.conta = meta.conta;
    // The login stored at collection wins; the principal account is asked only when there is none.
    if (!r.conta && needs.principal_login) r.conta = needs.principal_login();
    r.versaoCliente = meta.versaoCliente;
    r.seq = meta.seq;
    r.fechou = meta.fechou;
    r.excecao = read_text_tail(dir / "exception.txt", kExceptionChars);
    r.logFps = read_text_tail(dir / "desempenho.log", kPerfLogChars);

    if (!client) break;
    auto answer =
        co_await http::async_post_json(*client, endpoints::crash(env.config.siteUrl), crash_report_to_json(r),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(endpoints::crash_timeout));
    if (!answer) break;
    auto verdict = endpoints::crash_verdict(answer->status());
    if (verdict == endpoints::CrashVerdict::later) break;
    ReportAnswer a = parse_report_answer(answer->body);
    // Reached for every verdict but "later", even when the body couldn't be parsed. r.hash is the
    // folder's name, the same value collect_crash looks up.
    platform::remove_tree(dir);
    record_sent(store, r.hash);
    if (verdict == endpoints::CrashVerdict::accepted && !a.repetido) sent.push_back(CrashSent{a.relato, meta.fechou});
  }
  co_return sent;
}

}  // namespace zev::reports
