/*
 * Checks a signed manifest, reads its JSON into records and turns its relative paths into disk
 * paths. The bytes go first through verify_manifest, which splits off the signature line and
 * returns a view of the body. parse_manifest then reads that view and judges its shape, so a
 * malformed hash still gets through as text. apply_content_rules comes after it, refusing bad
 * hashes and tweak ids and trimming block references in place, while check_distinct_paths looks at
 * the paths of two lists together. safe_join runs per path and puts it through check_relative_path
 * before joining. Nothing here touches the disk or keeps state between calls.
 */
#include "patcher/manifest.hpp"

#include <cstring>
#include <ostream>

#include "base/hex.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "core/crypto.hpp"

namespace zev::patcher {

namespace {

AppError signature_error(std::string detail) { return AppError::make(err::signature, std::move(detail)); }

// Null and a missing optional field end up alike: both leave the caller's field without a value.
std::optional<std::string> read_opt_string(json::Reader& r) {
  if (r.peek() == json::Kind::Null) {
    r.read_null();
    return std::nullopt;
  }
  return r.read_string();
}

std::optional<BlockRef> read_block_ref(json::Reader& r) {
  if (r.peek() == json::Kind::Null) {
    r.read_null();
    return std::nullopt;
  }
  if (r.peek() != json::Kind::Array) r.fail_type("a tuple of size 2");
  r.begin_array();
  BlockRef b;
  // Counts the elements found so that the error can say how many there were: `[7]` stops with n =
  // 1 and gives "invalid length 1, expected a tuple of size 2".
  std::size_t n = 0;
  if (r.has_next_element()) {
    b.index = r.read_u32();
    ++n;
    if (r.has_next_element()) {
      b.offset = r.read_u64();
      ++n;
    }
  }
  if (n < 2) r.fail("invalid length " + std::to_string(n) + ", expected a tuple of size 2");
  if (r.has_next_element()) r.fail("trailing characters");
  return b;
}

template <class T, class F>
std::vector<T> read_list(json::Reader& r, F&& one) {
  if (r.peek() != json::Kind::Array) r.fail_type("a sequence");
  std::vector<T> out;
  r.begin_array();
  while (r.has_next_element()) out.push_back(one(r));
  return out;
}

// The number of values in the array that starts at `at` (after white
// space): nesting and strings are followed, nothing is validated (the
// reading pass does that; a malformed text only sizes a reservation).
std::size_t count_elements(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  // Anything but an array counts as 0, which makes the caller reserve nothing.
  if (at >= text.size() || text[at] != '[') return 0;
  // Commas directly inside the outer array separate its elements, so the count is commas plus one,
  // unless the array is empty. For `[{"a":1,"b":2},{}]` the comma between a and b is seen at depth
  // 2 and skipped, the one between the objects at depth 1 is counted, and the result is 2.
  std::size_t depth = 0, commas = 0;
  // Tells `[]` from `[1]`: neither has a comma, and only a value of some kind sets this.
  bool any = false;
  for (std::size_t i = at; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      // Strings are stepped over whole, since a bracket or comma inside one would upset the depth
      // or the count.
      case '"': {
        // To the closing quote, over escaped characters.
        ++i;
        while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
        any = true;
        break;
      }
      case '[':
      case '{':
        // The outer bracket itself arrives at depth 0 and is not a value; a nested one is.
        if (depth > 0) any = true;
        ++depth;
        break;
      case ']':
      case '}':
        // The walk starts on '[', so depth is at least 1 here and cannot wrap below zero. Opening
        // and closing kinds are not matched against each other.
        if (--depth == 0) return commas + (any ? 1 : 0);
        break;
      case ',':
        if (depth == 1) ++commas;
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;
      default:
        any = true;
        break;
    }
  }
  // Reached when the text ends before the outer array closes; the count so far is still good
  // enough for a reservation.
  return commas + (any ? 1 : 0);
}

// The list is made once at its exact size: a doubling vector of 300,000
// entries would briefly hold room for three quarters of a million while it
// grows. With the whole text at hand the entries are counted by a plain
// walk over its bytes, otherwise by a first reading pass.
std::vector<FileEntry> read_entries(json::Reader& r, std::optional<std::string_view> whole = std::nullopt,
                                    const ReadUpTo* read_up_to = nullptr) {
  if (r.peek() != json::Kind::Array) r.fail_type("a sequence");
  std::size_t count = 0;
  // The offset of `r` is used as an index into `whole`, so `whole` must be the same text, from its
  // first byte, that `r` reads.
  if (whole) {
    count = count_elements(*whole, r.offset());
  } else {
    // The counting pass runs on a copy of the reader, which leaves `r` at the start of the array
    // for the real pass.
    json::Reader probe = r;
    probe.begin_array();
    while (probe.has_next_element()) {
      probe.skip_value();
      ++count;
    }
  }
  std::vector<FileEntry> out;
  // The count affects memory alone. If it is off, push_back still grows the vector and the reading
  // loop decides how many entries there are.
  out.reserve(count);
  r.begin_array();
  // Told now and then, not per entry: a call per entry would cost more
  // than the entry.
  constexpr std::size_t kTellEvery = 4096;
  while (r.has_next_element()) {
    out.push_back(parse_file_entry(r));
    // With 10,000 entries the callback runs after 4,096 and 8,192 and not at the end, so a caller
    // must not take the last offset told as the end of the list.
    if (read_up_to && out.size() % kTellEvery == 0) (*read_up_to)(r.offset());
  }
  return out;
}

// A record of N fields as json::read_record reads it (object form with
// exact keys, a repeated key refused and others skipped, or the array
// form by position), without a function object or a heap table per record.
template <std::size_t N, class Read>
void read_fields(json::Reader& r, std::string_view record, const std::array<std::string_view, N>& names,
                 const std::array<json::Presence, N>& presence, Read&& read) {
  json::Kind k = r.peek();
  if (k == json::Kind::Object) {
    r.begin_object();
    // One flag per name, serving both the duplicate check and the search for missing fields after
    // the object ends.
    std::array<bool, N> seen{};
    std::string key;
    while (r.next_key(key)) {
      std::size_t i = 0;
      while (i < N && names[i] != key) ++i;
      // An unknown key's value must still be consumed, or the next next_key would start in the
      // middle of it.
      if (i == N) {
        r.skip_value();
        continue;
      }
      if (seen[i]) r.fail("duplicate field `" + key + "`");
      seen[i] = true;
      read(i, r);
    }
    for (std::size_t i = 0; i < N; ++i)
      if (!seen[i] && presence[i] == json::Presence::Required) r.fail("missing field `" + std::string(names[i]) + "`");
    return;
  }
  if (k == json::Kind::Array) {
    r.begin_array();
    // Once the array has run out, has_next_element is not asked again; the remaining fields are
    // only checked for being optional.
    bool ended = false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!ended && r.has_next_element()) {
        read(i, r);
      } else {
        ended = true;
        // For a FileEntry in array form, three elements fail at i = 3 with "invalid length 3,
        // expected struct FileEntry with 6 elements". Four are enough, since the last two fields
        // are optional and keep their defaults.
        if (presence[i] != json::Presence::Optional)
          r.fail("invalid length " + std::to_string(i) + ", expected struct " + std::string(record) + " with " +
                 std::to_string(N) + " element" + (N == 1 ? "" : "s"));
      }
    }
    // Reached with `ended` false only if all N fields were read, so one more element is one too
    // many.
    if (!ended && r.has_next_element()) r.fail("trailing characters");
    return;
  }
  r.fail_type("struct " + std::string(record));
}

