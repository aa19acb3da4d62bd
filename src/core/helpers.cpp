#include "core/helpers.hpp"

#include "core/text.hpp"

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

uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // Truncation toward zero would turn -0.5 s into 0 as wanted; anything earlier is 0 too.
  return s < 0 ? 0 : static_cast<uint64_t>(s);
}

uint64_t unix_now() { return unix_seconds(std::chrono::system_clock::now()); }

std::filesystem::path launcher_dir(const std::filesystem::path& root) { return root / "user" / "launcher"; }

std::string path_text(const std::filesystem::path& p) { return text::lossy_utf8(p.native()); }

}  // namespace zev
