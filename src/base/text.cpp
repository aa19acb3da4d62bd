/*
 * Decodes, encodes, trims, counts and cuts UTF-8 text by code point rather than by byte. The
 * walking functions rest on decode_utf8, which moves a shared byte index past what it consumed
 * even on failure, so their loops end on malformed input too. Most go through next_code_point,
 * where a malformed sequence counts as one U+FFFD. The trimming and cutting functions return views
 * into the caller's bytes, so those must outlive the result.
 */
#include "base/text.hpp"

namespace zev::text {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Needs i < s.size(), as the first byte is read unchecked. On failure `out` is left unset.
bool decode_utf8(std::string_view s, std::size_t& i, char32_t& out) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    out = b0;
    return true;
  }
  std::size_t need;
  char32_t cp;
  // Bounds for the second byte only; later bytes get the full range back. The narrowed cases
  // refuse overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return false;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) {
      i = j;
      return false;
    }
    auto b = static_cast<unsigned char>(s[j]);
    if (b < lo || b > hi) {
      // The offending byte is not consumed, as it may start a character: C3 41 gives one failure,
      // then 'A'.
      i = j;
      return false;
    }
    lo = 0x80;
    hi = 0xBF;
    // Each byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  i = j;
  out = cp;
  return true;
}

char32_t next_code_point(std::string_view s, std::size_t& i) {
  char32_t c;
  return decode_utf8(s, i, c) ? c : 0xFFFD;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  char32_t c;
  while (i < s.size())
    if (!decode_utf8(s, i, c)) return false;
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t start = i;
    char32_t c;
    if (decode_utf8(bytes, i, c))
      out.append(bytes.data() + start, i - start);
    else
      out.append("\xEF\xBF\xBD");
  }
  return out;
}

std::string printable_text(std::string_view bytes) {
  std::string decoded = lossy_utf8(bytes);
  std::string kept;
  kept.reserve(decoded.size());
  std::size_t i = 0;
  while (i < decoded.size()) {
    std::size_t start = i;
    char32_t c = next_code_point(decoded, i);
    // Tab and newline stay; other C0 controls, carriage return included, DEL and U+0080 to U+009F
    // go.
    if (c == '\t' || c == '\n' || (c >= 0x20 && !(c >= 0x7F && c <= 0x9F))) kept.append(decoded, start, i - start);
  }
  return kept;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Without the unsigned cast, a signed char of 0x80 or more would become a huge code point.
  for (char ch : bytes) append_utf8(out, static_cast<unsigned char>(ch));
  return out;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    if (!is_white_space(next_code_point(s, next))) break;
    i = next;
  }
  return s.substr(i);
}

// An all-blank string leaves `end` at 0 and gives an empty view.
std::string_view trim_end(std::string_view s) {
  // Walk forward remembering where the last non-blank character ended.
  std::size_t i = 0, end = 0;
  while (i < s.size()) {
    char32_t c = next_code_point(s, i);
    if (!is_white_space(c)) end = i;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim_start(s).empty(); }

std::size_t char_count(std::string_view s) {
  std::size_t n = 0, i = 0;
  while (i < s.size()) {
    next_code_point(s, i);
    ++n;
  }
  return n;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next_code_point(s, i);
  return s.substr(0, i);
}

std::string_view last_chars(std::string_view s, std::size_t n) {
  std::size_t total = char_count(s);
  // Also keeps total - n below from wrapping.
  if (total <= n) return s;
  std::size_t i = 0;
  for (std::size_t k = 0; k < total - n; ++k) next_code_point(s, i);
  return s.substr(i);
}

// Bytes of multi-byte characters are all 0x80 or above, so they pass unchanged.
std::string to_ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace zev::text