// Language maps: a repeated language keeps its last text, as maps do.
std::map<std::string, std::string> read_text_map(json::Reader& r) {
  if (r.peek() != json::Kind::Object) r.fail_type("a map");
  std::map<std::string, std::string> out;
  r.begin_object();
  std::string key;
  while (r.next_key(key)) out[key] = r.read_string();
  return out;
}

// The tweak's file list is read without the whole text, so read_entries counts it with a probing
// pass and reports no progress.
Tweak parse_tweak(json::Reader& r) {
  using json::Presence;
  using json::Reader;
  Tweak t;
  json::read_record(r, "Tweak",
                    {{"id", Presence::Required, [&](Reader& x) { t.id = x.read_string(); }},
                     {"ordem", Presence::Optional, [&](Reader& x) { t.ordem = x.read_i32(); }},
                     {"nome", Presence::Optional, [&](Reader& x) { t.nome = read_text_map(x); }},
                     {"desc", Presence::Optional, [&](Reader& x) { t.desc = read_text_map(x); }},
                     {"files", Presence::Required, [&](Reader& x) { t.files = read_entries(x); }}});
  return t;
}

Bloco parse_bloco(json::Reader& r) {
  using json::Presence;
  using json::Reader;
  Bloco b;
  json::read_record(r, "Bloco",
                    {{"h", Presence::Required, [&](Reader& x) { b.h = x.read_string(); }},
                     {"z", Presence::Required, [&](Reader& x) { b.z = x.read_u64(); }}});
  return b;
}

