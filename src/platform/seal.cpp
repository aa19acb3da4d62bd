/*
 * Encrypts strings with AES-256-GCM under a key of this user, kept in the Secret Service or in a
 * file closed to others. The sealer looks for a key at first use and remembers what it found; its
 * mutex covers that memory and is held through each public call. Sealing makes a key when there is
 * none, opening never does. Each blob names its key store in its header, and open() goes by that
 * name, not by the store now used for sealing.
 */
#include "platform/seal.hpp"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "base/errors.hpp"
#include "base/hex.hpp"
#include "platform/random.hpp"

namespace zev::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMagic = "zvs";
// The three bytes of kMagic and one for the key store, as header_of() builds them.
constexpr std::size_t kHeaderSize = 4;
// GCM's default nonce length in OpenSSL, so no call to set the length is needed.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

std::string header_of(KeyStoreKind kind) { return std::string(kMagic) + static_cast<char>(kind); }

// This text is authenticated but not encrypted: a blob with a changed store byte, or opened with
// another context, fails the tag check. The header's fixed length keeps the border between the two
// parts unambiguous.
std::string associated_data(std::string_view header, std::string_view context) {
  std::string aad(header);
  aad.append(context);
  return aad;
}

// Users must test p, which is null when the allocation failed; freeing null does nothing.
struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// ---------------------------------------------------------------- blobs

