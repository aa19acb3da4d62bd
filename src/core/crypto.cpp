/*
 * Wraps OpenSSL for digests, Ed25519 checks and point tests, and does base64 by hand to keep its
 * decoding strict. The in-memory, streaming and file digests all fill the same 32-byte Digest; the
 * file versions share digest_file, which differs only in the algorithm passed. OpenSSL objects are
 * freed by smart pointers, except the context that Sha256 owns through its constructor and
 * destructor.
 */
#include "core/crypto.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/helpers.hpp"
#include "platform/files.hpp"

namespace zev::crypto {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet. "=" gives -1 like any foreign character, so decode_base64 has to
// handle padding before it calls this.
int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// `md` must produce at most 32 bytes, the size of Digest; both algorithms used here produce
// exactly 32.
Digest digest_of(const EVP_MD* md, std::string_view bytes) {
  Digest out{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, md, nullptr);
  return out;
}

Result<Digest> digest_file(platform::Files& files, const EVP_MD* md, const std::filesystem::path& p) {
  auto opened = files.open_read(p);
  if (!opened) return std::unexpected(opened.error());
  // Takes over the descriptor, so it is closed on the error return as well.
  platform::UniqueFd fd(*opened);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), md, nullptr);
  // Large reads: hashing speed is bound by the disk, not by system calls.
  int e = platform::read_pieces(fd.get(), platform::read_buffer(), [&](std::string_view piece) {
    EVP_DigestUpdate(ctx.get(), piece.data(), piece.size());
    return 0;
  });
  // A read that fails midway yields the error, never the digest of the part read so far.
  if (e) return std::unexpected(to_io_error(e));
  Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), out.data(), &len);
  return out;
}

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
BnPtr bn() { return BnPtr(BN_new(), BN_free); }

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  // Empty text passes this test and decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      auto c = static_cast<unsigned char>(text[i + j]);
      // Padding counts only in the third and fourth places of the last group. Elsewhere "="
      // reaches sextet and is refused.
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[j] = sextet(c);
      if (v[j] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits, which are three bytes with the first on top.
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    // The bits that padding leaves unused must be zero, so every byte
    // string has exactly one encoding.
    if (pad == 1 && (v[2] & 0x3) != 0) return std::nullopt;
    // "QQ==" holds 16 and 16: the low four bits of the second are zero, and the result is the byte
    // 65. "QR==" has 17 there, leaves a bit set and is refused.
    if (pad == 2 && (v[1] & 0xf) != 0) return std::nullopt;
    out.push_back(static_cast<char>(n >> 16));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Cast to uint8_t first, since a signed char of 0x80 or more would spread its sign over the
    // upper bits.
    uint32_t n =
        (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint32_t(uint8_t(bytes[i + 2]));
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  // 0, 1 or 2 bytes are left; with 0 nothing is appended, so empty input gives empty text.
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The missing bytes count as zero, which produces the zero spare bits decode_base64 insists
    // on.
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    uint32_t n = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    out.push_back(kAlphabet[n >> 18]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

Digest sha256(std::string_view bytes) { return digest_of(EVP_sha256(), bytes); }
Digest blake2s256(std::string_view bytes) { return digest_of(EVP_blake2s256(), bytes); }
std::string sha256_hex(std::string_view bytes) { return encode_hex(kHexLower, sha256(bytes)); }
std::string blake2s256_hex(std::string_view bytes) { return encode_hex(kHexLower, blake2s256(bytes)); }

// The context is held as void* so that the header needs no OpenSSL types.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr); }
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}
// Ends the stream: the context is not set up again, so neither update nor finish may follow.
Digest Sha256::finish() {
  Digest out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len);
  return out;
}

Result<Digest> sha256_file(platform::Files& files, const std::filesystem::path& p) {
  return digest_file(files, EVP_sha256(), p);
}
Result<Digest> sha256_file(const std::filesystem::path& p) { return sha256_file(platform::real_files(), p); }
Result<Digest> blake2s256_file(const std::filesystem::path& p) {
  return digest_file(platform::real_files(), EVP_blake2s256(), p);
}

bool is_ed25519_point(std::span<const unsigned char, 32> key) {
  // -x^2 + y^2 = 1 + d x^2 y^2, so x^2 = (y^2 - 1) / (d y^2 + 1); the point
  // exists when that quotient is a square modulo p = 2^255 - 19.
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
  auto p = bn(), d = bn(), y = bn(), y2 = bn(), u = bn(), v = bn(), w = bn(), e = bn(), t = bn();
  // Builds p as 2^255 - 19.
  BN_set_bit(p.get(), 255);
  BN_sub_word(p.get(), 19);
  // d = -121665 / 121666
  BN_set_word(t.get(), 121666);
  BN_mod_inverse(d.get(), t.get(), p.get(), ctx.get());
  BN_set_word(t.get(), 121665);
  // p - 121665 stands for -121665 modulo p; multiplied by the inverse of 121666 it gives d.
  BN_sub(t.get(), p.get(), t.get());
  BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get());

  unsigned char le[32];
  for (int i = 0; i < 32; ++i) le[i] = key[i];
  le[31] &= 0x7f;  // the sign of x
  BN_lebin2bn(le, 32, y.get());
  // 255 bits can hold values from p upward, so these are reduced: p + 1 is treated as y = 1.
  BN_nnmod(y.get(), y.get(), p.get(), ctx.get());
  BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
  BN_set_word(t.get(), 1);
  // From here u is y^2 - 1, v is d y^2 + 1, and w becomes their quotient, the candidate for x^2.
  BN_mod_sub(u.get(), y2.get(), t.get(), p.get(), ctx.get());
  BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
  BN_mod_add(v.get(), v.get(), t.get(), p.get(), ctx.get());
  if (!BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get())) return false;
  BN_mod_mul(w.get(), u.get(), v.get(), p.get(), ctx.get());
  // Happens for y = 1 and y = -1, where x is 0. Zero is a square, but the power below would give 0
  // rather than 1, so it needs its own answer.
  if (BN_is_zero(w.get())) return true;
  // Euler's criterion.
  BN_copy(e.get(), p.get());
  // The exponent becomes (p - 1) / 2. Raising a nonzero w to it gives 1 for a square and p - 1 for
  // a non-square.
  BN_sub_word(e.get(), 1);
  BN_rshift1(e.get(), e.get());
  BN_mod_exp(t.get(), w.get(), e.get(), p.get(), ctx.get());
  return BN_is_one(t.get());
}

bool ed25519_verify(std::span<const unsigned char, 32> key, std::span<const unsigned char, 64> sig,
                    std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; for the same reason the message is
  // passed whole in one call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Compared with 1 because OpenSSL may also report an error as a negative number, which would
  // count as true.
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace zev::crypto
