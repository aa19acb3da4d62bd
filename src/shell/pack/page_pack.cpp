// Packs the page folder for the program: every file brotli-compressed
// (window 2^22) into one blob that an assembler file includes, a table with a
// perfect hash over the keys, and the hash source of the script bundle for
// the content-security policy.
//
//   page_pack <page folder> <output folder> <name>
//
// The table is zev::pages::<name>(); page_main.cpp makes it the program's
// zev::embedded_page().
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "shell/page_hash.hpp"

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string key;
  std::string type;
  std::size_t offset = 0;
  std::size_t packed = 0;
  std::size_t size = 0;
};

const std::map<std::string, std::string> kTypes = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".txt", "text/plain; charset=utf-8"},
};

[[noreturn]] void die(const std::string& why) {
  std::cerr << "page_pack: " << why << "\n";
  std::exit(1);
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  std::size_t n = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &n, reinterpret_cast<uint8_t*>(out.data())))
    die("brotli failed");
  out.resize(n);
  return out;
}

std::string hash_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64] = {};
  int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string cpp_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The one script bundle the page names. Inline script or style elements
// would need hash sources of their own, which the policy does not carry.
std::string bundle_key(const std::string& html) {
  std::regex script_tag(R"(<script\b([^>]*)>)", std::regex::icase);
  std::regex src_attr(R"(\bsrc\s*=\s*["']?([^"'\s>]+))", std::regex::icase);
  std::vector<std::string> sources;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script_tag); it != std::sregex_iterator(); ++it) {
    std::string attrs = (*it)[1];
    std::smatch m;
    if (!std::regex_search(attrs, m, src_attr)) die("index.html has an inline script");
    sources.push_back(m[1]);
  }
  if (std::regex_search(html, std::regex(R"(<style\b)", std::regex::icase)))
    die("index.html has an inline style element");
  if (sources.size() != 1) die("index.html must name exactly one script, names " + std::to_string(sources.size()));
  std::string key = sources[0];
  if (key.rfind("./", 0) == 0) key = key.substr(1);
  if (key.empty() || key[0] != '/') key = "/" + key;
  return key;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) die("usage: page_pack <page folder> <output folder> <name>");
  fs::path dir = argv[1], out = argv[2];
  std::string name = argv[3], symbol = name + "_blob";
  if (!fs::is_regular_file(dir / "index.html")) die("no index.html in " + dir.string());
  fs::create_directories(out);

  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) paths.push_back(e.path());
  std::vector<Entry> entries;
  std::map<std::string, std::string> raw;
  for (const auto& p : paths) {
    Entry e;
    e.key = "/" + fs::relative(p, dir).generic_string();
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    auto t = kTypes.find(ext);
    e.type = t == kTypes.end() ? "application/octet-stream" : t->second;
    raw[e.key] = read_all(p);
    entries.push_back(e);
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });

  std::string blob;
  for (auto& e : entries) {
    const std::string& bytes = raw[e.key];
    std::string packed = compress(bytes);
    // 16-byte steps keep each stream's start aligned in the image.
    blob.resize((blob.size() + 15) / 16 * 16, '\0');
    e.offset = blob.size();
    e.packed = packed.size();
    e.size = bytes.size();
    blob += packed;
  }

  std::string bundle = bundle_key(raw["/index.html"]);
  if (!raw.count(bundle)) die("index.html names " + bundle + ", which is not in the folder");
  std::string script_hash = hash_source(raw[bundle]);

  // A perfect hash: the first seed under which no two keys share a slot.
  // With twice as many slots as keys a fit is rare once there are some
  // seventy files (about one seed in 100,000), so the table doubles each time
  // a round of seeds finds none.
  std::size_t nslots = 1;
  while (nslots < entries.size() * 2) nslots *= 2;
  uint32_t seed = 0;
  std::vector<int32_t> slots;
  for (;; ++seed) {
    if (seed > 0 && seed % 100000 == 0) nslots *= 2;
    slots.assign(nslots, -1);
    bool clash = false;
    for (std::size_t i = 0; i < entries.size() && !clash; ++i) {
      auto s = zev::shell::page_key_hash(seed, entries[i].key) % nslots;
      if (slots[s] >= 0)
        clash = true;
      else
        slots[s] = static_cast<int32_t>(i);
    }
    if (!clash) break;
    if (seed > 1000000) die("no perfect hash found");
  }

  {
    std::ofstream b(out / "page.bin", std::ios::binary);
    b.write(blob.data(), static_cast<std::streamsize>(blob.size()));
    if (!b) die("cannot write page.bin");
  }
  {
    std::ofstream s(out / "page_blob.S");
    s << "  .section .rodata\n  .balign 16\n  .global " << symbol << "\n"
      << symbol << ":\n  .incbin \"" << (out / "page.bin").string() << "\"\n  .global " << symbol << "_end\n"
      << symbol << "_end:\n  .byte 0\n  .section .note.GNU-stack,\"\",@progbits\n";
  }
  {
    std::ofstream c(out / "page_table.cpp");
    c << "// Generated by page_pack from " << dir.string() << "; do not edit.\n"
      << "#include \"shell/embedded.hpp\"\n\n"
      << "extern \"C\" const unsigned char " << symbol << "[];\n"
      << "extern \"C\" const unsigned char " << symbol << "_end[];\n\n"
      << "namespace {\n"
      << "constexpr zev::shell::EmbeddedFile kFiles[] = {\n";
    for (const auto& e : entries)
      c << "    {" << cpp_string(e.key) << ", " << cpp_string(e.type) << ", " << e.offset << "u, " << e.packed << "u, "
        << e.size << "u},\n";
    c << "};\nconstexpr int32_t kSlots[] = {";
    for (std::size_t i = 0; i < slots.size(); ++i) c << (i % 16 ? " " : "\n    ") << slots[i] << ",";
    c << "\n};\n}  // namespace\n\n"
      << "namespace zev::pages {\n"
      << "const shell::PageFiles& " << name << "() {\n"
      << "  static const shell::PageFiles page{kFiles, kSlots, " << seed << "u, " << symbol << ",\n"
      << "      static_cast<std::size_t>(" << symbol << "_end - " << symbol << "),\n"
      << "      " << cpp_string(script_hash) << "};\n"
      << "  return page;\n}\n}  // namespace zev::pages\n";
  }
  {
    std::ofstream c(out / "page_main.cpp");
    c << "// Generated by page_pack; do not edit.\n"
      << "#include \"shell/embedded.hpp\"\n\n"
      << "namespace zev {\n"
      << "namespace pages {\nconst shell::PageFiles& " << name << "();\n}\n"
      << "const shell::PageFiles& embedded_page() { return pages::" << name << "(); }\n"
      << "}  // namespace zev\n";
  }
  std::cout << "page_pack: " << entries.size() << " files, " << blob.size() << " bytes packed, script " << bundle
            << "\n";
  return 0;
}
