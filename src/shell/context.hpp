// What the window needs to know before it opens: the page's origin and
// content-security policy, the inspector port and the page's languages.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zev::shell {

inline constexpr std::string_view kScheme = "zev";
inline constexpr std::string_view kOrigin = "zev://app";
inline constexpr std::string_view kStartUri = "zev://app/index.html";
inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "ZEV Valdren Online";
inline constexpr std::string_view kProductName = "ZEV Valdren";
inline constexpr int kWindowWidth = 1200;
inline constexpr int kWindowHeight = 720;

// The policy sent with the page: six directives; script-src holds the bundle's
// hash source, connect-src only our own scheme, so no web request leaves
// the page.
std::string content_security_policy(std::string_view script_hash);

// True for an address on our own origin ("zev://app/...").
bool is_own_uri(std::string_view uri);

// ZEV_DEVTOOLS_PORT: an optional "+", then ASCII digits only (leading zeros
// allowed), at most 65535. Nothing for anything else.
std::optional<uint16_t> devtools_port(const std::optional<std::string>& value);

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The desktop's languages as the engine wants them ("pt-BR", "en"): the
// list in LANGUAGE, else the first of LC_ALL, LC_MESSAGES and LANG that is
// set; "C" and "POSIX" name no language.
std::vector<std::string> preferred_languages(const EnvLookup& env);

}  // namespace zev::shell
