/*
 * Makes, loads and stores Ed25519 keys with OpenSSL and signs messages with them. A key comes in
 * through generate or load, passes through own, which rejects null and ties it to a reference
 * count, and is read back through pkey by the operations that use it.
 */
#include "support/signing.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <stdexcept>

#include "core/crypto.hpp"

namespace zev::test {

namespace {
EVP_PKEY* pkey(const std::shared_ptr<void>& k) { return static_cast<EVP_PKEY*>(k.get()); }
// Takes over the caller's reference: the deleter restores the type that shared_ptr<void> erased
// and frees the key when the last KeyPair copy sharing it is gone.
std::shared_ptr<void> own(EVP_PKEY* k) {
  if (!k) throw std::runtime_error("no Ed25519 key");
  return std::shared_ptr<void>(k, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
}
}  // namespace

KeyPair KeyPair::generate() {
  EVP_PKEY* k = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  // k stays null when a step fails, so own turns the failure into an exception, after the context
  // is freed.
  if (ctx && EVP_PKEY_keygen_init(ctx) == 1) EVP_PKEY_keygen(ctx, &k);
  EVP_PKEY_CTX_free(ctx);
  return KeyPair(own(k));
}

KeyPair KeyPair::load(const std::filesystem::path& pem) {
  FILE* f = std::fopen(pem.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot open " + pem.string());
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!k || EVP_PKEY_id(k) != EVP_PKEY_ED25519) throw std::runtime_error("not an Ed25519 key: " + pem.string());
  return KeyPair(own(k));
}

void KeyPair::save(const std::filesystem::path& pem) const {
  FILE* f = std::fopen(pem.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + pem.string());
  bool ok = PEM_write_PrivateKey(f, pkey(key_), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose flushes buffered bytes, so its result counts too; it stands left of && to run even
  // after a failed write.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write " + pem.string());
}

std::string KeyPair::public_raw() const {
  std::string out(32, '\0');
  std::size_t len = out.size();
  EVP_PKEY_get_raw_public_key(pkey(key_), reinterpret_cast<unsigned char*>(out.data()), &len);
  return out;
}

std::string KeyPair::public_base64() const { return crypto::encode_base64(public_raw()); }

std::string KeyPair::sign(std::string_view message) const {
  std::string sig(64, '\0');
  std::size_t len = sig.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 does its own hashing, so the digest stays null and the whole message goes in one call.
  bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey(key_)) == 1 &&
            EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok || len != 64) throw std::runtime_error("signing failed");
  return sig;
}

std::filesystem::path build_test_key_path() {
#ifdef ZEV_TEST_KEY_PATH
  return ZEV_TEST_KEY_PATH;
#else
  return {};
#endif
}

const KeyPair& build_test_key() {
  // Loaded on the first call and shared after that; if load throws, the next call tries again.
  static const KeyPair key = KeyPair::load(build_test_key_path());
  return key;
}

}  // namespace zev::test
