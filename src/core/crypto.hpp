// Hashes, strict base64 and Ed25519 verification on OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace zev::platform {
class Files;
}

namespace zev::crypto {

using Digest = std::array<unsigned char, 32>;

// Standard alphabet, "=" padding required, no white space anywhere, unused
// trailing bits zero. Anything else gives none.
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

Digest sha256(std::string_view bytes);
Digest blake2s256(std::string_view bytes);
// Lower-case hexadecimal.
std::string sha256_hex(std::string_view bytes);
std::string blake2s256_hex(std::string_view bytes);

// Streaming SHA-256 for data that arrives in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  Digest finish();

 private:
  void* ctx_;
};

// Hashes a whole file in large reads; an "io"-family error when it cannot be
// read. Without `files`, through the process's real file services.
Result<Digest> sha256_file(platform::Files& files, const std::filesystem::path& p);
Result<Digest> sha256_file(const std::filesystem::path& p);
Result<Digest> blake2s256_file(const std::filesystem::path& p);

// Whether the 32 bytes decompress to a point of Edwards25519 (y is taken
// modulo p, as the verifier itself does; the x sign bit is not refused).
bool is_ed25519_point(std::span<const unsigned char, 32> key);

// RFC 8032 verification, cofactorless, S below the group order.
bool ed25519_verify(std::span<const unsigned char, 32> key, std::span<const unsigned char, 64> sig,
                    std::string_view message);

}  // namespace zev::crypto
