// Text helpers: Unicode white space, character counts and lossy UTF-8.
// Every module trims, tests for blanks and cuts texts through these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zev::text {

// The Unicode White_Space property.
bool is_white_space(char32_t c);

bool is_valid_utf8(std::string_view s);

// Decodes one code point at s[i] and advances; false when the bytes there
// are not valid UTF-8 (one maximal invalid subpart is skipped).
bool decode_utf8(std::string_view s, std::size_t& i, char32_t& out);

// Decodes the code point at s[i]; invalid bytes give U+FFFD and advance one
// maximal invalid subpart, as a lossy conversion does.
char32_t next_code_point(std::string_view s, std::size_t& i);

void append_utf8(std::string& out, char32_t c);

// Invalid sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Lossy UTF-8 that keeps TAB, LF and characters from U+0020 up but
// U+007F..U+009F: the text of a file a game client wrote, fit to send.
std::string printable_text(std::string_view bytes);

std::string latin1_to_utf8(std::string_view bytes);

// Trims Unicode white space from both ends (valid UTF-8 expected).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Empty, or only Unicode white space.
bool is_blank(std::string_view s);

// Number of code points.
std::size_t char_count(std::string_view s);

// The first `n` code points.
std::string_view first_chars(std::string_view s, std::size_t n);
// The last `n` code points.
std::string_view last_chars(std::string_view s, std::size_t n);

std::string to_ascii_lower(std::string_view s);

}  // namespace zev::text
