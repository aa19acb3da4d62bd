// The key hash of the embedded page table. The build-time packer and the
// program share it, so a key found at build time is found again at run time.
#pragma once

#include <cstdint>
#include <string_view>

namespace zev::shell {

// FNV-1a over the key, started from `seed`, then mixed so that the low bits
// used as a slot depend on every byte.
constexpr uint32_t page_key_hash(uint32_t seed, std::string_view key) {
  uint32_t h = 2166136261u ^ seed;
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  return h;
}

}  // namespace zev::shell
