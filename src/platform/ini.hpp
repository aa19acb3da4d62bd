// Ini files as the game client reads and writes them.
//
// Reads: a missing file, section or key gives the default; section and key
// names match regardless of ASCII letter case; the first of repeated
// sections or keys counts; names and values are trimmed of spaces and tabs;
// a value in matching single or double quotes loses them; ";" starts a
// comment line.
//
// Writes touch one line: an existing key keeps everything up to its value
// and its line end; a new key goes after the last key line of its section
// (so blank lines and comments before the next section stay where they
// are); a new section goes at the end of the file. Every other byte stays
// as it was. New lines end as the file's first line does (CR LF for a file
// that has none).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "platform/files.hpp"

namespace zev::platform::ini {

// The value of `key` in `section`, unquoted; nullopt when either is missing.
std::optional<std::string> get_string(std::string_view text, std::string_view section, std::string_view key);

// The leading number of a value: an optional sign, then decimal digits or
// a 0x, 0o or 0b prefixed number, stopping at the first other character,
// wrapping to 32 bits. "12abc" gives 12; a value with no digits gives 0.
int32_t leading_int(std::string_view value);

// A missing key, or one with an empty value, gives `def`.
int32_t get_int(std::string_view text, std::string_view section, std::string_view key, int32_t def);

// `text` with `key` in `section` set to `value`. Names and values that
// cannot stand on one line are refused.
Result<std::string> set_string(std::string_view text, std::string_view section, std::string_view key,
                               std::string_view value);

// The text of an ini file: one in UTF-16 (its byte order mark first,
// little or big endian, as the Windows profile functions read it) as UTF-8;
// any other file as the bytes it holds. None for UTF-16 that does not
// decode. Writes keep the file's own encoding and byte order mark.
std::optional<std::string> file_text(std::string_view bytes);
std::optional<std::string> read_text(Files& files, const std::filesystem::path& file);

// The same on a file. A file that cannot be read reads as empty.
std::optional<std::string> read_string(Files& files, const std::filesystem::path& file, std::string_view section,
                                       std::string_view key);
int32_t read_int(Files& files, const std::filesystem::path& file, std::string_view section, std::string_view key,
                 int32_t def);

// Creates the file (its folder must exist), the section or the key when
// missing. The file is replaced whole through a sibling, so a failed write
// leaves the old one; a file this user may not write is refused.
Status write_string(Files& files, const std::filesystem::path& file, std::string_view section, std::string_view key,
                    std::string_view value);

}  // namespace zev::platform::ini