// Accepts 1 to 32 characters from a-z, 0-9 and '-'. Upper case is refused, not folded.
bool is_tweak_id(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

// Windows reserves these names in any letter case and also with an extension, so the part before
// the first dot is folded to lower case and compared: "COM1.tar.gz" is tested as "com1" and
// matches, while "console.txt" is ruled out by its length.
bool is_device_name(std::string_view component) {
  std::string_view raw = component.substr(0, component.find('.'));
  // Every reserved name has three or four letters.
  if (raw.size() != 3 && raw.size() != 4) return false;
  // The length test above keeps the stem within these four bytes.
  char stem[4];
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    stem[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view s(stem, raw.size());
  static constexpr std::string_view names[] = {"con", "prn", "aux", "nul"};
  for (auto n : names)
    if (s == n) return true;
  if (s.size() == 4 && (s.starts_with("com") || s.starts_with("lpt")) && s[3] >= '1' && s[3] <= '9') return true;
  return false;
}

bool is_safe_component(std::string_view c) {
  if (c.empty() || c == "." || c == "..") return false;
  // Windows drops trailing spaces and dots from a name, so "a." would land on the same file as
  // "a".
  if (c.back() == ' ' || c.back() == '.') return false;
  // Read as unsigned so that UTF-8 bytes from 0x80 up do not turn negative and fall under the
  // control character test. Slash, backslash and colon are absent from the list because
  // check_relative_path deals with them before this is called.
  for (unsigned char ch : c) {
    if (ch < 0x20) return false;
    switch (ch) {
      case '<':
      case '>':
      case '"':
      case '|':
      case '?':
      case '*':
        return false;
      default:
        break;
    }
  }
  return !is_device_name(c);
}

}  // namespace

namespace {

// The value of a lower-case hex digit, or -1.
constexpr std::array<int8_t, 256> kHexValue = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 16; ++i) t[static_cast<unsigned char>(kHexLower[i])] = static_cast<int8_t>(i);
  return t;
}();

}  // namespace

// Decodes and validates in one pass. "a3" gives hi = 10 and lo = 3, hence the byte 0xa3. A
// character that is no lower-case digit gives -1, and once or-ed into `bad` it keeps that negative
// to the end. Such a text, or one of another length, goes to the heap branch; the empty text is
// held as a null pointer.
void HashText::assign(std::string_view t) {
  if (t.size() == kSize) {
    std::array<uint8_t, 32> raw;
    int bad = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      int hi = kHexValue[static_cast<unsigned char>(t[2 * i])];
      int lo = kHexValue[static_cast<unsigned char>(t[2 * i + 1])];
      bad |= hi | lo;
      raw[i] = static_cast<uint8_t>((hi << 4) | (lo & 0xf));
    }
    if (bad >= 0) {
      // Only a heap string is deleted. The mark is the address of a static object and must never
      // reach delete.
      if (owns()) delete other_;
      raw_ = raw;
      other_ = well_formed_mark();
      return;
    }
  }
  // The new string is made before the old one is freed: if the allocation throws, this object is
  // unchanged, and `t` may even view the old text.
  std::string* text = t.empty() ? nullptr : new std::string(t);
  if (owns()) delete other_;
  raw_ = {};
  other_ = text;
}

// Rebuilding from bytes gives back the exact text, because only lower-case digits are ever stored
// in that form.
std::string HashText::str() const {
  if (!well_formed()) return other_ ? *other_ : std::string();
  return encode_hex(kHexLower, raw_);
}

// Compares digit by digit against the stored bytes, so no string is built. The match is on text,
// not on value: the same hash in upper case is not equal.
bool HashText::equals(std::string_view t) const {
  if (!well_formed()) return t == (other_ ? std::string_view(*other_) : std::string_view());
  if (t.size() != kSize) return false;
  for (std::size_t i = 0; i < raw_.size(); ++i)
    if (t[2 * i] != kHexLower[raw_[i] >> 4] || t[2 * i + 1] != kHexLower[raw_[i] & 0xf]) return false;
  return true;
}

std::ostream& operator<<(std::ostream& o, const HashText& h) { return o << h.str(); }

