// Certificates for the loopback test site, made when the tests start: a CA
// of the tests' own, and server certificates for 127.0.0.1 and localhost.
// No key is committed or written anywhere but memory; only the CA's
// certificate is written, to a temporary file the clients are given.
#pragma once

#include <openssl/ssl.h>

#include <filesystem>
#include <memory>
#include <string>

namespace zev::test {

struct SslCtxDeleter {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using SslCtx = std::unique_ptr<SSL_CTX, SslCtxDeleter>;

class TestPki {
 public:
  // The process's one set, made on first use.
  static TestPki& get();

  // The test CA's certificate as PEM, for `http::Options::ca_file`.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // A server context with a certificate for 127.0.0.1 and localhost signed
  // by the test CA.
  SslCtx trusted_server_ctx() const;
  // The same names, signed by a CA that nobody trusts.
  SslCtx untrusted_server_ctx() const;

  ~TestPki();

 private:
  TestPki();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::filesystem::path dir_;
  std::filesystem::path ca_file_;
};

}  // namespace zev::test
