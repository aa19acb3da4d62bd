/*
 * Works out window settings from plain values: the policy text, the test for the page's own
 * addresses, the inspector port and the language list. The functions keep no state, and the
 * environment is read through a lookup passed in by the caller.
 */
#include "shell/context.hpp"

#include <charconv>

namespace zev::shell {

std::string content_security_policy(std::string_view script_hash) {
  std::string own(kScheme);
  own += ':';
  std::string p = "default-src 'self'; img-src 'self' data: " + own +
                  "; style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self'";
  // An empty hash leaves script-src at 'self' alone, without a trailing space.
  if (!script_hash.empty()) {
    p += ' ';
    p += script_hash;
  }
  p += "; connect-src " + own + " " + std::string(kOrigin);
  return p;
}

bool is_own_uri(std::string_view uri) {
  std::string prefix(kOrigin);
  prefix += '/';
  return uri.starts_with(prefix);
}

std::optional<uint16_t> devtools_port(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view v = *value;
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  for (char c : v)
    if (c < '0' || c > '9') return std::nullopt;
  // Leading zeros do not count towards the range.
  while (v.size() > 1 && v.front() == '0') v.remove_prefix(1);
  // Five digits are at most 99999, which fits `n`, so the conversion cannot overflow and the range
  // test below is enough. "+00080" arrives here as "80".
  if (v.size() > 5) return std::nullopt;
  unsigned n = 0;
  std::from_chars(v.data(), v.data() + v.size(), n);
  if (n > 65535) return std::nullopt;
  return static_cast<uint16_t>(n);
}

namespace {

// "pt_BR.UTF-8@euro" -> "pt-BR"; nothing for "C" and "POSIX".
std::optional<std::string> language_tag(std::string_view locale) {
  auto cut = locale.find_first_of(".@");
  if (cut != std::string_view::npos) locale = locale.substr(0, cut);
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string tag(locale);
  for (char& c : tag)
    if (c == '_') c = '-';
  for (char c : tag)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  return tag;
}

}  // namespace

std::vector<std::string> preferred_languages(const EnvLookup& env) {
  std::vector<std::string> out;
  auto add = [&](std::string_view locale) {
    auto tag = language_tag(locale);
    if (!tag) return;
    for (const auto& t : out)
      if (t == *tag) return;
    out.push_back(*tag);
  };
  if (auto list = env("LANGUAGE"); list && !list->empty()) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      auto colon = rest.find(':');
      add(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    // A LANGUAGE list without one usable entry, such as "C", falls through to the other variables.
    if (!out.empty()) return out;
  }
  for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto v = env(name);
    if (!v || v->empty()) continue;
    add(*v);
    // The first variable that is set decides, even if it names no language: LC_ALL=C with
    // LANG=pt_BR gives an empty list.
    break;
  }
  return out;
}

}  // namespace zev::shell
