/*
 * Addresses are built by plain concatenation: nothing is percent-encoded or checked, so each part
 * appears exactly as given. The four report addresses go through `site`, which alone normalizes
 * its base.
 */
#include "core/endpoints.hpp"

namespace zev::endpoints {

std::string manifest(std::string_view patch, uint64_t unix_seconds) {
  return std::string(patch) + "manifest.zev?t=" + std::to_string(unix_seconds);
}

std::string block(std::string_view patch, std::string_view hash) {
  return std::string(patch) + "objects/blocos/" + std::string(hash);
}

std::string object(std::string_view patch, std::string_view hash) {
  // Hash "ab12" gives "objects/ab/ab12"; a hash shorter than two characters does not throw, as
  // substr clamps the count.
  return std::string(patch) + "objects/" + std::string(hash.substr(0, 2)) + "/" + std::string(hash);
}

std::string feed(std::string_view feed_url, std::string_view lang) {
  return std::string(feed_url) + "?lang=" + std::string(lang);
}

std::string site(std::string_view site_url, std::string_view path) {
  while (!site_url.empty() && site_url.back() == '/') site_url.remove_suffix(1);
  // `path` must bring its own leading "/": "base//" and "/x" give "base/x".
  return std::string(site_url) + std::string(path);
}

std::string ping(std::string_view site_url) { return site(site_url, "/api/launcher/ping"); }
std::string lag(std::string_view site_url) { return site(site_url, "/api/launcher/lag"); }
std::string crash(std::string_view site_url) { return site(site_url, "/api/launcher/crash"); }
std::string falha(std::string_view site_url) { return site(site_url, "/api/launcher/falha"); }

}  // namespace zev::endpoints
