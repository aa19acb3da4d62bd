// Hexadecimal text of bytes, two characters a byte.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zev {

inline constexpr std::string_view kHexLower = "0123456789abcdef";
inline constexpr std::string_view kHexUpper = "0123456789ABCDEF";

std::string encode_hex(std::string_view alphabet, std::span<const unsigned char> bytes);
std::string encode_hex(std::string_view alphabet, std::string_view bytes);

}  // namespace zev
