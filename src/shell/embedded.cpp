/*
 * Finds page files by key in a prebuilt hash table and unpacks them with Brotli from one shared
 * blob.
 */
#include "shell/embedded.hpp"

#include <brotli/decode.h>

#include "shell/page_hash.hpp"

namespace zev::shell {

const EmbeddedFile* find_file(const PageFiles& page, std::string_view key) {
  if (page.slots.empty()) return nullptr;
  // The table must have been built with the same hash, seed and slot count; there is no probing of
  // further slots.
  uint32_t slot = page_key_hash(page.seed, key) % page.slots.size();
  int32_t index = page.slots[slot];
  if (index < 0 || static_cast<std::size_t>(index) >= page.files.size()) return nullptr;
  const EmbeddedFile& f = page.files[static_cast<std::size_t>(index)];
  // An unknown key can land on an occupied slot, so the key itself is compared.
  return f.key == key ? &f : nullptr;
}

Result<std::string> unpack(const PageFiles& page, const EmbeddedFile& file) {
  // Written as a subtraction after the first test, so a huge offset plus size cannot wrap round
  // and pass.
  if (file.offset > page.blob_size || file.packed_size > page.blob_size - file.offset)
    return fail(err::io, "embedded file out of range: " + std::string(file.key));
  std::string out(file.size, '\0');
  std::size_t got = out.size();
  auto rc =
      BrotliDecoderDecompress(file.packed_size, page.blob + file.offset, &got, reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || got != file.size)
    return fail(err::io, "embedded file does not unpack: " + std::string(file.key));
  return out;
}

}  // namespace zev::shell
