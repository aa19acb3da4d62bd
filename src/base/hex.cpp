#include "base/hex.hpp"

namespace zev {

std::string encode_hex(std::string_view alphabet, std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(alphabet[b >> 4]);
    out.push_back(alphabet[b & 0x0F]);
  }
  return out;
}

std::string encode_hex(std::string_view alphabet, std::string_view bytes) {
  return encode_hex(alphabet, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

}  // namespace zev
