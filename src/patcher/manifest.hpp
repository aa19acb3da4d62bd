// The signed manifest: its signature line, its records, the rules its
// content must meet, and the one way a manifest path becomes a disk path.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/config.hpp"

namespace zev::patcher {

// Index into `blocos`, then the byte offset of the object inside that block.
// Packed: every entry may hold one, and the padding would be a third of it.
struct __attribute__((packed)) BlockRef {
  uint32_t index = 0;
  uint64_t offset = 0;
  bool operator==(const BlockRef&) const = default;
};

static_assert(sizeof(BlockRef) == 12);

// An entry's block reference, if any: an optional BlockRef in 13 bytes of
// byte alignment, so that it and the pack share the entry's last word
// instead of taking three.
class BlockSlot {
 public:
  BlockSlot() = default;
  BlockSlot(std::nullopt_t) {}
  BlockSlot(const BlockRef& r) : ref_(r), has_(true) {}
  BlockSlot(const std::optional<BlockRef>& r) : ref_(r.value_or(BlockRef{})), has_(r.has_value()) {}

  bool has_value() const { return has_; }
  explicit operator bool() const { return has_; }
  void reset() { *this = BlockSlot(); }
  BlockRef& operator*() { return ref_; }
  const BlockRef& operator*() const { return ref_; }
  BlockRef* operator->() { return &ref_; }
  const BlockRef* operator->() const { return &ref_; }
  const BlockRef& value() const {
    if (!has_) throw std::bad_optional_access();
    return ref_;
  }
  operator std::optional<BlockRef>() const { return has_ ? std::optional<BlockRef>(ref_) : std::nullopt; }

  friend bool operator==(const BlockSlot& a, const BlockSlot& b) {
    return a.has_ == b.has_ && (!a.has_ || a.ref_ == b.ref_);
  }
  friend bool operator==(const BlockSlot& a, const BlockRef& b) { return a.has_ && a.ref_ == b; }
  friend bool operator==(const BlockSlot& a, std::nullopt_t) { return !a.has_; }

 private:
  BlockRef ref_{};
  bool has_ = false;
};

static_assert(sizeof(BlockSlot) == 13 && alignof(BlockSlot) == 1);

// An entry's hash text, exactly as the manifest gives it. A well-formed
// text (64 lower-case hex digits) is held as its 32 bytes: a manifest holds
// hundreds of thousands of them, and the text form would double their cost.
// Any other text, which the content rules refuse, is held as given on the
// heap, so the refusal can name it.
class HashText {
 public:
  static constexpr std::size_t kSize = 64;

