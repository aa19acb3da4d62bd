#include "core/endpoints.hpp"

#include <gtest/gtest.h>

namespace zev {
namespace {

TEST(Endpoints, Addresses) {
  EXPECT_EQ(endpoints::manifest("https://p.example/live/", 1700000000),
            "https://p.example/live/manifest.zev?t=1700000000");
  EXPECT_EQ(endpoints::manifest("https://p.example/live/", 0), "https://p.example/live/manifest.zev?t=0");
  std::string h(64, 'a');
  h.replace(0, 2, "3f");
  EXPECT_EQ(endpoints::block("https://p.example/live/", h), "https://p.example/live/objects/blocos/" + h);
  EXPECT_EQ(endpoints::object("https://p.example/live/", h), "https://p.example/live/objects/3f/" + h);
  EXPECT_EQ(endpoints::feed("https://s.example/api/launcher", "pt-BR"), "https://s.example/api/launcher?lang=pt-BR");
  // The feed's address is used as it stands.
  EXPECT_EQ(endpoints::feed("https://s.example/api/launcher/", "en"), "https://s.example/api/launcher/?lang=en");
  // Every trailing "/" of the site's address goes before a path.
  EXPECT_EQ(endpoints::ping("https://s.example"), "https://s.example/api/launcher/ping");
  EXPECT_EQ(endpoints::lag("https://s.example/"), "https://s.example/api/launcher/lag");
  EXPECT_EQ(endpoints::crash("https://s.example///"), "https://s.example/api/launcher/crash");
  EXPECT_EQ(endpoints::falha("http://127.0.0.1:9"), "http://127.0.0.1:9/api/launcher/falha");
  EXPECT_EQ(endpoints::site("/", "/x"), "/x");
}

TEST(Endpoints, TimeOuts) {
  using namespace std::chrono_literals;
  EXPECT_EQ(endpoints::manifest_timeout, 300s);
  EXPECT_EQ(endpoints::feed_timeout, 8s);
  EXPECT_EQ(endpoints::ping_timeout, 10s);
  EXPECT_EQ(endpoints::lag_timeout, 25s);
  EXPECT_EQ(endpoints::crash_timeout, 60s);
  EXPECT_EQ(endpoints::falha_timeout, 10s);
}

TEST(Endpoints, WhatCountsAsAnAnswer) {
  EXPECT_TRUE(endpoints::is_2xx(200));
  EXPECT_TRUE(endpoints::is_2xx(299));
  EXPECT_FALSE(endpoints::is_2xx(300));
  EXPECT_FALSE(endpoints::is_failure_status(399));
  EXPECT_TRUE(endpoints::is_failure_status(400));
  EXPECT_TRUE(endpoints::is_failure_status(599));
  EXPECT_FALSE(endpoints::is_failure_status(600));
  using V = endpoints::CrashVerdict;
  EXPECT_EQ(endpoints::crash_verdict(201), V::accepted);
  EXPECT_EQ(endpoints::crash_verdict(400), V::refused);
  EXPECT_EQ(endpoints::crash_verdict(413), V::refused);
  EXPECT_EQ(endpoints::crash_verdict(404), V::later);
  EXPECT_EQ(endpoints::crash_verdict(500), V::later);
  EXPECT_TRUE(endpoints::falha_done(204));
  EXPECT_TRUE(endpoints::falha_done(404));
  EXPECT_FALSE(endpoints::falha_done(408));
  EXPECT_FALSE(endpoints::falha_done(429));
  EXPECT_FALSE(endpoints::falha_done(500));
  EXPECT_FALSE(endpoints::falha_done(302));
}

}  // namespace
}  // namespace zev