std::optional<std::string> seal_with_key(const SealKey& key, KeyStoreKind kind, std::string_view plain,
                                         std::string_view context) {
  const std::string header = header_of(kind);
  unsigned char nonce[kNonceSize];
  // A fresh nonce for each blob: GCM loses its protection when one repeats under the same key.
  if (!random_bytes(nonce)) return std::nullopt;
  const std::string aad = associated_data(header, context);

  std::string out = header;
  out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
  const std::size_t body = out.size();
  // The blob is header, nonce, ciphertext, tag. GCM keeps the length of the text, so 10 bytes of
  // plain text make 4 + 12 + 10 + 16 = 42.
  out.resize(body + plain.size() + kTagSize);
  auto* dst = reinterpret_cast<unsigned char*>(out.data()) + body;

  CipherCtx c;
  int n = 0, fin = 0;
  // The order is fixed: the update without an output buffer feeds the associated data and must
  // precede the text, and the tag exists only after the final call.
  if (!c.p || EVP_EncryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(c.p, nullptr, &n, bytes(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(c.p, dst, &n, bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.p, dst + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_GET_TAG, kTagSize, dst + plain.size()) != 1)
    return std::nullopt;
  return out;
}

std::optional<KeyStoreKind> blob_key_store(std::string_view blob) {
  // The shortest blob, with an empty text, has 32 bytes. open_with_key() relies on this test for
  // its cuts. The store byte is only a claim until the tag has been checked.
  if (blob.size() < kHeaderSize + kNonceSize + kTagSize || !blob.starts_with(kMagic)) return std::nullopt;
  char k = blob[kMagic.size()];
  if (k == static_cast<char>(KeyStoreKind::SecretService)) return KeyStoreKind::SecretService;
  if (k == static_cast<char>(KeyStoreKind::KeyFile)) return KeyStoreKind::KeyFile;
  return std::nullopt;
}

std::optional<std::string> open_with_key(const SealKey& key, std::string_view blob, std::string_view context) {
  if (!blob_key_store(blob)) return std::nullopt;
  const std::string aad = associated_data(blob.substr(0, kHeaderSize), context);
  std::string_view nonce = blob.substr(kHeaderSize, kNonceSize);
  std::string_view sealed = blob.substr(kHeaderSize + kNonceSize);
  std::string_view cipher = sealed.substr(0, sealed.size() - kTagSize);
  // A copy, because the control call takes a pointer to non-const data.
  std::string tag(sealed.substr(cipher.size()));

  std::string out(cipher.size(), '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  CipherCtx c;
  int n = 0, fin = 0;
  // The final call compares the tag. Until it succeeds, out holds text that nothing has vouched
  // for.
  bool ok = c.p && EVP_DecryptInit_ex(c.p, EVP_aes_256_gcm(), nullptr, key.data(), bytes(nonce)) == 1 &&
            EVP_DecryptUpdate(c.p, nullptr, &n, bytes(aad), static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(c.p, dst, &n, bytes(cipher), static_cast<int>(cipher.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.p, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(c.p, dst + n, &fin) == 1;
  if (!ok) {
    // Text that failed the check is wiped, not handed out.
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

// ---------------------------------------------------------------- key file

namespace {

std::string sys_text(std::string_view what, const fs::path& p, int e) {
  return std::string(what) + " " + p.string() + ": " + os_error_text(e);
}

// Closes its descriptor on each way out of a scope. It must not be copied, or both copies would
// close the same number.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A folder or file only this user can reach: owned by us, no bits for
// group or others.
std::optional<std::string> unsafe(const struct stat& st, const fs::path& p, bool folder) {
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return p.string() + (folder ? " não é uma pasta" : " não é um arquivo comum");
  if (st.st_uid != ::geteuid()) return p.string() + " pertence a outro usuário";
  // Modes 0600 and 0400 pass; 0640 is refused, since 0640 & 077 leaves 040.
  if ((st.st_mode & 077) != 0) return p.string() + " está aberto a outros usuários";
  return std::nullopt;
}

// Opens the key folder itself (never through a link) and checks it.
std::expected<int, int> open_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return fd;
}

// Missing parents are made private too, as the configuration folder should be.
int make_dirs(const fs::path& dir) {
  fs::path acc;
  // Goes down one component at a time: for /a/b it makes "/", "/a", "/a/b", where those that exist
  // answer EEXIST. Whether the last one is a private folder is left to checked_dir().
  for (const auto& part : dir) {
    acc /= part;
    if (::mkdir(acc.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

// Three outcomes: a key, an empty optional when the file does not exist, or an error text. The
// file is opened relative to dfd, so it comes from the folder that was checked even if the path
// now names another; dir serves the messages only.
std::expected<std::optional<SealKey>, std::string> read_key_at(int dfd, const fs::path& dir) {
  const fs::path p = dir / KeyFile::kName;
  Fd f{::openat(dfd, std::string(KeyFile::kName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
  if (f.fd < 0) {
    if (errno == ENOENT) return std::optional<SealKey>();
    return std::unexpected(sys_text("chave", p, errno));
  }
  struct stat st {};
  // Asked of the open descriptor, so the checks hold for the very file that is read.
  if (::fstat(f.fd, &st) != 0) return std::unexpected(sys_text("chave", p, errno));
  if (auto why = unsafe(st, p, false)) return std::unexpected(*why);
  if (st.st_size != static_cast<off_t>(sizeof(SealKey))) return std::unexpected(p.string() + " com tamanho errado");
  SealKey key{};
  std::size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(f.fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(sys_text("chave", p, errno));
    // The file shrank after its size was taken.
    if (n == 0) return std::unexpected(p.string() + " com tamanho errado");
    got += static_cast<std::size_t>(n);
  }
  return std::optional<SealKey>(key);
}

// On success the caller owns the open descriptor; on failure it has been closed here.
std::expected<int, std::string> checked_dir(const fs::path& dir) {
  auto d = open_dir(dir);
  if (!d) return std::unexpected(sys_text("pasta da chave", dir, d.error()));
  struct stat st {};
  if (::fstat(*d, &st) != 0) {
    int e = errno;
    ::close(*d);
    return std::unexpected(sys_text("pasta da chave", dir, e));
  }
  if (auto why = unsafe(st, dir, true)) {
    ::close(*d);
    return std::unexpected(*why);
  }
  return *d;
}

}  // namespace

std::expected<std::optional<SealKey>, std::string> KeyFile::find() const {
  // This first open only tells a missing folder, which means no key yet, from a real failure;
  // checked_dir() answers with text, where the two look alike.
  auto d = open_dir(dir_);
  if (!d) {
    if (d.error() == ENOENT) return std::optional<SealKey>();
    return std::unexpected(sys_text("pasta da chave", dir_, d.error()));
  }
  ::close(*d);
  auto checked = checked_dir(dir_);
  if (!checked) return std::unexpected(checked.error());
  Fd dfd{*checked};
  return read_key_at(dfd.fd, dir_);
}

std::expected<SealKey, std::string> KeyFile::find_or_create() const {
  if (int e = make_dirs(dir_)) return std::unexpected(sys_text("pasta da chave", dir_, e));
  auto checked = checked_dir(dir_);
  if (!checked) return std::unexpected(checked.error());
  Fd dfd{*checked};
  auto found = read_key_at(dfd.fd, dir_);
  if (!found) return std::unexpected(found.error());
  // An existing key is returned as it is, never replaced.
  if (*found) return **found;

  SealKey key{};
  if (!random_bytes(key)) return std::unexpected(std::string("sem bytes aleatórios"));
  // Written whole under a name of its own, then linked into place: a
  // second process either wins the link or reads the complete winner.
  unsigned char salt[8];
  // Eight random bytes give 16 hex digits, so processes that create a key at the same time write
  // to different files.
  if (!random_bytes(salt)) return std::unexpected(std::string("sem bytes aleatórios"));
  std::string tmp = ".";
  tmp.append(kName).append(".").append(encode_hex(kHexLower, std::span(salt)));
  int e = 0;
  {
    // O_EXCL fails on a name already taken, so the file written is one made here.
    Fd f{::openat(dfd.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (f.fd < 0) return std::unexpected(sys_text("chave", dir_ / tmp, errno));
    std::size_t done = 0;
    while (done < key.size() && e == 0) {
      ssize_t n = ::write(f.fd, key.data() + done, key.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        e = errno;
      else
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the link, so the final name does not appear ahead of the key's bytes.
    if (e == 0 && ::fsync(f.fd) != 0) e = errno;
  }
  const std::string name(kName);
  // EEXIST is no error: another process has put its key in place first, and the read below returns
  // that one.
  if (e == 0 && ::linkat(dfd.fd, tmp.c_str(), dfd.fd, name.c_str(), 0) != 0 && errno != EEXIST) {
    e = errno;
    // A file system without hard links: a rename that never replaces.
    if ((e == EPERM || e == EOPNOTSUPP || e == ENOSYS) &&
        (::renameat2(dfd.fd, tmp.c_str(), dfd.fd, name.c_str(), RENAME_NOREPLACE) == 0 || errno == EEXIST))
      e = 0;
  }
  ::unlinkat(dfd.fd, tmp.c_str(), 0);
  // No longer needed on either way out, since the result is read back from the file.
  OPENSSL_cleanse(key.data(), key.size());
  if (e != 0) return std::unexpected(sys_text("chave", path(), e));
  ::fsync(dfd.fd);
  // Returns the key that holds the name, ours or the other process's, after the usual checks, so
  // both processes go on with the same one.
  auto kept = read_key_at(dfd.fd, dir_);
  if (!kept) return std::unexpected(kept.error());
  if (!*kept) return std::unexpected(path().string() + " sumiu");
  return **kept;
}

// ---------------------------------------------------------------- Secret Service

namespace {

const SecretSchema* key_schema() {
  // Built once and kept for the life of the process, so a worker left behind can still use it. The
  // zeroed attributes after the first end the list.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "example.zev-valdren.launcher.SealKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"uso", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// The attribute value that find() and store() share; if they differed, a stored key would not be
// found again.
constexpr const char* kUse = "contas";

// One call into libsecret on a thread of its own, cancelled once the bound
// has passed; a call that ignores the cancel is left behind, and its result
// is dropped when it ends.
template <class T>
std::expected<T, std::string> bounded(std::chrono::milliseconds bound,
                                      std::function<std::expected<T, std::string>(GCancellable*)> fn) {
  // Owned jointly by the caller and the worker, so a worker left behind still has a valid mutex
  // and cancellable, and the last owner frees them.
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::expected<T, std::string>> result;
    GCancellable* cancel = g_cancellable_new();
    ~Shared() { g_object_unref(cancel); }
  };
  auto shared = std::make_shared<Shared>();
  std::thread worker([shared, fn = std::move(fn)] {
    auto r = fn(shared->cancel);
    std::lock_guard l(shared->m);
    shared->result = std::move(r);
    shared->cv.notify_all();
  });
  std::unique_lock l(shared->m);
  if (!shared->cv.wait_for(l, bound, [&] { return shared->result.has_value(); })) {
    g_cancellable_cancel(shared->cancel);
    // A short grace for the cancelled call to end; a result that arrives now still counts. A bound
    // of 1000 ms thus means a wait of about 1200 ms at most.
    shared->cv.wait_for(l, std::chrono::milliseconds(200), [&] { return shared->result.has_value(); });
  }
  if (!shared->result) {
    l.unlock();
    // Joining would wait for as long as the call hangs.
    worker.detach();
    return std::unexpected(std::string("o serviço de segredos não respondeu"));
  }
  auto r = std::move(*shared->result);
  l.unlock();
  // The result is already stored, so the worker has only to wind up.
  worker.join();
  return r;
}

// Takes ownership of the error and frees it. Null is allowed and gives the general text, for a
// call that failed without setting an error.
std::string gerror_text(GError* e) {
  std::string t = e && e->message ? e->message : "erro do serviço de segredos";
  if (e) g_error_free(e);
  return t;
}

}  // namespace

std::expected<std::optional<SealKey>, std::string> SecretServiceKeys::find() const {
  return bounded<std::optional<SealKey>>(
      bound_, [](GCancellable* cancel) -> std::expected<std::optional<SealKey>, std::string> {
        GError* error = nullptr;
        gchar* text = secret_password_lookup_sync(key_schema(), cancel, &error, "uso", kUse, nullptr);
        if (error) {
          if (text) secret_password_free(text);
          return std::unexpected(gerror_text(error));
        }
        // No text and no error means that the service answered but holds no such key.
        if (!text) return std::optional<SealKey>();
        std::string_view hex(text);
        SealKey key{};
        // Two digits for each key byte; any other length skips the loop and is refused.
        bool ok = hex.size() == key.size() * 2;
        for (std::size_t i = 0; ok && i < key.size(); ++i) {
          auto nib = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            // Lower case only, as store() writes it.
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
          };
          int hi = nib(hex[2 * i]), lo = nib(hex[2 * i + 1]);
          ok = hi >= 0 && lo >= 0;
          // "a7" gives 10 * 16 + 7 = 167. After a bad digit the value is meaningless, but the loop
          // ends and the key is not returned.
          key[i] = static_cast<unsigned char>(hi * 16 + lo);
        }
        secret_password_free(text);
        if (!ok) return std::unexpected(std::string("chave ilegível no serviço de segredos"));
        return std::optional<SealKey>(key);
      });
}

std::expected<void, std::string> SecretServiceKeys::store(const SealKey& key) const {
  std::string hex = encode_hex(kHexLower, std::span(key));
  // The lambda holds its own copy of the digits, because a worker left behind can outlive this
  // call.
  auto r = bounded<bool>(bound_, [hex](GCancellable* cancel) -> std::expected<bool, std::string> {
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT,
                                             "ZEV Valdren Online: chave das contas do launcher", hex.c_str(), cancel,
                                             &error, "uso", kUse, nullptr);
    if (error || !ok) return std::unexpected(gerror_text(error));
    return true;
  });
  OPENSSL_cleanse(hex.data(), hex.size());
  if (!r) return std::unexpected(r.error());
  return {};
}

// ---------------------------------------------------------------- user sealer

UserSealer::UserSealer(SealOptions options) : options_(std::move(options)) {}

// Needs decision_ to be set, so it is called only from decide(), after emplace, and after decide()
// in open(). A missing file gives no key and leaves the flag false; the flag is set when the file
// or its folder could not be used.
std::optional<SealKey> UserSealer::key_file_key() {
  auto found = KeyFile(options_.key_dir).find();
  decision_->key_file_unsafe = !found;
  if (!found) return std::nullopt;
  return *found;
}

// The caller must hold m_. The search runs once and later calls get the same object, which seal()
// may still update. The Secret Service comes first; the key file is tried when the service is
// switched off, fails or has no key. With no key anywhere, store and key stay empty.
UserSealer::Decision& UserSealer::decide() {
  if (decision_) return *decision_;
  decision_.emplace();
  Decision& d = *decision_;
  if (options_.secret_service) {
    auto found = SecretServiceKeys(options_.bound).find();
    // True also when the service answered that it has no key; seal() may then store a new one
    // there.
    d.service_answered = found.has_value();
    if (found && *found) {
      d.store = KeyStoreKind::SecretService;
      d.key = **found;
      return d;
    }
  }
  if (auto key = key_file_key()) {
    d.store = KeyStoreKind::KeyFile;
    d.key = *key;
  }
  return d;
}

std::optional<KeyStoreKind> UserSealer::chosen_store() {
  // Taken here because decide() does not lock. The answer is empty while no key exists.
  std::lock_guard l(m_);
  return decide().store;
}

Sealed UserSealer::seal(std::string_view plain, std::string_view context) {
  std::lock_guard l(m_);
  Decision& d = decide();
  if (d.store == KeyStoreKind::KeyFile) {
    // The file is checked again on every use; one opened to others since
    // is no longer trusted.
    auto now = KeyFile(options_.key_dir).find();
    if (!now) return std::unexpected(SealFailure::KeyFileUnusable);
    // Empty when the file has been removed since; the block below then makes a new key, again in a
    // file because d.store still says so.
    d.key = *now;
  }
  if (!d.key) {
    // An unsafe key file is never replaced behind the user's back.
    if (d.key_file_unsafe) return std::unexpected(SealFailure::KeyFileUnusable);
    SealKey fresh{};
    if (!random_bytes(fresh)) return std::unexpected(SealFailure::SealingFailed);
    // The service gets the new key only if it answered earlier and no key file is in use. If
    // storing fails, the key file takes over.
    if (d.store != KeyStoreKind::KeyFile && d.service_answered && SecretServiceKeys(options_.bound).store(fresh)) {
      d.store = KeyStoreKind::SecretService;
      d.key = fresh;
    } else {
      auto made = KeyFile(options_.key_dir).find_or_create();
      if (!made) return std::unexpected(SealFailure::KeyFileUnusable);
      d.store = KeyStoreKind::KeyFile;
      // Not fresh: find_or_create() makes its own key or returns the one another process put
      // there.
      d.key = *made;
    }
    OPENSSL_cleanse(fresh.data(), fresh.size());
  }
  // Both are set here, since key and store are filled in together.
  auto blob = seal_with_key(*d.key, *d.store, plain, context);
  if (!blob) return std::unexpected(SealFailure::SealingFailed);
  return *blob;
}

Sealed UserSealer::open(std::string_view blob, std::string_view context) {
  std::lock_guard l(m_);
  Decision& d = decide();
  // Reads the store from the header; what is too short or has another mark is refused before a key
  // is sought.
  auto kind = blob_key_store(blob);
  if (!kind) return std::unexpected(SealFailure::Refused);
  std::optional<SealKey> key;
  if (*kind == KeyStoreKind::KeyFile) {
    // Read and checked on every use. A file key also serves a blob sealed
    // in a run when the Secret Service did not answer.
    key = key_file_key();
    if (!key && d.key_file_unsafe) return std::unexpected(SealFailure::KeyFileUnusable);
  } else if (d.store == KeyStoreKind::SecretService) {
    // The key remembered from the first search or from a seal() since; the service is not asked
    // again.
    key = d.key;
  } else if (!d.service_answered) {
    // Sealed under the Secret Service, which did not answer this time.
    return std::unexpected(SealFailure::KeyringUnavailable);
  }
  // No key here means that the key file is missing, or that the service answered without holding a
  // key.
  if (!key) return std::unexpected(SealFailure::Refused);
  auto plain = open_with_key(*key, blob, context);
  if (!plain) return std::unexpected(SealFailure::Refused);
  return *plain;
}

// ---------------------------------------------------------------- the process's sealer

fs::path user_config_home() {
  // A relative value is passed over, as if the variable were not set.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && fs::path(x).is_absolute()) return x;
  const char* home = std::getenv("HOME");
  std::string h = home && *home ? home : "";
  if (h.empty()) {
    // Copied into h at once, because getpwuid returns static storage that a later call may
    // overwrite.
    if (const struct passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir) h = pw->pw_dir;
  }
  return fs::path(h) / ".config";
}

Sealer& user_sealer(std::string_view app_folder) {
  // Built on the first call, whose app_folder fixes the key folder for the whole process; the
  // argument of later calls has no effect.
  static UserSealer sealer(SealOptions{user_config_home() / std::string(app_folder)});
  return sealer;
}

}  // namespace zev::platform
