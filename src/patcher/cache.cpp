/*
 * Turns the cache and the local state into JSON and back, and keeps a compact form of the cache
 * for lookups. The same cache text has two readers: parse_cache builds a map that can be changed,
 * CacheIndex::parse a sorted table, and their rules must stay alike. An index is filled by
 * reserve, then add, then seal, because find relies on sorted, unique keys. Files that cannot be
 * read or parsed load as empty or default values, while saving passes its Status on.
 */
#include "patcher/cache.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/json.hpp"
#include "platform/files.hpp"

namespace zev::patcher {

namespace {

// Writing and parse_cache share this table, but CacheIndex::parse spells the same names itself, so
// a change here must be repeated there.
constexpr std::array kCacheEntryKeys{json::member<&CacheEntry::s>("s"), json::member<&CacheEntry::m>("m"),
                                     json::member<&CacheEntry::h>("h")};

constexpr std::array kLocalStateKeys{json::member<&LocalState::version>("version", json::Presence::Optional),
                                     json::member<&LocalState::seq>("seq", json::Presence::Optional),
                                     json::member<&LocalState::installed>("installed", json::Presence::Optional)};

CacheEntry parse_cache_entry(json::Reader& r) {
  CacheEntry e;
  json::read_members(r, "CacheEntry", kCacheEntryKeys, e);
  return e;
}

Status write_file(platform::Files& files, const std::filesystem::path& path, const std::string& bytes) {
  // The launcher folder may hold account data: it is created closed to others.
  if (auto s = files.create_private_dir(path.parent_path()); !s) return s;
  return files.write_atomic(path, bytes);
}

}  // namespace

std::string cache_to_json(const Cache& cache) {
  json::Writer w;
  w.begin_object();
  for (const auto& [p, e] : cache) json::write_members(w.key(p), kCacheEntryKeys, e);
  w.end_object();
  return w.take();
}

std::string local_state_to_json(const LocalState& st) {
  json::Writer w;
  json::write_members(w, kLocalStateKeys, st);
  return w.take();
}

Status save_cache(platform::Files& files, const std::filesystem::path& path, const Cache& cache) {
  return write_file(files, path, cache_to_json(cache));
}

Status save_local_state(platform::Files& files, const std::filesystem::path& path, const LocalState& st) {
  return write_file(files, path, local_state_to_json(st));
}

Cache parse_cache(std::string_view text) {
  auto r = json::parse<Cache>(text, [](json::Reader& x) {
    if (x.peek() != json::Kind::Object) x.fail_type("a map");
    Cache c;
    x.begin_object();
    std::string key;
    while (x.next_key(key)) c[key] = parse_cache_entry(x);
    return c;
  });
  return r ? std::move(*r) : Cache{};
}

LocalState parse_local_state(std::string_view text) {
  auto r = json::parse<LocalState>(text, [](json::Reader& x) {
    LocalState st;
    json::read_members(x, "LocalState", kLocalStateKeys, st);
    return st;
  });
  return r ? std::move(*r) : LocalState{};
}

// Must come before the first add: a later call would free the block that existing slots point
// into. The bytes start uninitialised, as add fills its range before storing views of it.
void CacheIndex::reserve(std::size_t bytes) {
  text_ = std::make_unique_for_overwrite<char[]>(bytes);
  capacity_ = bytes;
  used_ = 0;
}

// Copies key and hash side by side, so the slot does not depend on the caller's strings. With
// used_ at 10, a 5-byte key takes 10 to 14, a 4-byte hash 15 to 18, and used_ becomes 19.
void CacheIndex::add(std::string_view key, uint64_t s, uint64_t m, std::string_view h) {
  // The block was made for every key and hash there is.
  if (capacity_ - used_ < key.size() + h.size()) throw std::length_error("cache index block too small");
  char* at = text_.get() + used_;
  std::copy(key.begin(), key.end(), at);
  std::copy(h.begin(), h.end(), at + key.size());
  used_ += key.size() + h.size();
  slots_.push_back(Slot{std::string_view(at, key.size()), Entry{s, m, std::string_view(at + key.size(), h.size())}});
}

void CacheIndex::seal() {
  // A key written twice keeps its last entry, as the map's assignment does.
  std::stable_sort(slots_.begin(), slots_.end(), [](const Slot& a, const Slot& b) { return a.key < b.key; });
  // Compacts in place; out never passes i, so no unread slot is overwritten. Keys a, a, b with
  // entries 1, 2, 3 end as a with 2 and b with 3, because the first a is skipped for its equal
  // neighbour.
  std::size_t out = 0;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (i + 1 < slots_.size() && slots_[i + 1].key == slots_[i].key) continue;
    slots_[out++] = slots_[i];
  }
  slots_.resize(out);
}

