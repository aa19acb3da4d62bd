// Makes the tests' Ed25519 key pair in the build tree (kept when it is
// already there) and the test launcher configuration that trusts it.
//
//   make-test-key KEY.pem CONFIG.json
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "support/signing.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-test-key KEY.pem CONFIG.json\n");
    return 2;
  }
  try {
    std::filesystem::path key_path = argv[1];
    auto key = std::filesystem::exists(key_path) ? zev::test::KeyPair::load(key_path) : zev::test::KeyPair::generate();
    if (!std::filesystem::exists(key_path)) key.save(key_path);

    // Only loopback addresses: the tests point the patch address at their
    // own server through ZEV_PATCH_URL; port 9 answers nothing.
    zev::json::Writer w(true);
    w.begin_object()
        .field("name", "ZEV Valdren Online")
        .field("patchUrl", "http://127.0.0.1:9/patch/")
        .field("feedUrl", "http://127.0.0.1:9/api/launcher")
        .field("siteUrl", "http://127.0.0.1:9")
        .field("publicKey", key.public_base64())
        .key("game")
        .begin_object()
        .field("exe", "system/Game.exe")
        .key("args")
        .begin_array()
        .value("ZVOLaunch1")
        .end_array()
        .end_object()
        .end_object();
    std::string text = w.take() + "\n";
    std::string tmp = std::string(argv[2]) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "make-test-key: cannot write %s\n", tmp.c_str());
      return 1;
    }
    std::filesystem::rename(tmp, argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-test-key: %s\n", e.what());
    return 1;
  }
  return 0;
}
