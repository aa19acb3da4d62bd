// Ed25519 key pairs made at test time; no private key is ever committed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zev::test {

class KeyPair {
 public:
  static KeyPair generate();
  // A PKCS#8 PEM private key, as `openssl genpkey -algorithm ed25519` writes.
  static KeyPair load(const std::filesystem::path& pem);
  void save(const std::filesystem::path& pem) const;

  std::string public_raw() const;  // 32 bytes
  std::string public_base64() const;
  std::string sign(std::string_view message) const;  // 64 bytes

 private:
  explicit KeyPair(std::shared_ptr<void> key) : key_(std::move(key)) {}
  std::shared_ptr<void> key_;
};

// The key pair the build generated beside the test launcher config; its
// public half is that config's `publicKey`.
const KeyPair& build_test_key();
std::filesystem::path build_test_key_path();

}  // namespace zev::test