void PathText::assign(std::string_view t) {
  if (t.size() <= kInline) {
    // An empty view may carry a null pointer, which memcpy does not allow even for zero bytes.
    if (!t.empty()) std::memcpy(text_, t.data(), t.size());
    // At most 47 here, so a length held in place can never be mistaken for kHeap. A path of 48
    // characters takes the other branch.
    len_ = static_cast<uint8_t>(t.size());
  } else {
    set_heap(new std::string(t));
  }
}

std::ostream& operator<<(std::ostream& o, const PathText& p) { return o << p.view(); }

Result<PublicKey> decode_public_key(std::string_view text) {
  auto raw = crypto::decode_base64(text::trim(text));
  // The size must be settled before the loop below, which reads exactly 32 bytes.
  if (!raw || raw->size() != 32) return std::unexpected(signature_error("chave pública inválida no launcher"));
  PublicKey key;
  for (std::size_t i = 0; i < 32; ++i) key[i] = static_cast<unsigned char>((*raw)[i]);
  if (!crypto::is_ed25519_point(key)) return std::unexpected(signature_error("signature error"));
  return key;
}

// The input is a base64 signature of 64 bytes, a line feed, then the body. The signature covers
// each byte after that first line feed, so even a change of white space in the body makes it fail.
// The result is a view into `bytes`, which the caller must keep alive as long as the body is used.
Result<std::string_view> verify_manifest(const PublicKey& key, std::string_view bytes) {
  std::size_t lf = bytes.find('\n');
  if (lf == std::string_view::npos) return std::unexpected(signature_error("manifesto sem assinatura"));
  std::string_view line = bytes.substr(0, lf);
  if (!text::is_valid_utf8(line)) return std::unexpected(signature_error("assinatura ilegível"));
  auto sig = crypto::decode_base64(text::trim(line));
  if (!sig || sig->size() != 64) return std::unexpected(signature_error("assinatura com tamanho errado"));
  std::string_view body = bytes.substr(lf + 1);
  std::array<unsigned char, 64> s;
  for (std::size_t i = 0; i < 64; ++i) s[i] = static_cast<unsigned char>((*sig)[i]);
  if (!crypto::ed25519_verify(key, s, body))
    return std::unexpected(signature_error("a assinatura do manifesto não confere"));
  return body;
}

FileEntry parse_file_entry(json::Reader& r) {
  using json::Presence;
  // The position in this list is the index the switch below receives, and `presence` runs in the
  // same order. A new field has to be added to all three, and its place also sets its position in
  // the array form.
  static constexpr std::array<std::string_view, 6> names{"p", "s", "h", "z", "pk", "b"};
  static constexpr std::array<Presence, 6> presence{Presence::Required, Presence::Required, Presence::Required,
                                                    Presence::Required, Presence::Optional, Presence::Optional};
  FileEntry e;
  read_fields(r, "FileEntry", names, presence, [&](std::size_t i, json::Reader& x) {
    switch (i) {
      case 0:
        e.p = x.read_string();
        break;
      case 1:
        e.s = x.read_u64();
        break;
      case 2:
        e.h = x.read_string();
        break;
      case 3:
        e.z = x.read_u64();
        break;
      case 4:
        e.pk = read_opt_string(x);
        break;
      default:
        e.b = read_block_ref(x);
        break;
    }
  });
  return e;
}

std::vector<Bloco> parse_blocos(json::Reader& r) { return read_list<Bloco>(r, parse_bloco); }
std::vector<Tweak> parse_tweaks(json::Reader& r) { return read_list<Tweak>(r, parse_tweak); }

std::expected<Manifest, std::string> parse_manifest(std::string_view json_bytes) {
  // An empty function becomes a null `tell`, which read_entries takes as no one to report to.
  return parse_manifest(json_bytes, ReadUpTo());
}