CacheIndex CacheIndex::parse(std::string_view text) {
  CacheIndex index;
  // Keys and hashes are never longer than the text that writes them.
  index.reserve(text.size());
  try {
    json::Reader r(text);
    if (r.peek() != json::Kind::Object) r.fail_type("a map");
    r.begin_object();
    std::string key;
    std::string decoded;
    while (r.next_key(key)) {
      // The same record rules as parse_cache_entry: s, m and h required, a
      // repeated key refused, other keys skipped, or [s, m, h].
      uint64_t s = 0, m = 0;
      std::string_view h;
      auto read_h = [&] {
        if (r.peek() != json::Kind::String) r.fail_type("a string");
        std::string_view raw = r.raw_value();
        if (raw.find('\\') == std::string_view::npos) {
          // With no escapes, the characters between the quotes are the value itself, so h can view
          // the input without building a string.
          h = raw.substr(1, raw.size() - 2);
        } else {
          // Escapes need real decoding. The result goes to a string declared outside the loop, so
          // h stays valid until add copies it.
          json::Reader one(raw);
          decoded = one.read_string();
          h = decoded;
        }
      };
      if (r.peek() == json::Kind::Object) {
        r.begin_object();
        bool seen[3] = {false, false, false};
        std::string name;
        while (r.next_key(name)) {
          int i = name == "s" ? 0 : name == "m" ? 1 : name == "h" ? 2 : -1;
          if (i < 0) {
            r.skip_value();
            continue;
          }
          if (seen[i]) r.fail("duplicate field");
          seen[i] = true;
          if (i == 0)
            s = r.read_u64();
          else if (i == 1)
            m = r.read_u64();
          else
            read_h();
        }
        // Without this test an absent s or m would pass as the 0 it was initialised with.
        if (!seen[0] || !seen[1] || !seen[2]) r.fail("missing field");
      } else if (r.peek() == json::Kind::Array) {
        // The array form goes by position: exactly three elements, in the order s, m, h.
        r.begin_array();
        if (!r.has_next_element()) r.fail("invalid length");
        s = r.read_u64();
        if (!r.has_next_element()) r.fail("invalid length");
        m = r.read_u64();
        if (!r.has_next_element()) r.fail("invalid length");
        read_h();
        if (r.has_next_element()) r.fail("trailing characters");
      } else {
        r.fail_type("struct CacheEntry");
      }
      index.add(key, s, m, h);
    }
    r.expect_end();
  } catch (const json::Error&) {
    // A new index, since the one being filled may already hold entries read before the error.
    return CacheIndex{};
  }
  index.seal();
  return index;
}

CacheIndex CacheIndex::of(const Cache& cache) {
  CacheIndex index;
  // Sums the exact bytes add will need. Seal is not called, as the map already yields unique keys
  // in ascending order.
  std::size_t bytes = 0;
  for (const auto& [p, e] : cache) bytes += p.size() + e.h.size();
  index.reserve(bytes);
  index.slots_.reserve(cache.size());
  for (const auto& [p, e] : cache) index.add(p, e.s, e.m, e.h);
  return index;
}

// Tries the slot at hint, then falls back to a binary search. A hit leaves hint just past the
// found slot; a miss leaves it unchanged, so an unknown path does not lose the caller's place.
// With keys a, b, c and hint 0, looking up b searches and sets hint to 2, and c is then found
// directly.
const CacheIndex::Entry* CacheIndex::find(std::string_view p, std::size_t& hint) const {
  if (hint < slots_.size() && slots_[hint].key == p) return &slots_[hint++].entry;
  auto it =
      std::lower_bound(slots_.begin(), slots_.end(), p, [](const Slot& s, std::string_view k) { return s.key < k; });
  if (it == slots_.end() || it->key != p) return nullptr;
  hint = static_cast<std::size_t>(it - slots_.begin()) + 1;
  return &it->entry;
}

Cache CacheIndex::to_cache() const {
  Cache c;
  // Slots are sorted, so each key belongs at the end and the hint spares a tree search.
  for (const Slot& s : slots_)
    c.emplace_hint(c.end(), std::string(s.key), CacheEntry{s.entry.s, s.entry.m, std::string(s.entry.h)});
  return c;
}

Cache load_cache(platform::Files& files, const std::filesystem::path& path) {
  auto bytes = files.read(path);
  if (!bytes) return {};
  return parse_cache(*bytes);
}

LocalState load_local_state(platform::Files& files, const std::filesystem::path& path) {
  auto bytes = files.read(path);
  if (!bytes) return {};
  return parse_local_state(*bytes);
}

Result<std::pair<uint64_t, uint64_t>> file_size_and_mtime(platform::Files& files, const std::filesystem::path& p) {
  auto info = files.stat(p);
  if (!info) return std::unexpected(to_io_error(info.error()));
  return std::pair<uint64_t, uint64_t>{info->size, info->mtime_ns};
}

}  // namespace zev::patcher
