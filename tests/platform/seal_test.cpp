/*
 * Checks sealing in three layers. seal_with_key and open_with_key turn text into a blob and back
 * under a key and a context. KeyFile creates a key in a private folder and finds it again.
 * UserSealer puts the two together: it chooses a key store when sealing and goes by the store
 * named in the blob when opening. Failures come back as values, and the tests tell a blob that
 * does not open from a key that cannot be had.
 */
#include "platform/seal.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "support/temp_dir.hpp"

namespace zev::platform {
namespace {

namespace fs = std::filesystem;

SealKey key_of(unsigned char fill) {
  SealKey k;
  k.fill(fill);
  return k;
}

// How a call that must fail failed; none when it succeeded.
template <class T>
std::optional<SealFailure> failure(const std::expected<T, SealFailure>& r) {
  if (r) return std::nullopt;
  return r.error();
}

TEST(SealBlob, OpensWithItsKeyAndContextOnly) {
  const SealKey key = key_of(7);
  const std::string plain = "{\"versao\":1,\"contas\":[]}";
  auto blob = seal_with_key(key, KeyStoreKind::KeyFile, plain, "context-a");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->find(plain), std::string::npos);
  // The store can be read from the blob without the key, because whoever opens it must first know
  // where to get the key.
  EXPECT_EQ(blob_key_store(*blob), KeyStoreKind::KeyFile);
  EXPECT_EQ(open_with_key(key, *blob, "context-a"), plain);
  EXPECT_FALSE(open_with_key(key_of(8), *blob, "context-a")) << "another key";
  EXPECT_FALSE(open_with_key(key, *blob, "context-b")) << "another context";

  // A fresh nonce every time: the same text never seals the same way.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) seen.insert(seal_with_key(key, KeyStoreKind::KeyFile, plain, "context-a").value());
  EXPECT_EQ(seen.size(), 20u);