std::expected<Manifest, std::string> parse_manifest(std::string_view json_bytes, const ReadUpTo& read_up_to) {
  const ReadUpTo* tell = read_up_to ? &read_up_to : nullptr;
  // The bytes are captured along with the callback because read_entries counts elements straight
  // from the text, using the reader's offset into it.
  return json::parse<Manifest>(json_bytes, [json_bytes, tell](json::Reader& r) {
    using json::Presence;
    using json::Reader;
    Manifest m;
    json::read_record(r, "Manifest",
                      {{"format", Presence::Required, [&](Reader& x) { m.format = x.read_u32(); }},
                       {"seq", Presence::Required, [&](Reader& x) { m.seq = x.read_u64(); }},
                       {"version", Presence::Required, [&](Reader& x) { m.version = x.read_string(); }},
                       {"created", Presence::Optional, [&](Reader& x) { m.created = x.read_string(); }},
                       {"files", Presence::Required, [&](Reader& x) { m.files = read_entries(x, json_bytes, tell); }},
                       {"seed", Presence::Optional, [&](Reader& x) { m.seed = read_entries(x, json_bytes, tell); }},
                       {"removed", Presence::Optional, [&](Reader& x) { m.removed = x.read_string_list(); }},
                       {"launcher", Presence::Optional,
                        [&](Reader& x) {
                          // An explicit null is accepted and means the same as leaving the field
                          // out.
                          if (x.peek() == json::Kind::Null) {
                            x.read_null();
                            m.launcher.reset();
                          } else {
                            m.launcher = parse_file_entry(x);
                          }
                        }},
                       {"game", Presence::Optional, [&](Reader& x) { m.game = parse_game_override(x); }},
                       {"tweaks", Presence::Optional, [&](Reader& x) { m.tweaks = parse_tweaks(x); }},
                       {"blocos", Presence::Optional, [&](Reader& x) { m.blocos = parse_blocos(x); }}});
    return m;
  });
}

AppError to_format_error(std::string message) { return AppError::make(err::format, std::move(message)); }

