#include "patcher/cache.hpp"

#include "base/json.hpp"
#include "platform/files.hpp"

namespace zev::patcher {

namespace {

CacheEntry parse_cache_entry(json::Reader& r) {
  using json::Presence;
  using json::Reader;
  CacheEntry e;
  json::read_record(r, "CacheEntry",
                    {{"s", Presence::Required, [&](Reader& x) { e.s = x.read_u64(); }},
                     {"m", Presence::Required, [&](Reader& x) { e.m = x.read_u64(); }},
                     {"h", Presence::Required, [&](Reader& x) { e.h = x.read_string(); }}});
  return e;
}

Status write_file(platform::Files& files, const std::filesystem::path& path, const std::string& bytes) {
  if (auto s = files.create_dirs(path.parent_path()); !s) return s;
  return files.write_atomic(path, bytes);
}

}  // namespace

std::string cache_to_json(const Cache& cache) {
  json::Writer w;
  w.begin_object();
  for (const auto& [p, e] : cache) {
    w.key(p).begin_object().field("s", e.s).field("m", e.m).field("h", e.h).end_object();
  }
  w.end_object();
  return w.take();
}

std::string local_state_to_json(const LocalState& st) {
  json::Writer w;
  w.begin_object().field("version", st.version).field("seq", st.seq).field("installed", st.installed).end_object();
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
    using json::Presence;
    using json::Reader;
    LocalState st;
    json::read_record(x, "LocalState",
                      {{"version", Presence::Optional,
                        [&](Reader& y) {
                          if (y.peek() == json::Kind::Null) {
                            y.read_null();
                            st.version.reset();
                          } else {
                            st.version = y.read_string();
                          }
                        }},
                       {"seq", Presence::Optional, [&](Reader& y) { st.seq = y.read_u64(); }},
                       {"installed", Presence::Optional, [&](Reader& y) { st.installed = y.read_bool(); }}});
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
