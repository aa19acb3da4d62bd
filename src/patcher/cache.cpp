#include "patcher/cache.hpp"

#include "base/json.hpp"
#include "platform/files.hpp"

namespace zev::patcher {

namespace {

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
