/*
 * Checks base64, the SHA-256 and BLAKE2s hashes, and Ed25519 against known answers and against
 * input that must be refused. Hashes are computed over a buffer, a file and a running state, and
 * the three ways have to agree. The Ed25519 tests turn hex text into fixed arrays through two
 * local helpers, then alter a valid signature to see it rejected.
 */
#include "core/crypto.hpp"

#include <gtest/gtest.h>

#include "core/helpers.hpp"
#include "support/signing.hpp"
#include "support/temp_dir.hpp"

namespace zev {
namespace {

// Reads two digits at a time, so "d7" becomes the byte 215; an odd last digit is dropped. Testing
// i + 1 < size keeps an empty string from wrapping, as size - 1 would.
std::string unhex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// Copies up to N bytes; shorter input is filled up with zeros and longer input is cut, without an
// error in either case.
template <std::size_t N>
std::array<unsigned char, N> bytes_of(std::string_view s) {
  std::array<unsigned char, N> a{};
  for (std::size_t i = 0; i < N && i < s.size(); ++i) a[i] = static_cast<unsigned char>(s[i]);
  return a;
}

TEST(Base64, StrictDecoding) {
  // The refusals for unused bits come from the last character. In "Zg==" the g is 100000, whose
  // low four bits are zero; in "Zh==" the h is 100001, so a set bit would be lost in decoding.
  // Likewise "Zm9=" ends in 111101, where the low two bits must be zero.
  struct Case {
    const char* text;
    const char* expect;  // nullptr: refused
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"+/+/", "\xfb\xff\xbf"},
      {"Zg", nullptr},  // padding required
      {"Zg=", nullptr},
      {"Zh==", nullptr},  // unused bits set
      {"Zm9=", nullptr},
      {"Zm 9v", nullptr},  // inner white space
      {"Zm9v\n", nullptr},
      {" Zm9v", nullptr},
      {"Zg=a", nullptr},  // data after padding
      {"Z===", nullptr},
      {"=Zg=", nullptr},
      {"Zg==Zg==", nullptr},  // padding before the end
      {"Zm9v====", nullptr},
      {"-_-_", nullptr},  // URL alphabet
      {"Zm9\xc3\xa9", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = crypto::decode_base64(c.text);
    if (c.expect) {
      // Fatal, because reading the value of a refused result is undefined.
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, c.expect);
    } else {
      EXPECT_FALSE(r) << *r;
    }
  }
}

TEST(Base64, RoundTripsEveryTailLength) {
  std::string bytes;
  // The buffer holds n bytes at step n, so lengths 0 to 69 go through all three remainders of
  // division by 3, and with them no, one and two "=" signs.
  for (int n = 0; n < 70; ++n) {
    auto text = crypto::encode_base64(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    auto back = crypto::decode_base64(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, bytes);
    bytes.push_back(static_cast<char>(n * 37 + 200));
  }
}

TEST(Hashes, KnownValuesOverBuffersAndFiles) {
  EXPECT_EQ(crypto::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(crypto::blake2s256_hex("abc"), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
  EXPECT_EQ(crypto::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // Larger than one read, not a multiple of it.
  std::string big(3 * 1024 * 1024 + 7, '\0');
  // The shifted term changes from one 4096-byte block to the next. Without it the data would
  // repeat every 256 bytes, and a neighbouring block read twice or out of place could leave the
  // hash unchanged.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 12));
  test::TempDir dir;
  test::write_file(dir.path() / "big.bin", big);
  auto s = crypto::sha256_file(dir.path() / "big.bin");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, crypto::sha256(big));
  auto b = crypto::blake2s256_file(dir.path() / "big.bin");
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, crypto::blake2s256(big));

  // The first piece ends inside a 64-byte SHA-256 block (1000 = 15 * 64 + 40), so the rest has to
  // be carried over into the second update.
  crypto::Sha256 running;
  running.update(std::string_view(big).substr(0, 1000));
  running.update(std::string_view(big).substr(1000));
  EXPECT_EQ(running.finish(), crypto::sha256(big));

  auto missing = crypto::sha256_file(dir.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "io");
}

// Keys are little-endian: "03" followed by 62 zeros is y = 3 with the sign bit clear.
TEST(Ed25519, PointCheck) {
  // y = 2 has no x on the curve; y = 3 has one (also checked by hand).
  EXPECT_FALSE(crypto::is_ed25519_point(bytes_of<32>(unhex("02" + std::string(62, '0')))));
  EXPECT_TRUE(crypto::is_ed25519_point(bytes_of<32>(unhex("03" + std::string(62, '0')))));
  // The identity (y = 1) and y = 0 are points, of small order.
  EXPECT_TRUE(crypto::is_ed25519_point(bytes_of<32>(unhex("01" + std::string(62, '0')))));
  EXPECT_TRUE(crypto::is_ed25519_point(bytes_of<32>(std::string(32, '\0'))));
  for (int i = 0; i < 20; ++i) {
    auto k = test::KeyPair::generate();
    EXPECT_TRUE(crypto::is_ed25519_point(bytes_of<32>(k.public_raw())));
  }
}

TEST(Ed25519, RfcVectorAndRefusals) {
  // RFC 8032, test 1 (empty message).
  auto key = bytes_of<32>(unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
  auto sig =
      bytes_of<64>(unhex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b"
                         "46bd25bf5f0595bbe24655141438e7a100b"));
  EXPECT_TRUE(crypto::ed25519_verify(key, sig, ""));
  EXPECT_FALSE(crypto::ed25519_verify(key, sig, "x"));
  // Flips one bit in the first half of the signature; the scalar S, in the last 32 bytes, stays
  // valid.
  auto flipped = sig;
  flipped[0] ^= 1;
  EXPECT_FALSE(crypto::ed25519_verify(key, flipped, ""));
  // S = S + L encodes the same scalar non-canonically: refused.
  auto big_s = sig;
  // The order of the Ed25519 base point, lowest byte first.
  static const unsigned char L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                      0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                      0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  // Adds L to S byte by byte with a carry. The first step is 0x5f + 0xed = 0x14c: 0x4c is stored
  // and 1 carried. The top byte becomes 0x0b + 0x10 = 0x1b, so the sum still fits in 32 bytes.
  for (int i = 0; i < 32; ++i) {
    unsigned v = big_s[32 + i] + L[i] + carry;
    big_s[32 + i] = static_cast<unsigned char>(v);
    carry = v >> 8;
  }
  EXPECT_FALSE(crypto::ed25519_verify(key, big_s, ""));
}

}  // namespace
}  // namespace zev
