// The requests made of the game's web service: how each address is built
// from the configured bases, and each request's own time-out. Only the
// manifest goes through `list_client`.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zev::endpoints {

// The per-request time-outs; blocks and objects have none of their own.
inline constexpr std::chrono::seconds manifest_timeout{300};
inline constexpr std::chrono::seconds feed_timeout{8};
inline constexpr std::chrono::seconds ping_timeout{10};
inline constexpr std::chrono::seconds lag_timeout{25};
inline constexpr std::chrono::seconds crash_timeout{60};
inline constexpr std::chrono::seconds falha_timeout{10};

// `patch` always ends in "/".
// patch + "manifest.zev?t=" + Unix seconds.
std::string manifest(std::string_view patch, uint64_t unix_seconds);
// patch + "objects/blocos/" + hash.
std::string block(std::string_view patch, std::string_view hash);
// patch + "objects/" + the hash's first two characters + "/" + hash.
std::string object(std::string_view patch, std::string_view hash);
// feed + "?lang=" + code.
std::string feed(std::string_view feed_url, std::string_view lang);
// The site's base with every trailing "/" stripped, then `path`.
std::string site(std::string_view site_url, std::string_view path);
std::string ping(std::string_view site_url);   // site + "/api/launcher/ping"
std::string lag(std::string_view site_url);    // site + "/api/launcher/lag"
std::string crash(std::string_view site_url);  // site + "/api/launcher/crash"
std::string falha(std::string_view site_url);  // site + "/api/launcher/falha"

// What counts as an answer.
constexpr bool is_2xx(unsigned status) { return status >= 200 && status <= 299; }
// Blocks, objects and the feed: a status from 400 to 599 is a failure.
constexpr bool is_failure_status(unsigned status) { return status >= 400 && status <= 599; }
// Crash reports: 2xx accepted, 400 and 413 refused for good, else try later.
enum class CrashVerdict { accepted, refused, later };
constexpr CrashVerdict crash_verdict(unsigned status) {
  if (is_2xx(status)) return CrashVerdict::accepted;
  if (status == 400 || status == 413) return CrashVerdict::refused;
  return CrashVerdict::later;
}
// Failure reports: 2xx, or 4xx other than 408 and 429, are done; anything
// else is kept and sent again.
constexpr bool falha_done(unsigned status) {
  return is_2xx(status) || (status >= 400 && status <= 499 && status != 408 && status != 429);
}

}  // namespace zev::endpoints
