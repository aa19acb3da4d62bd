/*
 * Looks up and edits ini entries by byte offset, so an edit can splice one line and copy the rest
 * unchanged. Reads and writes take the same path: the file's bytes are decoded, the text is cut
 * into lines, and the first matching section and key are located. A read then parses the found
 * line again for its value, while a write builds new text around it, encodes it as the file was
 * and replaces the file whole. The line and name views point into the caller's text, which must
 * outlive them.
 */
#include "platform/ini.hpp"

#include <algorithm>
#include <vector>

#include "base/text.hpp"

namespace zev::platform::ini {

namespace {

// Offsets into the whole text. "a=1" with CR LF at offset 0 gives begin 0, end 3, next 5. `end`
// equals `next` only on a last line without a line end.
struct Line {
  std::size_t begin;  // first byte of the content
  std::size_t end;    // one past the content, before the line end
  std::size_t next;   // one past the line end
};

enum class LineKind { Other, Section, Key };

struct Parsed {
  LineKind kind = LineKind::Other;
  std::string_view name;     // section or key name, trimmed
  std::string_view value;    // key value, trimmed
  std::size_t value_at = 0;  // offset of the value within the line (keys with "=")
  bool has_equals = false;
};

// Empty text gives no lines, and a final line end does not add an empty line after it. Only LF
// splits; a CR not followed by LF stays in the content.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t nl = text.find('\n', i);
    if (nl == std::string_view::npos) {
      lines.push_back({i, text.size(), text.size()});
      break;
    }
    std::size_t end = (nl > i && text[nl - 1] == '\r') ? nl - 1 : nl;
    lines.push_back({i, end, nl + 1});
    i = nl + 1;
  }
  return lines;
}

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank_char(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank_char(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII only and independent of the locale, so bytes of accented letters must match exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// For "  Key = 5 " the name is "Key", the value "5" and `value_at` 8, the offset of the "5" in the
// untrimmed content. Text after the "]" of a header is ignored.
Parsed parse_line(std::string_view content) {
  Parsed p;
  std::string_view t = trim(content);
  if (t.empty() || t.front() == ';') return p;
  if (t.front() == '[') {
    std::size_t close = t.find(']');
    if (close == std::string_view::npos) return p;  // not a header, never a key
    p.kind = LineKind::Section;
    p.name = trim(t.substr(1, close - 1));
    return p;
  }
  p.kind = LineKind::Key;
  // The first "=" splits the line, so "a=b=c" is key "a" with value "b=c".
  std::size_t eq = content.find('=');
  if (eq == std::string_view::npos) {
    p.name = t;
    return p;
  }
  p.has_equals = true;
  p.name = trim(content.substr(0, eq));
  std::size_t v = eq + 1;
  while (v < content.size() && is_blank_char(content[v])) ++v;
  p.value_at = v;
  p.value = trim(content.substr(v));
  return p;
}

// A UTF-8 byte order mark is not part of the first line's content.
std::size_t bom_length(std::string_view text) { return text.starts_with("\xEF\xBB\xBF") ? 3 : 0; }

std::string_view content_of(std::string_view text, const Line& l, bool first) {
  std::size_t b = l.begin + (first ? std::min(bom_length(text), l.end - l.begin) : 0);
  return text.substr(b, l.end - b);
}

// Indexes into the vector given by split_lines. `key` is set only when `section` is, and
// `last_key_or_header` has a meaning only then.
struct Location {
  std::optional<std::size_t> section;  // index of the header line
  std::optional<std::size_t> key;      // index of the key line
  std::size_t last_key_or_header = 0;  // where a new key goes after
};

Location locate(std::string_view text, const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  Location loc;
  bool inside = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Parsed p = parse_line(content_of(text, lines[i], i == 0));
    if (p.kind == LineKind::Section) {
      // Any header ends it, even one repeating the same name, so keys in a later copy of the
      // section are not found.
      if (inside) break;  // the first matching section ends here
      if (same_name(p.name, section)) {
        inside = true;
        loc.section = i;
        loc.last_key_or_header = i;
      }
      continue;
    }
    if (!inside || p.kind != LineKind::Key) continue;
    // Moved before the names are compared, so that when the key is missing it ends on the
    // section's last key line. Blank and comment lines do not move it.
    loc.last_key_or_header = i;
    if (same_name(p.name, key)) {
      loc.key = i;
      break;
    }
  }
  return loc;
}

// Takes off one pair only. The size check keeps a lone quote, which is both front and back, from
// counting as a pair.
std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

std::string_view line_end_style(std::string_view text) {
  std::size_t nl = text.find('\n');
  if (nl == std::string_view::npos) return "\r\n";
  return (nl > 0 && text[nl - 1] == '\r') ? "\r\n" : "\n";
}

bool fits_one_line(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

constexpr std::string_view kBomLe = "\xFF\xFE";
constexpr std::string_view kBomBe = "\xFE\xFF";

// A file in UTF-16 is edited as UTF-8 and written back in UTF-16 with its
// own byte order mark; every other file is edited as the bytes it holds.
enum class Encoding { Bytes, Utf16Le, Utf16Be };

struct FileText {
  Encoding encoding = Encoding::Bytes;
  std::string text;
};

// Reads bytes `i` and `i + 1`, so the caller makes sure both exist. The casts to unsigned char
// keep a byte such as 0xFF from being sign-extended into the other half.
unsigned unit_at(std::string_view b, std::size_t i, bool little) {
  auto lo = static_cast<unsigned char>(b[little ? i : i + 1]);
  auto hi = static_cast<unsigned char>(b[little ? i + 1 : i]);
  return static_cast<unsigned>(hi) << 8 | lo;
}

// None for UTF-16 that does not decode (an odd byte, a lone surrogate):
// such a file is neither read nor rewritten.
std::optional<FileText> decode(std::string_view bytes) {
  FileText f;
  bool little = bytes.starts_with(kBomLe);
  if (!little && !bytes.starts_with(kBomBe)) {
    f.text = std::string(bytes);
    return f;
  }
  f.encoding = little ? Encoding::Utf16Le : Encoding::Utf16Be;
  if (bytes.size() % 2 != 0) return std::nullopt;
  // Starts past the two-byte mark. The even size checked above guarantees a full unit at each
  // step.
  for (std::size_t i = 2; i < bytes.size(); i += 2) {
    char32_t c = unit_at(bytes, i, little);
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return std::nullopt;
      unsigned low = unit_at(bytes, i + 2, little);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The low unit is skipped here
      // on top of the loop's own step.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    text::append_utf8(f.text, c);
  }
  return f;
}

// The reverse of decode. Text that is not valid UTF-8 gives none for a UTF-16 file, while a file
// of plain bytes takes it unchecked.
std::optional<std::string> encode(const FileText& f) {
  if (f.encoding == Encoding::Bytes) return f.text;
  const bool little = f.encoding == Encoding::Utf16Le;
  std::string out(little ? kBomLe : kBomBe);
  auto put = [&](unsigned u) {
    char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out.push_back(little ? lo : hi);
    out.push_back(little ? hi : lo);
  };
  std::size_t i = 0;
  while (i < f.text.size()) {
    char32_t c = 0;
    // This call must advance `i`; nothing else in the loop does.
    if (!text::decode_utf8(f.text, i, c)) return std::nullopt;
    if (c >= 0x10000) {
      c -= 0x10000;
      // 0x1F600 less 0x10000 is 0xF600: its upper bits 0x3D give D83D, its low ten bits 0x200 give
      // DE00.
      put(0xD800 + static_cast<unsigned>(c >> 10));
      put(0xDC00 + static_cast<unsigned>(c & 0x3FF));
    } else {
      put(static_cast<unsigned>(c));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> file_text(std::string_view bytes) {
  auto f = decode(bytes);
  if (!f) return std::nullopt;
  return std::move(f->text);
}

std::optional<std::string> read_text(Files& files, const std::filesystem::path& file) {
  auto bytes = files.read(file);
  if (!bytes) return std::nullopt;
  return file_text(*bytes);
}

// A key line without "=" is found and gives an empty string, not nullopt.
std::optional<std::string> get_string(std::string_view text, std::string_view section, std::string_view key) {
  auto lines = split_lines(text);
  Location loc = locate(text, lines, section, key);
  if (!loc.key) return std::nullopt;
  Parsed p = parse_line(content_of(text, lines[*loc.key], *loc.key == 0));
  return std::string(unquote(p.value));
}

// "0x1F" gives 31, "-0b11" gives -3, and "08" stays decimal and gives 8. A prefix with no digit
// after it gives 0.
int32_t leading_int(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size() && is_blank_char(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  unsigned base = 10;
  if (i + 1 < value.size() && value[i] == '0') {
    switch (value[i + 1]) {
      case 'x':
      case 'X':
        base = 16;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      case 'b':
      case 'B':
        base = 2;
        break;
      default:
        break;
    }
    if (base != 10) i += 2;
  }
  uint32_t n = 0;
  for (; i < value.size(); ++i) {
    char c = value[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (lower(c) >= 'a' && lower(c) <= 'f')
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    else
      break;
    // Letters up to "f" pass the test above in every base, so this is what stops "12abc" at the
    // "a" and "0b12" at the "2".
    if (d >= base) break;
    n = n * base + d;  // wraps as the game's own reader does
  }
  // Negating while unsigned avoids signed overflow: "-2147483648" comes out exact, and
  // "4294967295" wraps to -1.
  if (negative) n = 0u - n;
  return static_cast<int32_t>(n);
}

// A quoted empty value also gives `def`, as the quotes are gone by then; a non-empty value without
// digits gives 0.
int32_t get_int(std::string_view text, std::string_view section, std::string_view key, int32_t def) {
  auto v = get_string(text, section, key);
  if (!v || v->empty()) return def;
  return leading_int(*v);
}

Result<std::string> set_string(std::string_view text, std::string_view section, std::string_view key,
                               std::string_view value) {
  // An "=" in the key or a "]" in the section would be read back as a shorter name, and outer
  // blanks would be trimmed away. The entry would then never match again, and each write would add
  // another.
  if (!fits_one_line(section) || !fits_one_line(key) || !fits_one_line(value) || key.empty() ||
      key.find('=') != std::string_view::npos || section.find(']') != std::string_view::npos || trim(key) != key ||
      trim(section) != section)
    return std::unexpected(io_error_text("invalid ini entry " + std::string(section) + "." + std::string(key)));

  auto lines = split_lines(text);
  Location loc = locate(text, lines, section, key);
  const std::string_view eol = line_end_style(text);
  std::string out;
  out.reserve(text.size() + section.size() + key.size() + value.size() + 8);

  if (loc.key) {
    const Line& l = lines[*loc.key];
    std::string_view content = content_of(text, l, *loc.key == 0);
    Parsed p = parse_line(content);
    // Lies after a UTF-8 byte order mark on the first line, so the mark is copied with the text
    // before the key.
    std::size_t content_at = static_cast<std::size_t>(content.data() - text.data());
    out.append(text.substr(0, content_at));
    if (p.has_equals) {
      // Setting "Key = 5 " to 7 gives "Key = 7": the blanks around "=" stay, while the old value
      // goes with its quotes and trailing blanks.
      out.append(content.substr(0, p.value_at));
    } else {
      // "key" alone becomes "key=value"; trailing blanks go.
      std::string_view t = trim(content);
      out.append(content.substr(0, static_cast<std::size_t>(t.data() - content.data()) + t.size()));
      out.push_back('=');
    }
    out.append(value);
    out.append(text.substr(l.end));
    return out;
  }

  std::string entry = std::string(key) + "=" + std::string(value) + std::string(eol);
  if (loc.section) {
    const Line& after = lines[loc.last_key_or_header];
    out.append(text.substr(0, after.next));
    // Without this the new entry would be glued to the end of that line.
    if (after.next == after.end) out.append(eol);  // it was the last line, unterminated
    out.append(entry);
    out.append(text.substr(after.next));
    return out;
  }

  // No matching header exists, so the section is added with its first key. Empty text gets no line
  // end in front of the header.
  out.append(text);
  if (!text.empty() && text.back() != '\n') out.append(eol);
  out.append("[").append(section).append("]").append(eol);
  out.append(entry);
  return out;
}

std::optional<std::string> read_string(Files& files, const std::filesystem::path& file, std::string_view section,
                                       std::string_view key) {
  auto text = read_text(files, file);
  if (!text) return std::nullopt;
  return get_string(*text, section, key);
}

int32_t read_int(Files& files, const std::filesystem::path& file, std::string_view section, std::string_view key,
                 int32_t def) {
  auto text = read_text(files, file);
  if (!text) return def;
  return get_int(*text, section, key, def);
}

Status write_string(Files& files, const std::filesystem::path& file, std::string_view section, std::string_view key,
                    std::string_view value) {
  // For a missing file this stays empty text in plain bytes, so the new file holds just the header
  // and the entry.
  FileText old;
  if (files.exists(file)) {
    if (auto s = refuse_unwritable(file); !s) return s;
    auto bytes = files.read(file);
    if (!bytes) return std::unexpected(bytes.error());
    auto decoded = decode(*bytes);
    if (!decoded) return std::unexpected(io_error_text(text::lossy_utf8(file.native()) + " não é UTF-16 válido"));
    old = std::move(*decoded);
  }
  auto updated = set_string(old.text, section, key, value);
  if (!updated) return std::unexpected(updated.error());
  // Only the text is replaced; `old.encoding` still holds what decode found, and encode writes the
  // file back in it.
  old.text = std::move(*updated);
  auto bytes = encode(old);
  if (!bytes)
    return std::unexpected(io_error_text("invalid ini entry " + std::string(section) + "." + std::string(key)));
  return files.write_atomic(file, *bytes);
}

}  // namespace zev::platform::ini
