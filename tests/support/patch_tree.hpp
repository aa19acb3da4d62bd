// Builds a signed patch tree as the patch server publishes it:
// manifest.zev (signature line, line feed, JSON), the single objects
// objects/<h[0:2]>/<h> and the blocks objects/blocos/<h>, plus the damaged
// variants that tests of the check and the update need.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "support/signing.hpp"

namespace zev::test {

struct TreeFile {
  std::string p;
  std::string bytes;
  std::optional<std::string> pk;
  // Index of the block that also carries the object.
  std::optional<std::size_t> block;
};

struct TreeTweak {
  std::string id;
  int32_t ordem = 0;
  std::map<std::string, std::string> nome;
  std::map<std::string, std::string> desc;
  std::vector<TreeFile> files;
};

enum class Damage {
  None,
  FlippedByte,     // one byte of the JSON changed after signing
  ShortSignature,  // the signature line holds 63 bytes
  NoLineFeed,      // signature and JSON without the line feed between them
  BadHash,         // the first file's hash in upper case (signed)
  BadPath,         // the first file's path climbs out of the root (signed)
  LowerSeq,        // seq one below the tree's (signed)
  CorruptBlock,    // block 0 on disk differs from its hash
  CorruptObject,   // the first file's single object on disk differs from its hash
  // The launcher's object is listed and stored under the hash of other
  // bytes (signed): it downloads whole and unpacks to the wrong content.
  LauncherMismatch,
};

class PatchTree {
 public:
  explicit PatchTree(const KeyPair& key) : key_(&key) {}

  uint32_t format = 1;
  uint64_t seq = 1;
  std::string version = "1.0.0";
  std::string created;
  std::vector<TreeFile> files;
  std::vector<TreeFile> seed;
  std::vector<std::string> removed;
  std::optional<GameCfg> game;
  std::optional<TreeFile> launcher;
  std::vector<TreeTweak> tweaks;
  // Number of blocks; files name theirs by index.
  std::size_t blocks = 0;
  // End the signature line with CR LF.
  bool crlf = false;

  PatchTree& add(std::string p, std::string bytes, std::optional<std::size_t> block = std::nullopt);

  // The JSON document (compact, deterministic).
  std::string manifest_json(Damage d = Damage::None) const;
  // The whole manifest.zev.
  std::string manifest_zev(Damage d = Damage::None) const;
  // Writes manifest.zev and the objects under `dir` (the patch base address).
  void write(const std::filesystem::path& dir, Damage d = Damage::None) const;

  // zstd with a fixed level, so sizes are stable within a run.
  static std::string compress(std::string_view bytes);

 private:
  struct Block {
    std::string bytes;
    std::map<std::string, uint64_t> offsets;  // object hash -> offset
  };
  std::vector<Block> build_blocks() const;
  std::vector<const TreeFile*> all_files() const;
  const KeyPair* key_;
};

}  // namespace zev::test
