// The signed manifest: its signature line, its records, the rules its
// content must meet, and the one way a manifest path becomes a disk path.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/config.hpp"

namespace zev::patcher {

// Index into `blocos`, then the byte offset of the object inside that block.
struct BlockRef {
  uint32_t index = 0;
  uint64_t offset = 0;
  bool operator==(const BlockRef&) const = default;
};

// An entry's hash text, exactly as the manifest gives it. A text of the
// well-formed length is held in place: a heap string per entry would cost
// more than the 64 characters themselves. Any other text, which the
// content rules refuse, is held on the heap.
class HashText {
 public:
  static constexpr std::size_t kSize = 64;

  HashText() = default;
  HashText(std::string_view t) { assign(t); }
  HashText(const std::string& t) { assign(t); }
  HashText(const char* t) { assign(t); }
  HashText(const HashText& o) { assign(o.view()); }
  HashText& operator=(const HashText& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  HashText(HashText&&) noexcept = default;
  HashText& operator=(HashText&&) noexcept = default;

  std::string_view view() const {
    if (other_) return *other_;
    // Even the empty text points into its owner, as a string's does.
    return std::string_view(text_, text_[0] ? kSize : 0);
  }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }
  std::string_view substr(std::size_t at, std::size_t n = std::string_view::npos) const { return view().substr(at, n); }

  friend bool operator==(const HashText& a, const HashText& b) { return a.view() == b.view(); }
  friend bool operator==(const HashText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const HashText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const HashText& a, const char* b) { return a.view() == b; }
  friend std::string operator+(std::string a, const HashText& b) { return a.append(b.view()); }
  friend std::string operator+(const HashText& a, std::string_view b) { return a.str().append(b); }
  friend std::string operator+(const HashText& a, const char* b) { return a.str().append(b); }
  friend std::ostream& operator<<(std::ostream& o, const HashText& h);

 private:
  void assign(std::string_view t);

  // In place when `other_` is empty: all kSize characters, or the empty
  // text when the first is NUL (a text of that length starting with NUL
  // goes to the heap).
  char text_[kSize] = {};
  std::unique_ptr<std::string> other_;
};

// An entry's pack. Only the high-definition pack "hd" changes what is
// installed: any other name is kept only as being some other pack, in one
// byte instead of a string per entry.
class Pack {
 public:
  Pack() = default;
  Pack(std::nullopt_t) {}
  Pack(std::string_view name) : kind_(name == "hd" ? Kind::hd : Kind::other) {}
  Pack(const std::string& name) : Pack(std::string_view(name)) {}
  Pack(const char* name) : Pack(std::string_view(name)) {}
  Pack(const std::optional<std::string>& name) : kind_(name ? Pack(*name).kind_ : Kind::none) {}

  // Whether the entry names a pack at all.
  explicit operator bool() const { return kind_ != Kind::none; }
  bool is_hd() const { return kind_ == Kind::hd; }
  bool operator==(const Pack&) const = default;

 private:
  enum class Kind : uint8_t { none, hd, other };
  Kind kind_ = Kind::none;
};

struct FileEntry {
  std::string p;
  uint64_t s = 0;
  HashText h;
  uint64_t z = 0;
  Pack pk;
  std::optional<BlockRef> b;
  bool operator==(const FileEntry&) const = default;
};

struct Bloco {
  std::string h;
  uint64_t z = 0;
  bool operator==(const Bloco&) const = default;
};

struct Tweak {
  std::string id;
  int32_t ordem = 0;
  std::map<std::string, std::string> nome;
  std::map<std::string, std::string> desc;
  std::vector<FileEntry> files;
};

struct Manifest {
  uint32_t format = 0;
  uint64_t seq = 0;
  std::string version;
  std::string created;
  std::vector<FileEntry> files;
  std::vector<FileEntry> seed;
  std::vector<std::string> removed;
  std::optional<FileEntry> launcher;
  std::optional<GameCfg> game;
  std::vector<Tweak> tweaks;
  std::vector<Bloco> blocos;
};

inline constexpr uint32_t kManifestFormat = 1;

// ---- signature

using PublicKey = std::array<unsigned char, 32>;

// The configured key, trimmed and decoded; refused with code "signature".
Result<PublicKey> decode_public_key(std::string_view text);

// Checks the signature line against the bytes after the first line feed
// and gives those bytes (the JSON document). Nothing of the document is
// parsed before this succeeds.
Result<std::string_view> verify_manifest(const PublicKey& key, std::string_view bytes);

// ---- reading

FileEntry parse_file_entry(json::Reader& r);
std::vector<Bloco> parse_blocos(json::Reader& r);
std::vector<Tweak> parse_tweaks(json::Reader& r);
std::expected<Manifest, std::string> parse_manifest(std::string_view json_bytes);

// A reader error as code "format" with the reader's message.
AppError to_format_error(std::string message);

// ---- content

Status check_hash_text(std::string_view h);
// The content rules in order; drops block references that do not fit.
Status apply_content_rules(Manifest& m);

// Every path of the lists names its own file: a path listed twice, or one
// that is also the folder of another ("a" and "a/b"), is refused with a
// "format" error naming it (two objects would meet in one file).
Status check_distinct_paths(const std::vector<FileEntry>& files, const std::vector<FileEntry>& seed);

// A set of texts that live elsewhere (a manifest's paths or hashes), in one
// open-addressed table sized for `n`: no node per text, which for a large
// manifest is most of what a node-based set costs. The texts must outlive
// it, and at most `n` are inserted.
class TextSet {
 public:
  explicit TextSet(std::size_t n);
  // False when the text was already there.
  bool insert(std::string_view t);
  bool contains(std::string_view t) const;

 private:
  // An empty slot holds no data pointer; a held text always has one, even
  // when it is empty (it points into its owner).
  std::vector<std::string_view> slots_;
  std::size_t mask_ = 0;
};

// ---- paths

// `rel` under `root`, or "bad-path" with `rel` as given.
Result<std::filesystem::path> safe_join(const std::filesystem::path& root, std::string_view rel);
// The same test without the join, for callers that look the path up
// relative to the root themselves.
Status check_relative_path(std::string_view rel);

}  // namespace zev::patcher