  auto empty = seal_with_key(key, KeyStoreKind::SecretService, "", "c");
  ASSERT_TRUE(empty);
  // Empty text is a valid content: opening gives an empty string, not a failure.
  EXPECT_EQ(open_with_key(key, *empty, "c"), "");
}

TEST(SealBlob, EveryFlippedByteAndEveryCutIsRefused) {
  const SealKey key = key_of(1);
  const std::string blob = seal_with_key(key, KeyStoreKind::KeyFile, "secret text", "ctx").value();
  for (std::size_t i = 0; i < blob.size(); ++i) {
    // Flipping the lowest and the highest bit of each byte in turn shows that no part of the blob
    // is left unchecked, including the part that names the key store.
    for (unsigned char bit : {0x01, 0x80}) {
      std::string bad = blob;
      bad[i] = static_cast<char>(bad[i] ^ bit);
      EXPECT_FALSE(open_with_key(key, bad, "ctx")) << "byte " << i;
    }
  }
  // The cuts run from nothing up to one byte short of the whole, so blobs too short for their
  // fixed parts must be refused as well. One extra byte at the end is no better.
  for (std::size_t n = 0; n < blob.size(); ++n) EXPECT_FALSE(open_with_key(key, blob.substr(0, n), "ctx")) << n;
  EXPECT_FALSE(open_with_key(key, blob + "x", "ctx"));
  for (std::string foreign : {std::string(), std::string(64, '\0'), std::string("{\"versao\":1,\"contas\":[]}"),
                              std::string("zvsx") + std::string(40, 'a')}) {
    EXPECT_FALSE(open_with_key(key, foreign, "ctx"));
  }
}

TEST(KeyFile, IsMadePrivateOnceAndFoundAgain) {
  test::TempDir d;
  KeyFile kf(d.path() / "config" / "app");
  // A key that does not exist yet is no error: the call succeeds and holds nullopt.
  EXPECT_EQ(kf.find().value(), std::nullopt);
  auto made = kf.find_or_create();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(test::file_mode(kf.dir()), 0700u);
  // The parent folder was missing too, and a folder made on the way gets the same private mode.
  EXPECT_EQ(test::file_mode(d.path() / "config"), 0700u);
  EXPECT_EQ(test::file_mode(kf.path()), 0600u);
  EXPECT_EQ(fs::file_size(kf.path()), 32u);
  EXPECT_EQ(kf.find().value(), *made);
  EXPECT_EQ(kf.find_or_create().value(), *made);
  EXPECT_EQ(std::distance(fs::directory_iterator(kf.dir()), fs::directory_iterator()), 1) << "no scratch file left";
}

TEST(KeyFile, ProcessesMakingTheKeyAtOnceEndWithOne) {
  test::TempDir d;
  const fs::path dir = d.path() / "app";
  std::vector<SealKey> keys(8);
  std::vector<std::thread> threads;
  // Each thread has its own KeyFile, so they can agree only through the file system. A thread that
  // loses the race must return the winner's key, not the one it made itself. value() on an error
  // would throw inside the thread and end the whole test program.
  for (auto& k : keys) threads.emplace_back([&k, dir] { k = KeyFile(dir).find_or_create().value(); });
  for (auto& t : threads) t.join();
  for (const auto& k : keys) EXPECT_EQ(k, keys[0]);
}

TEST(KeyFile, UnsafeFoldersAndFilesAreRefusedAndKept) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> plant;
  };
  const std::vector<Case> cases = {
      {"folder open to the group", [](const fs::path& dir) { ::chmod(dir.c_str(), 0750); }},
      {"folder open to others", [](const fs::path& dir) { ::chmod(dir.c_str(), 0701); }},
      {"file readable by others", [](const fs::path& dir) { ::chmod((dir / KeyFile::kName).c_str(), 0644); }},
      {"file of the wrong size", [](const fs::path& dir) { test::write_file(dir / KeyFile::kName, "short"); }},
      {"file is a link",
       [](const fs::path& dir) {
         // The link leads to the untouched, valid key, so only a check of the link itself can
         // refuse it.
         fs::rename(dir / KeyFile::kName, dir / "real");
         fs::create_symlink(dir / "real", dir / KeyFile::kName);
       }},
      {"folder is a link",
       [](const fs::path& dir) {
         fs::rename(dir, dir.string() + "-real");
         fs::create_directory_symlink(dir.string() + "-real", dir);
       }},
      {"file is a folder",
       [](const fs::path& dir) {
         fs::remove(dir / KeyFile::kName);
         fs::create_directory(dir / KeyFile::kName);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir d;
    const fs::path dir = d.path() / "app";
    // Every case starts from a good key and folder, so the one change made by plant is what causes
    // the refusal.
    ASSERT_TRUE(KeyFile(dir).find_or_create());
    c.plant(dir);
    EXPECT_FALSE(KeyFile(dir).find());
    // Must fail too, not make a new key in place of the bad one: blobs sealed with the old key
    // could then no longer be opened.
    EXPECT_FALSE(KeyFile(dir).find_or_create());
  }
  if (::geteuid() == 0) {
    // Root may hand the file to someone else.
    test::TempDir d;
    const fs::path dir = d.path() / "app";
    ASSERT_TRUE(KeyFile(dir).find_or_create());
    ASSERT_EQ(::chown((dir / KeyFile::kName).c_str(), 65534, 65534), 0);
    EXPECT_FALSE(KeyFile(dir).find());
    // The file goes back to root before the folder is given away, so the last check depends on the
    // folder's owner alone.
    ASSERT_EQ(::chown((dir / KeyFile::kName).c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(KeyFile(dir).find());
  }
}

// The false keeps the sealer from using the secret service, so these tests depend on the key file
// and not on the desktop they run under.
SealOptions file_only(const fs::path& dir) { return SealOptions{dir, false, std::chrono::milliseconds(2000)}; }

TEST(UserSealer, AKeyFileKeySealsForTheNextProcess) {
  test::TempDir d;
  const fs::path dir = d.path() / "app";
  std::string blob;
  {
    UserSealer first(file_only(dir));
    EXPECT_EQ(failure(first.open("zvsf" + std::string(40, 'x'), "c")), SealFailure::Refused);
    EXPECT_FALSE(fs::exists(dir / KeyFile::kName)) << "opening makes no key";
    blob = first.seal("hello", "c").value();
    EXPECT_EQ(first.chosen_store(), KeyStoreKind::KeyFile);
    EXPECT_EQ(first.open(blob, "c").value(), "hello");
  }
  // A new object on the same folder shares nothing with the first but the key file, just as a
  // later process would.
  UserSealer second(file_only(dir));
  EXPECT_EQ(second.open(blob, "c").value(), "hello");
  EXPECT_EQ(failure(second.open(blob, "other")), SealFailure::Refused);

  // Another user's (another key's) blob.
  test::TempDir other;
  UserSealer stranger(file_only(other.path() / "app"));
  EXPECT_EQ(stranger.open(stranger.seal("x", "c").value(), "c").value(), "x");
  // Both blobs name the key file as their store, so second finds a usable key of its own that does
  // not fit. That is Refused, not KeyFileUnusable.
  EXPECT_EQ(failure(second.open(stranger.seal("x", "c").value(), "c")), SealFailure::Refused);
}

TEST(UserSealer, AnUnsafeKeyFileMakesTheKeyUnavailableAndIsNotReplaced) {
  test::TempDir d;
  const fs::path dir = d.path() / "app";
  UserSealer running(file_only(dir));
  std::string blob = running.seal("hello", "c").value();
  const std::string key_bytes = test::read_file(dir / KeyFile::kName);
  ::chmod((dir / KeyFile::kName).c_str(), 0644);
  // Checked on every use, also by the process that made it.
  EXPECT_EQ(failure(running.seal("x", "c")), SealFailure::KeyFileUnusable);
  EXPECT_EQ(failure(running.open(blob, "c")), SealFailure::KeyFileUnusable);
  UserSealer sealer(file_only(dir));
  EXPECT_EQ(failure(sealer.open(blob, "c")), SealFailure::KeyFileUnusable);
  EXPECT_EQ(failure(sealer.seal("x", "c")), SealFailure::KeyFileUnusable);
  // The key must survive byte for byte, since once its mode is put right it can open the earlier
  // blobs again.
  EXPECT_EQ(test::read_file(dir / KeyFile::kName), key_bytes);
}

TEST(UserSealer, ASecretServiceKeyIsUnavailableWhenTheServiceIsAway) {
  test::TempDir d;
  UserSealer sealer(file_only(d.path() / "app"));
  // Sealed directly with a chosen key, so the blob names the secret service although none was
  // involved. The sealer must then report that store as unavailable and not try the key file
  // instead.
  auto blob = seal_with_key(key_of(3), KeyStoreKind::SecretService, "x", "c").value();
  EXPECT_EQ(failure(sealer.open(blob, "c")), SealFailure::KeyringUnavailable);
}

TEST(UserSealer, ABusThatNeverAnswersFallsBackToTheKeyFile) {
  test::TempDir d;
  // A socket that takes connections and never says a word.
  const fs::path sock = d.path() / "bus";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nobody calls accept, yet connecting works because the kernel completes connections into the
  // backlog. The client then waits for a reply that never comes, and only its own time limit ends
  // that.
  ASSERT_EQ(::listen(fd, 8), 0);
  const char* old_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because the pointer from getenv may no longer be valid after setenv.
  const std::string keep_bus = old_bus ? old_bus : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + sock.string()).c_str(), 1);

  // The 300 ms limit keeps the wait for the silent bus short. The bus address has to be in the
  // environment before the sealer looks for it.
  UserSealer sealer(SealOptions{d.path() / "app", true, std::chrono::milliseconds(300)});
  auto blob = sealer.seal("hello", "c");
  ASSERT_TRUE(blob);
  EXPECT_EQ(sealer.chosen_store(), KeyStoreKind::KeyFile);
  EXPECT_TRUE(fs::exists(d.path() / "app" / KeyFile::kName));
  EXPECT_EQ(sealer.open(*blob, "c").value(), "hello");
  ::close(fd);
  if (old_bus)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", keep_bus.c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(UserConfigHome, FollowsXdgThenHome) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  std::string keep_xdg = old_xdg ? old_xdg : "", keep_home = old_home ? old_home : "";
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
  EXPECT_EQ(user_config_home(), fs::path("/x/config"));
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  // A relative XDG_CONFIG_HOME is ignored as if it were unset, so the result does not depend on
  // the working folder.
  EXPECT_EQ(user_config_home(), fs::path("/home/someone/.config"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(user_config_home(), fs::path("/home/someone/.config"));
  if (old_xdg) ::setenv("XDG_CONFIG_HOME", keep_xdg.c_str(), 1);
  if (old_home) ::setenv("HOME", keep_home.c_str(), 1);
}

}  // namespace
}  // namespace zev::platform