namespace {

constexpr std::array<bool, 256> kLowerHex = [] {
  std::array<bool, 256> t{};
  for (char c : std::string_view("0123456789abcdef")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

}  // namespace

Status check_hash_text(std::string_view h) {
  bool ok = h.size() == 64;
  if (ok) {
    // Every byte tested, without a branch per byte.
    unsigned bad = 0;
    // A single bad byte sets the bit for good, whatever follows.
    for (unsigned char c : h) bad |= kLowerHex[c] ? 0u : 1u;
    ok = bad == 0;
  }
  if (!ok) return fail(err::format, "hash inválido: " + std::string(h));
  return {};
}

// A text held as bytes has already passed the digit test in HashText::assign. Any other is rebuilt
// and sent through the text check, so that the error names it.
Status check_hash_text(const HashText& h) {
  if (h.well_formed()) return {};
  return check_hash_text(std::string_view(h.str()));
}

// The format is judged first, since the other rules have meaning only for a format this code
// knows. The first failure ends the check, and as tweaks come last, a refused manifest may already
// have lost some block references.
Status apply_content_rules(Manifest& m) {
  if (m.format > kManifestFormat)
    return fail(err::format, "formato " + std::to_string(m.format) + " (este launcher entende até " +
                                 std::to_string(kManifestFormat) + ")");
  for (const auto& e : m.files)
    if (auto s = check_hash_text(e.h); !s) return s;
  for (const auto& e : m.seed)
    if (auto s = check_hash_text(e.h); !s) return s;
  if (m.launcher)
    if (auto s = check_hash_text(m.launcher->h); !s) return s;
  for (const auto& b : m.blocos)
    if (auto s = check_hash_text(b.h); !s) return s;
  // A reference that does not fit its block only costs a single download.
  for (auto& e : m.files) {
    if (!e.b) continue;
    bool keep = e.b->index < m.blocos.size();
    if (keep) {
      // The object must end within its block. With a block of 1,000 bytes and an offset of 900, a
      // size of 100 ends at 1,000 and is kept, and 101 is dropped. A sum that overflows yields no
      // value and is dropped as well.
      auto end = checked_add(e.b->offset, e.z);
      keep = end && *end <= m.blocos[e.b->index].z;
    }
    if (!keep) e.b.reset();
  }
  for (const auto& t : m.tweaks) {
    if (!is_tweak_id(t.id)) return fail(err::format, "tweak com id inválido: " + t.id);
    for (const auto& e : t.files)
      if (auto s = check_hash_text(e.h); !s) return s;
  }
  return {};
}

// The size is a power of two, so that masking a hash gives a slot, and at least one and a half
// times n: 100 texts need 150 and get 256 slots. This leaves empty slots at all times, which is
// what ends the probing loops below.
TextSet::TextSet(std::size_t n) {
  std::size_t size = 16;
  while (size < n + n / 2) size <<= 1;
  slots_.resize(size);
  mask_ = size - 1;
}

// Probes from the hashed slot onwards, wrapping at the end of the table. Nothing is ever removed,
// so the first empty slot proves the text absent. A view with a null data pointer must not be
// inserted, as its slot would still look empty.
bool TextSet::insert(std::string_view t) {
  for (std::size_t i = std::hash<std::string_view>{}(t)&mask_;; i = (i + 1) & mask_) {
    if (!slots_[i].data()) {
      slots_[i] = t;
      return true;
    }
    if (slots_[i] == t) return false;
  }
}

bool TextSet::contains(std::string_view t) const {
  for (std::size_t i = std::hash<std::string_view>{}(t)&mask_;; i = (i + 1) & mask_) {
    if (!slots_[i].data()) return false;
    if (slots_[i] == t) return true;
  }
}

Status check_distinct_paths(const std::vector<FileEntry>& files, const std::vector<FileEntry>& seed) {
  // Positions of files, then of seed after them.
  const std::size_t nf = files.size();
  auto path_at = [&](uint32_t pos) -> std::string_view { return pos < nf ? files[pos].p : seed[pos - nf].p; };
  // All paths go in before any folder is looked up, because a file "a" may come later in the lists
  // than "a/b".
  PositionSet paths(nf + seed.size(), path_at);
  for (std::size_t pos = 0; pos < nf + seed.size(); ++pos)
    if (!paths.insert(static_cast<uint32_t>(pos)))
      return fail(err::format, "caminho repetido no manifesto: " + std::string(path_at(static_cast<uint32_t>(pos))));
  // Files of one folder usually follow one another: a folder whose every
  // prefix was just looked up is not looked up again.
  std::string_view last_folder;
  for (const auto* list : {&files, &seed})
    for (const FileEntry& f : *list) {
      std::string_view p = f.p;
      auto last = p.rfind('/');
      if (last == std::string_view::npos) continue;
      std::string_view folder = p.substr(0, last);
      // After "data/x/1" has been checked, "data/x/2" has the same folder and is skipped.
      // `last_folder` views the entry's own text, which holds as the lists are not changed here.
      if (folder == last_folder) continue;
      // Each proper prefix that ends before a slash is looked up: for "a/b/c.txt" these are "a"
      // and "a/b".
      for (std::size_t slash = p.find('/'); slash != std::string_view::npos; slash = p.find('/', slash + 1))
        if (paths.contains(p.substr(0, slash)))
          return fail(err::format, "caminho usado como pasta no manifesto: " + std::string(p.substr(0, slash)));
      last_folder = folder;
    }
  return {};
}

Status check_relative_path(std::string_view rel) {
  auto refuse = [&] { return fail(err::bad_path, "caminho recusado no manifesto: " + std::string(rel)); };
  if (rel.empty() || rel.size() > 400) return refuse();
  // On Windows a backslash separates folders and a colon follows a drive letter, and a leading
  // slash would make the path absolute. Refusing them leaves '/' as the one separator the loop
  // below has to split on.
  if (rel.find_first_of("\\:") != std::string_view::npos || rel.front() == '/') return refuse();
  std::size_t start = 0;
  while (true) {
    std::size_t slash = rel.find('/', start);
    std::string_view c = rel.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Doubled and trailing slashes are caught here too: "a/" leaves an empty last component, which
    // is refused.
    if (!is_safe_component(c)) return refuse();
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The launcher's own folder never comes from the manifest.
  constexpr std::string_view kOwn = "user/launcher/";
  if (rel.size() >= kOwn.size()) {
    bool own = true;
    // Letter case is ignored, so "User/Launcher/x" is refused. The prefix includes its final
    // slash, so "user/launcher2/x" differs at that place and passes.
    for (std::size_t i = 0; own && i < kOwn.size(); ++i) {
      char c = rel[i];
      own = ((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c) == kOwn[i];
    }
    if (own) return refuse();
  }
  return {};
}

Result<std::filesystem::path> safe_join(const std::filesystem::path& root, std::string_view rel) {
  if (auto s = check_relative_path(rel); !s) return std::unexpected(s.error());
  // Every component is checked and '/'-separated: one string joins them as
  // appending them one by one would, without a path object per component.
  std::string out = root.native();
  // An empty root gets no slash, since that would turn the relative path into an absolute one. A
  // root that already ends in a slash does not get a second.
  if (!out.empty() && out.back() != '/') out += '/';
  out += rel;
  return std::filesystem::path(std::move(out));
}

}  // namespace zev::patcher
