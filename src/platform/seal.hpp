// Sealing of secrets for this user: AES-256-GCM under 256 random bits that
// only this user can reach. The key is kept by the desktop's Secret Service
// when one answers in time, otherwise in a key file of a private folder in
// the user's configuration folder; never beside the sealed files, whose
// folder other users may share.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zev::platform {

using SealKey = std::array<unsigned char, 32>;

enum class SealFailure {
  // The key this blob needs (or a key to seal with) cannot be reached now.
  // The desktop's keyring (Secret Service) did not answer.
  KeyringUnavailable,
  // The key file is not safe to use, or cannot be read or made.
  KeyFileUnusable,
  // No random bytes for a key or a nonce.
  SealingFailed,
  // The blob does not open with the key: another key, tampered, truncated
  // or not a blob of ours.
  Refused,
};

// Every failure but Refused: the key may come back, the blob is not lost.
inline bool key_unavailable(SealFailure f) { return f != SealFailure::Refused; }

using Sealed = std::expected<std::string, SealFailure>;

class Sealer {
 public:
  virtual ~Sealer() = default;
  // `context` is bound to the blob as associated data: a blob opens only
  // with the context it was sealed with.
  virtual Sealed seal(std::string_view plain, std::string_view context) = 0;
  virtual Sealed open(std::string_view blob, std::string_view context) = 0;
};

// Which store holds a blob's key; written into the blob's header, so that a
// blob whose store cannot be reached is told apart from a foreign one.
enum class KeyStoreKind : char { SecretService = 'k', KeyFile = 'f' };

// AES-256-GCM with a fresh random 96-bit nonce: header, nonce, ciphertext,
// tag. None only when the system's random source fails.
std::optional<std::string> seal_with_key(const SealKey& key, KeyStoreKind kind, std::string_view plain,
                                         std::string_view context);
// None for any blob that does not authenticate.
std::optional<std::string> open_with_key(const SealKey& key, std::string_view blob, std::string_view context);
// The store named in a blob's header; none for a blob not of ours.
std::optional<KeyStoreKind> blob_key_store(std::string_view blob);

// A key in a private file: the folder is ours (0700, this user's), the file
// 0600 and this user's, created exclusively, both checked on every use and
// never followed through a link.
class KeyFile {
 public:
  explicit KeyFile(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path path() const { return dir_ / kName; }

  // The key; none when there is no key file; an error text when the folder
  // or the file is not safe or cannot be read.
  std::expected<std::optional<SealKey>, std::string> find() const;
  // The key, made and kept first when there is none. Two processes that
  // make one at once end with the same key.
  std::expected<SealKey, std::string> find_or_create() const;

  static constexpr std::string_view kName = "seal.key";

 private:
  std::filesystem::path dir_;
};

// The Secret Service, through libsecret, each call bounded in time.
class SecretServiceKeys {
 public:
  explicit SecretServiceKeys(std::chrono::milliseconds bound) : bound_(bound) {}
  // The key; none when the service answered without one; an error text
  // when it did not answer within the bound or refused.
  std::expected<std::optional<SealKey>, std::string> find() const;
  std::expected<void, std::string> store(const SealKey& key) const;

 private:
  std::chrono::milliseconds bound_;
};

struct SealOptions {
  // Where the key file lives.
  std::filesystem::path key_dir;
  // Whether the Secret Service is asked at all.
  bool secret_service = true;
  std::chrono::milliseconds bound{2000};
};

// The sealer of this user. Which store holds the key is decided at the
// first use and kept for the process: a key found in the Secret Service, else
// one found in the key file; with neither, a new key goes to the Secret
// Service when it answered, else to the key file.
class UserSealer final : public Sealer {
 public:
  explicit UserSealer(SealOptions options);
  Sealed seal(std::string_view plain, std::string_view context) override;
  Sealed open(std::string_view blob, std::string_view context) override;

  // The store chosen; none before the first use or when no key is reachable.
  std::optional<KeyStoreKind> chosen_store();

 private:
  struct Decision {
    bool service_answered = false;
    std::optional<KeyStoreKind> store;
    std::optional<SealKey> key;
    bool key_file_unsafe = false;
  };
  Decision& decide();                     // under m_
  std::optional<SealKey> key_file_key();  // under m_

  SealOptions options_;
  std::mutex m_;
  std::optional<Decision> decision_;
};

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else $HOME/.config (HOME from the password database when unset).
std::filesystem::path user_config_home();

// The process's sealer, its key file in <config home>/<app_folder>.
Sealer& user_sealer(std::string_view app_folder);

}  // namespace zev::platform