  HashText() = default;
  HashText(std::string_view t) { assign(t); }
  HashText(const std::string& t) { assign(t); }
  HashText(const char* t) { assign(t); }
  HashText(const HashText& o) : raw_(o.raw_), other_(o.owns() ? new std::string(*o.other_) : o.other_) {}
  // A moved-from text keeps a well-formed text (its bytes are a copy) and
  // gives up any other.
  HashText(HashText&& o) noexcept : raw_(o.raw_), other_(o.owns() ? std::exchange(o.other_, nullptr) : o.other_) {}
  HashText& operator=(const HashText& o) {
    if (this != &o) {
      HashText copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  HashText& operator=(HashText&& o) noexcept {
    if (this != &o) {
      if (owns()) delete other_;
      raw_ = o.raw_;
      other_ = o.owns() ? std::exchange(o.other_, nullptr) : o.other_;
    }
    return *this;
  }
  ~HashText() {
    if (owns()) delete other_;
  }

  // The text, as the manifest gave it.
  std::string str() const;
  operator std::string() const { return str(); }
  std::size_t size() const { return well_formed() ? kSize : other_ ? other_->size() : 0; }
  bool empty() const { return size() == 0; }
  std::string substr(std::size_t at, std::size_t n = std::string::npos) const { return str().substr(at, n); }
  // Whether the text is 64 lower-case hex digits.
  bool well_formed() const { return other_ == well_formed_mark(); }
  // Bytes that tell hashes apart, for sets: the 32 bytes of a well-formed
  // text, otherwise the text. Points into this object.
  std::string_view key() const {
    if (well_formed()) return std::string_view(reinterpret_cast<const char*>(raw_.data()), raw_.size());
    // Even the empty text points into its owner, as a string's does.
    return other_ ? std::string_view(*other_) : std::string_view(reinterpret_cast<const char*>(raw_.data()), 0);
  }

  friend bool operator==(const HashText& a, const HashText& b) {
    return a.well_formed() == b.well_formed() && a.key() == b.key();
  }
  friend bool operator==(const HashText& a, std::string_view b) { return a.equals(b); }
  friend bool operator==(const HashText& a, const std::string& b) { return a.equals(b); }
  friend bool operator==(const HashText& a, const char* b) { return a.equals(b); }
  friend std::string operator+(std::string a, const HashText& b) { return a.append(b.str()); }
  friend std::string operator+(const HashText& a, std::string_view b) { return a.str().append(b); }
  friend std::string operator+(const HashText& a, const char* b) { return a.str().append(b); }
  friend std::ostream& operator<<(std::ostream& o, const HashText& h);

 private:
  void assign(std::string_view t);
  bool equals(std::string_view t) const;

  // Whether other_ is this text's own heap string.
  bool owns() const { return other_ && other_ != well_formed_mark(); }
  // other_ of a well-formed text, never read through: a flag of its own
  // would round the entry's hash up by eight bytes.
  static std::string* well_formed_mark() noexcept { return &mark_; }
  static inline std::string mark_;

  std::array<uint8_t, 32> raw_{};
  // The text when it is not well-formed and not empty (owned), or
  // well_formed_mark(), or none for the empty text.
  std::string* other_ = nullptr;
};

static_assert(sizeof(HashText) == 40);

// An entry's relative path. A path of up to kInline characters, as most
// are, is held in place: a heap string per entry would cost more than the
// characters themselves. A longer one is held on the heap. A view of it
// points into the entry itself when held in place.
class PathText {
 public:
  static constexpr std::size_t kInline = 47;

  PathText() = default;
  PathText(std::string_view t) { assign(t); }
  PathText(const std::string& t) { assign(t); }
  PathText(const char* t) { assign(t); }
  PathText(const PathText& o) { assign(o.view()); }
  PathText(PathText&& o) noexcept { take(o); }
  PathText& operator=(const PathText& o) {
    if (this != &o) {
      PathText copy(o);
      release();
      take(copy);
    }
    return *this;
  }
  PathText& operator=(PathText&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  ~PathText() { release(); }

  std::string_view view() const { return len_ == kHeap ? std::string_view(*heap()) : std::string_view(text_, len_); }
  operator std::string_view() const { return view(); }
  operator std::string() const { return str(); }
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return view().empty(); }

  friend bool operator==(const PathText& a, const PathText& b) { return a.view() == b.view(); }
  friend bool operator==(const PathText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const PathText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const PathText& a, const char* b) { return a.view() == b; }
  friend std::string operator+(std::string a, const PathText& b) { return a.append(b.view()); }
  friend std::string operator+(const char* a, const PathText& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const PathText& a, std::string_view b) { return a.str().append(b); }
  friend std::string operator+(const PathText& a, const char* b) { return a.str().append(b); }
  friend std::ostream& operator<<(std::ostream& o, const PathText& p);

 private:
  static constexpr uint8_t kHeap = 0xff;

  // Only on an object that holds nothing.
  void assign(std::string_view t);
  // The heap string's address is kept in the first bytes of text_, copied
  // in and out as bytes: a union beside len_ would round up to 56 bytes.
  std::string* heap() const {
    std::string* s;
    std::memcpy(&s, text_, sizeof s);
    return s;
  }
  void set_heap(std::string* s) {
    std::memcpy(text_, &s, sizeof s);
    len_ = kHeap;
  }
  void release() noexcept {
    if (len_ == kHeap) delete heap();
    len_ = 0;
  }
  // Takes `o`'s text and leaves `o` empty; this holds nothing before.
  void take(PathText& o) noexcept {
    std::memcpy(text_, o.text_, o.len_ == kHeap ? sizeof(std::string*) : o.len_);
    len_ = o.len_;
    o.len_ = 0;
  }

  // The characters held in place, or the heap string's address.
  alignas(std::string*) char text_[kInline];
  // The length of a text held in place, or kHeap.
  uint8_t len_ = 0;
};

static_assert(sizeof(PathText) == PathText::kInline + 1);
static_assert(PathText::kInline < 0xff && PathText::kInline >= sizeof(std::string*));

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
  PathText p;
  uint64_t s = 0;
  HashText h;
  uint64_t z = 0;
  Pack pk;
  BlockSlot b;
  bool operator==(const FileEntry&) const = default;
};

static_assert(sizeof(FileEntry) == 120);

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
// Told, now and then while the entry lists are read, that the first `n`
// bytes of the text have been read: a caller whose bytes can come back
// from elsewhere may let them leave memory (they may still be read again,
// as an error message looks back over them).
using ReadUpTo = std::function<void(std::size_t n)>;
// As above, telling `read_up_to` (when set) how far the reading is.
std::expected<Manifest, std::string> parse_manifest(std::string_view json_bytes, const ReadUpTo& read_up_to);

// A reader error as code "format" with the reader's message.
AppError to_format_error(std::string message);

// ---- content

Status check_hash_text(std::string_view h);
Status check_hash_text(const HashText& h);
inline Status check_hash_text(const std::string& h) { return check_hash_text(std::string_view(h)); }
inline Status check_hash_text(const char* h) { return check_hash_text(std::string_view(h)); }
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

// A set of texts of numbered items (a list's paths or hashes), held as the
// items' 32-bit positions in one open-addressed table sized for `n`: a
// quarter of TextSet's room, each text read back through `text(pos)`,
// which must stay valid while the set is used.
template <class Text>
class PositionSet {
 public:
  PositionSet(std::size_t n, Text text) : text_(std::move(text)) {
    std::size_t size = 16;
    while (size < n + n / 2) size <<= 1;
    slots_.assign(size, kEmpty);
    mask_ = size - 1;
  }
  // False when an item of the same text was already there.
  bool insert(uint32_t pos) {
    std::string_view t = text_(pos);
    for (std::size_t i = std::hash<std::string_view>{}(t)&mask_;; i = (i + 1) & mask_) {
      if (slots_[i] == kEmpty) {
        slots_[i] = pos;
        return true;
      }
      if (text_(slots_[i]) == t) return false;
    }
  }
  bool contains(std::string_view t) const {
    for (std::size_t i = std::hash<std::string_view>{}(t)&mask_;; i = (i + 1) & mask_) {
      if (slots_[i] == kEmpty) return false;
      if (text_(slots_[i]) == t) return true;
    }
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  Text text_;
  std::vector<uint32_t> slots_;
  std::size_t mask_ = 0;
};

// ---- paths

// `rel` under `root`, or "bad-path" with `rel` as given.
Result<std::filesystem::path> safe_join(const std::filesystem::path& root, std::string_view rel);
// The same test without the join, for callers that look the path up
// relative to the root themselves.
Status check_relative_path(std::string_view rel);

}  // namespace zev::patcher
