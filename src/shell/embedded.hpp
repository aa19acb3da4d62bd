// The page's files, carried inside the program: each one brotli-compressed
// at build time, found by its exact absolute path through a perfect hash,
// and decompressed only when asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/errors.hpp"

namespace zev::shell {

struct EmbeddedFile {
  std::string_view key;           // "/index.html", "/assets/index-1a2b3c4d.js"
  std::string_view content_type;  // by extension
  std::size_t offset;             // of the compressed bytes in the blob
  std::size_t packed_size;
  std::size_t size;  // decompressed
};

struct PageFiles {
  std::span<const EmbeddedFile> files;  // in key order
  std::span<const int32_t> slots;       // hash slot -> index into files, or -1
  uint32_t seed;
  const unsigned char* blob;
  std::size_t blob_size;
  // "'sha256-<base64>'" of the script bundle as served.
  std::string_view script_hash;
};

// The file stored under exactly `key`; null when there is none.
const EmbeddedFile* find_file(const PageFiles& page, std::string_view key);

// The file's bytes as they were before packing.
Result<std::string> unpack(const PageFiles& page, const EmbeddedFile& file);

}  // namespace zev::shell

namespace zev {
// The page the program carries: defined by the generated page library it
// links (zev::pages::<name>() there, under its own name as well).
const shell::PageFiles& embedded_page();
}  // namespace zev
