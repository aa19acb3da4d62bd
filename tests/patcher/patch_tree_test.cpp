// The patch-tree builder checked against the system's own tools, so the
// signature and the object layout are not only judged by our own code.
#include "support/patch_tree.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "core/config.hpp"
#include "core/crypto.hpp"
#include "patcher/manifest.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace zev::test {
namespace {

namespace fs = std::filesystem;

struct Signed {
  fs::path key_pem, pub_pem, body, sig;
};

// Takes a signed manifest apart into the files the openssl command needs. The first line is the
// signature in base64 and everything after its newline is the signed body, which must be kept byte
// for byte.
Signed split_for_openssl(const TempDir& dir, const KeyPair& key, const std::string& zev) {
  Signed s{dir.path() / "key.pem", dir.path() / "pub.pem", dir.path() / "body.bin", dir.path() / "sig.bin"};
  key.save(s.key_pem);
  auto lf = zev.find('\n');
  write_file(s.body, zev.substr(lf + 1));
  // The trim drops white space around the signature, such as a carriage return before the newline.
  // Text that is not base64 becomes an empty signature file, which the command then refuses.
  auto raw = crypto::decode_base64(std::string(text::trim(zev.substr(0, lf))));
  write_file(s.sig, raw ? *raw : "");
  auto r = run_program({"/usr/bin/openssl", "pkey", "-in", s.key_pem.string(), "-pubout", "-out", s.pub_pem.string()});
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
  // return one.
  EXPECT_EQ(r.status, 0) << r.err;
  return s;
}

RunResult openssl_verify(const Signed& s) {
  // With -rawin the input is the message itself, not a digest made beforehand. The exit status is
  // 0 only when the signature fits.
  return run_program({"/usr/bin/openssl", "pkeyutl", "-verify", "-pubin", "-inkey", s.pub_pem.string(), "-rawin", "-in",
                      s.body.string(), "-sigfile", s.sig.string()});
}

TEST(PatchTreeBuilder, SignatureAgreesWithTheOpensslCommand) {
  TempDir dir;
  auto key = KeyPair::generate();
  PatchTree t(key);
  t.crlf = true;
  t.add("data/a.bin", "alpha").add("b.bin", std::string(5000, 'b'));
  auto s = split_for_openssl(dir, key, t.manifest_zev());
  auto good = openssl_verify(s);
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  EXPECT_NE(good.out.find("Signature Verified Successfully"), std::string::npos) << good.out;

  // A second folder, because the body and key files of the good manifest are used again below for
  // signing.
  TempDir dir2;
  auto bad = split_for_openssl(dir2, key, t.manifest_zev(Damage::FlippedByte));
  EXPECT_NE(openssl_verify(bad).status, 0);

  // A signature made by the command verifies with our own check.
  auto r = run_program({"/usr/bin/openssl", "pkeyutl", "-sign", "-inkey", s.key_pem.string(), "-rawin", "-in",
                        s.body.string(), "-out", (dir.path() / "cli.sig").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The reverse of split_for_openssl: signature in base64, a newline, then the untouched body.
  std::string zev = crypto::encode_base64(read_file(dir.path() / "cli.sig")) + "\n" + read_file(s.body);
  auto pk = patcher::decode_public_key(key.public_base64());
  ASSERT_TRUE(pk);
  EXPECT_TRUE(patcher::verify_manifest(*pk, zev));
}

TEST(PatchTreeBuilder, ObjectsAndBlocksAsTheServerLaysThemOut) {
  TempDir dir;
  auto key = KeyPair::generate();
  PatchTree t(key);
  t.blocks = 1;
  // The last argument puts a file into block 0; c.bin has none and exists only as a single object.
  t.add("a.bin", "alpha alpha alpha", 0).add("b.bin", std::string(3000, 'x'), 0).add("c.bin", "single");
  t.add("copy-of-a.bin", "alpha alpha alpha", 0);
  t.write(dir.path() / "patch");
  // parse_manifest takes the body alone, so the signature line is cut off first.
  auto m = patcher::parse_manifest(read_file(dir.path() / "patch" / "manifest.zev")
                                       .substr(read_file(dir.path() / "patch" / "manifest.zev").find('\n') + 1));
  ASSERT_TRUE(m) << m.error();

  for (const auto& e : m->files) {
    SCOPED_TRACE(e.p);
    // An object is stored under the first two characters of its hash, then the full hash, whether
    // or not it is also in a block.
    fs::path obj = dir.path() / "patch" / "objects" / e.h.substr(0, 2) / e.h.str();
    ASSERT_TRUE(fs::exists(obj));
    // z is the compressed size on disk, while s and h below describe the unpacked content.
    EXPECT_EQ(fs::file_size(obj), e.z);
    auto out = run_program({"/usr/bin/zstd", "-d", "-c", "-q", obj.string()});
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out.size(), e.s);
    EXPECT_EQ(crypto::sha256_hex(out.out), e.h);
  }
  ASSERT_EQ(m->blocos.size(), 1u);
  fs::path block = dir.path() / "patch" / "objects" / "blocos" / m->blocos[0].h;
  std::string bytes = read_file(block);
  EXPECT_EQ(bytes.size(), m->blocos[0].z);
  // Unlike a file's h, a block's h is taken over the bytes as stored, still compressed.
  EXPECT_EQ(crypto::sha256_hex(bytes), m->blocos[0].h);
  // The same object appears once in the block; both entries point at it.
  EXPECT_EQ(m->files[0].b, m->files[3].b);
  // The indexes rely on the manifest keeping the order of the add calls: a.bin, b.bin, c.bin,
  // copy-of-a.bin.
  EXPECT_FALSE(m->files[2].b);
  for (std::size_t i : {0, 1}) {
    const auto& e = m->files[i];
    ASSERT_TRUE(e.b);
    // The slice at the offset must equal the single object byte for byte, so either source can be
    // unpacked in the same way.
    std::string slice = bytes.substr(e.b->offset, e.z);
    EXPECT_EQ(slice, read_file(dir.path() / "patch" / "objects" / e.h.substr(0, 2) / e.h.str()));
  }

  TempDir damaged;
  t.write(damaged.path(), Damage::CorruptBlock);
  // The damaged block keeps the name from its listing; only its content no longer fits.
  EXPECT_NE(crypto::sha256_hex(read_file(damaged.path() / "objects" / "blocos" / m->blocos[0].h)), m->blocos[0].h);
  t.write(damaged.path(), Damage::CorruptObject);
  const auto& first = m->files[0];
  auto out = run_program({"/usr/bin/zstd", "-d", "-c", "-q",
                          (damaged.path() / "objects" / first.h.substr(0, 2) / first.h.str()).string()});
  // Damage may break the compressed frame or merely change its output, so either result counts.
  EXPECT_TRUE(out.status != 0 || crypto::sha256_hex(out.out) != first.h);
}

TEST(PatchTreeBuilder, ALauncherObjectThatDoesNotMatchItsListing) {
  TempDir dir;
  auto key = KeyPair::generate();
  PatchTree t(key);
  t.add("a.bin", "alpha");
  t.launcher = TreeFile{"zev-launcher", "new launcher program", std::nullopt, std::nullopt};
  t.write(dir.path(), Damage::LauncherMismatch);
  std::string zev = read_file(dir.path() / "manifest.zev");
  auto pk = patcher::decode_public_key(key.public_base64());
  ASSERT_TRUE(pk);
  // The signature is valid here, so the mismatch lies between the signed listing and the stored
  // object, not in a damaged manifest.
  auto body = patcher::verify_manifest(*pk, zev);
  ASSERT_TRUE(body);
  auto m = patcher::parse_manifest(*body);
  ASSERT_TRUE(m) << m.error();
  ASSERT_TRUE(m->launcher);
  const auto& e = *m->launcher;
  fs::path obj = dir.path() / "objects" / e.h.substr(0, 2) / e.h.str();
  EXPECT_EQ(fs::file_size(obj), e.z);
  auto out = run_program({"/usr/bin/zstd", "-d", "-c", "-q", obj.string()});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "new launcher program");
  EXPECT_EQ(out.out.size(), e.s);
  // Sizes and compression are all in order and only the hash differs, so nothing short of hashing
  // the unpacked program reveals this damage.
  EXPECT_NE(crypto::sha256_hex(out.out), e.h);
}

TEST(PatchTreeBuilder, BuildKeyIsTheOneTheTestDriverTrusts) {
  const KeyPair& key = build_test_key();
  // The config lies beside the key file; if the two came from different keys, manifests signed
  // with the test key would not verify in the driver.
  auto config = read_config(read_file(build_test_key_path().parent_path() / "test-launcher.json"));
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->publicKey, key.public_base64());
  // rfind with start position 0 can only match at the beginning, so this is a prefix test.
  EXPECT_EQ(config->patchUrl.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(config->feedUrl.rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(config->siteUrl.rfind("http://127.0.0.1:", 0), 0u);

  auto r = run_test_driver({"info", "{}"}, {"ZEV_SITE_URL"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The closing quote is part of the searched text, so a longer address that merely starts with
  // this one does not match.
  EXPECT_NE(r.out.find(R"("siteUrl":")" + config->siteUrl + "\""), std::string::npos) << r.out;
}

}  // namespace
}  // namespace zev::test
