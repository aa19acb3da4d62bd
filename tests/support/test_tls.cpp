/*
 * Generates two separate certificate chains, each with one CA and one server certificate, and
 * hands out TLS server contexts made from either. The first get() does the work: it builds both
 * chains in memory and writes the first CA's certificate to a fresh temporary folder, which the
 * destructor removes. A client that verifies against that file alone accepts the trusted context
 * and rejects the other.
 */
#include "support/test_tls.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zev::test {

namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string("test PKI: ") + what); }

Key new_key() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) fail("EVP_EC_gen");
  return Key(k);
}

// The context gives OpenSSL both certificates, because values such as "hash" and "keyid:always"
// are computed from the subject's key or the issuer's key identifier. X509_add_ext stores a copy,
// so ext is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fail("X509V3_EXT_conf_nid");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, signed by `issuer_key` (itself when
// `issuer` is null).
Cert make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca) {
  Cert x(X509_new());
  if (!x) fail("X509_new");
  // Versions count from zero, so 2 means X.509 v3, which extensions need.
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 60L * 60 * 24 * 30);
  X509_set_pubkey(x.get(), key);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("ZEV launcher tests"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  // The subject name and public key must be set by now: a self-signed certificate copies its own
  // name as issuer, and the key identifier is hashed from the key.
  X509* iss = issuer ? issuer : x.get();
  X509_set_issuer_name(x.get(), X509_get_subject_name(iss));
  add_ext(x.get(), iss, NID_subject_key_identifier, "hash");
  if (ca) {
    add_ext(x.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(x.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(x.get(), iss, NID_authority_key_identifier, "keyid:always");
    add_ext(x.get(), iss, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(x.get(), iss, NID_key_usage, "critical,digitalSignature");
    add_ext(x.get(), iss, NID_ext_key_usage, "serverAuth");
    add_ext(x.get(), iss, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // Signing comes last because the signature covers the fields and extensions set above.
  if (X509_sign(x.get(), issuer_key, EVP_sha256()) == 0) fail("X509_sign");
  return x;
}

struct Chain {
  Key ca_key;
  Cert ca;
  Key server_key;
  Cert server;
};

// The server certificate takes the next serial: 1000 gives a CA with 1000 and a server with 1001.
Chain make_chain(const char* ca_name, long serial) {
  Chain c;
  c.ca_key = new_key();
  c.ca = make_cert(c.ca_key.get(), ca_name, nullptr, c.ca_key.get(), serial, true);
  c.server_key = new_key();
  c.server = make_cert(c.server_key.get(), "127.0.0.1", c.ca.get(), c.ca_key.get(), serial + 1, false);
  return c;
}

SslCtx server_ctx(const Chain& c) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) fail("SSL_CTX_new");
  // Owned from here on, so a throwing fail below still frees the context.
  SslCtx owned(ctx);
  if (SSL_CTX_use_certificate(ctx, c.server.get()) != 1) fail("SSL_CTX_use_certificate");
  if (SSL_CTX_use_PrivateKey(ctx, c.server_key.get()) != 1) fail("SSL_CTX_use_PrivateKey");
  return owned;
}

}  // namespace

struct TestPki::Impl {
  Chain trusted;
  Chain rogue;
};

TestPki& TestPki::get() {
  static TestPki pki;
  return pki;
}

TestPki::TestPki() : impl_(std::make_unique<Impl>()) {
  impl_->trusted = make_chain("ZEV test CA", 1000);
  impl_->rogue = make_chain("ZEV untrusted CA", 2000);

  std::string tmpl = (std::filesystem::temp_directory_path() / "zev-pki-XXXXXX").string();
  // mkdtemp fills in the X's in place, so tmpl holds the real folder name only afterwards.
  if (!mkdtemp(tmpl.data())) fail("mkdtemp");
  dir_ = tmpl;
  ca_file_ = dir_ / "ca.pem";
  std::FILE* f = std::fopen(ca_file_.c_str(), "wb");
  if (!f) fail("fopen");
  PEM_write_X509(f, impl_->trusted.ca.get());
  std::fclose(f);
}

TestPki::~TestPki() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

SslCtx TestPki::trusted_server_ctx() const { return server_ctx(impl_->trusted); }
SslCtx TestPki::untrusted_server_ctx() const { return server_ctx(impl_->rogue); }

}  // namespace zev::test
