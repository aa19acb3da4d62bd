// What the window is told before it opens: the inspector port, the page's
// languages and its own origin.
#include <gtest/gtest.h>

#include <map>

#include "shell/context.hpp"

namespace zev::shell {
namespace {

// One leading plus and any number of zeros are accepted, so the limit is on the value and not the
// length: 000000065535 passes and 65536 does not. Spaces are not trimmed, and 0 is a number,
// distinct from unset.
TEST(DevtoolsPort, ReadsAnUnsignedSixteenBitNumber) {
  const std::pair<std::optional<std::string>, std::optional<uint16_t>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"9222", 9222},
      {"+0080", 80},
      {"0", 0},
      {"000000065535", 65535},
      {"65536", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"9222 ", std::nullopt},
      {" 9222", std::nullopt},
      {"abc", std::nullopt},
      {"92a2", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(devtools_port(in), want) << in.value_or("<unset>");
}

TEST(PreferredLanguages, ComeFromTheLocaleVariablesInOrder) {
  using Env = std::map<std::string, std::string, std::less<>>;
  // LANGUAGE comes first, then LC_ALL, LC_MESSAGES and LANG. An empty or C LANGUAGE falls through
  // to the next, but LC_ALL=C ends the search with no language. Encoding and modifier are cut, the
  // underscore becomes a hyphen, repeats are dropped, and a name with a stray character such as a
  // quote is left out.
  const std::pair<Env, std::vector<std::string>> cases[] = {
      {{}, {}},
      {{{"LANG", "pt_BR.UTF-8"}}, {"pt-BR"}},
      {{{"LANG", "pt_BR.UTF-8"}, {"LC_MESSAGES", "es_ES@euro"}}, {"es-ES"}},
      {{{"LANG", "pt_BR.UTF-8"}, {"LC_ALL", "en_US.UTF-8"}, {"LC_MESSAGES", "es_ES"}}, {"en-US"}},
      {{{"LANGUAGE", "pt_PT:pt:en"}, {"LANG", "es_ES.UTF-8"}}, {"pt-PT", "pt", "en"}},
      {{{"LANGUAGE", ""}, {"LANG", "es_ES.UTF-8"}}, {"es-ES"}},
      {{{"LANGUAGE", "C"}, {"LANG", "es_ES.UTF-8"}}, {"es-ES"}},
      {{{"LC_ALL", "C"}, {"LANG", "pt_BR.UTF-8"}}, {}},
      {{{"LANG", "POSIX"}}, {}},
      {{{"LANG", "C.UTF-8"}}, {}},
      {{{"LANGUAGE", "en:en_GB:en"}}, {"en", "en-GB"}},
      {{{"LANG", "x\"y"}}, {}},
  };
  for (const auto& [env, want] : cases) {
    auto got = preferred_languages([&](std::string_view name) -> std::optional<std::string> {
      // The map's transparent comparison lets it be searched by string_view without building a
      // string.
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(got, want);
  }
}

TEST(OwnOrigin, IsTheSchemeAndHostExactly) {
  EXPECT_TRUE(is_own_uri("zev://app/index.html"));
  EXPECT_TRUE(is_own_uri("zev://app/assets/a.js?x"));
  for (std::string_view u : {"zev://app", "zev://application/index.html", "zev://other/index.html",
                             "http://app/index.html", "zev://app.evil/", "about:blank", "ZEV://app/index.html"})
    EXPECT_FALSE(is_own_uri(u)) << u;
}

}  // namespace
}  // namespace zev::shell
