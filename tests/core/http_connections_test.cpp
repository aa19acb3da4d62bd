// Connections and threads of one client against a site that keeps its
// connections open: requests reuse them, a transfer that ended early never
// hands its half-read connection on, and async transfers share a few
// threads instead of one each.
#include <gtest/gtest.h>

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "core/http.hpp"
#include "core/runtime.hpp"
#include "support/test_site.hpp"
#include "support/test_tls.hpp"

namespace zev {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::TestSite;

std::shared_ptr<http::Client> client() {
  http::Options o;
  o.connect_timeout = 2s;
  o.read_timeout = 1s;
  o.ca_file = test::TestPki::get().ca_file();
  return http::make_client(o).value();
}

http::Request get(std::string url) {
  http::Request r;
  r.url = std::move(url);
  return r;
}

TEST(HttpConnections, SequentialRequestsShareOneConnection) {
  for (auto tls : {TestSite::Tls::none, TestSite::Tls::trusted}) {
    TestSite site(tls);
    site.keep_alive(true);
    site.on("/obj", Reply::bytes(10'000));
    auto c = client();
    for (int i = 0; i < 20; ++i) {
      auto a = c->fetch(get(site.url("/obj")));
      ASSERT_TRUE(a) << a.error().text();
      EXPECT_EQ(a->body, test::generated_body(10'000));
    }
    EXPECT_EQ(site.connections(), 1u);
    EXPECT_EQ(site.count("/obj"), 20u);
  }
}

TEST(HttpConnections, AServerThatClosesGetsANewConnection) {
  TestSite site;  // "Connection: close" on every answer
  site.on("/obj", Reply::ok("x"));
  auto c = client();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c->fetch(get(site.url("/obj"))).value().body, "x");
  EXPECT_EQ(site.connections(), 3u);
}

// After a transfer that ended before its body did, the next request on the
// same client gets its own whole answer, on a fresh connection.
TEST(HttpConnections, ATransferEndedEarlyLeavesNothingForTheNext) {
  struct Case {
    const char* name;
    Reply reply;
    std::function<std::expected<http::Transfer, http::Error>(http::Client&, const std::string&)> run;
  };
  Reply big = Reply::bytes(300'000);
  Reply reset = Reply::bytes(300'000);
  reset.reset_after = 70'000;
  Reply stall = Reply::bytes(300'000);
  stall.stall_after = 70'000;
  Reply longer = Reply::bytes(1000);
  longer.declared_length = 500;
  auto plain = [](http::Client& c, const std::string& url) { return c.send(get(url), nullptr, nullptr); };
  std::vector<Case> cases{
      {"reset mid-body", reset, plain},
      {"stalled body", stall, plain},
      {"body longer than announced", longer, plain},
      {"over the cap", big,
       [](http::Client& c, const std::string& url) {
         auto r = get(url);
         r.max_body = 1000;
         return c.send(r, nullptr, nullptr);
       }},
      {"head refused", big,
       [](http::Client& c, const std::string& url) {
         return c.send(
             get(url), [](const http::Head&) { return false; }, nullptr);
       }},
      {"chunk refused", big,
       [](http::Client& c, const std::string& url) {
         return c.send(get(url), nullptr, [](std::string_view) { return false; });
       }},
      {"cancelled", big,
       [](http::Client& c, const std::string& url) {
         auto r = get(url);
         r.cancel = std::make_shared<std::atomic<bool>>(false);
         auto flag = r.cancel;
         uint64_t seen = 0;
         return c.send(r, nullptr, [&seen, flag](std::string_view chunk) {
           seen += chunk.size();
           if (seen > 50'000) flag->store(true);
           return true;
         });
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TestSite site;
    site.keep_alive(true);
    site.on("/a", Reply::ok("first"));
    site.on("/fault", k.reply);
    site.on("/b", Reply::ok("second"));
    auto c = client();
    EXPECT_EQ(c->fetch(get(site.url("/a"))).value().body, "first");
    (void)k.run(*c, site.url("/fault"));
    auto b = c->fetch(get(site.url("/b")));
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_EQ(b->status(), 200u);
    EXPECT_EQ(b->body, "second");
    auto seen = site.requests();
    ASSERT_EQ(seen.size(), 3u);
    // The first connection carried the first two requests; the third had
    // a new one.
    EXPECT_EQ(seen[1].connection, seen[0].connection);
    EXPECT_NE(seen[2].connection, seen[1].connection);
  }
}

// Many async transfers, a few at a time: a few threads and a few
// connections carry all of them.
TEST(HttpConnections, AsyncTransfersShareThreadsAndConnections) {
  TestSite site;
  site.keep_alive(true);
  site.on("/obj", Reply::bytes(4096));
  auto c = client();
  Runtime rt(2, 1);
  constexpr int kWidth = 8, kEach = 25;
  std::mutex m;
  std::set<std::thread::id> threads;
  std::atomic<int> good{0};
  for (int w = 0; w < kWidth; ++w) {
    rt.spawn([&]() -> asio::awaitable<void> {
      for (int i = 0; i < kEach; ++i) {
        std::string body;
        auto t = co_await c->async_send(get(site.url("/obj")), nullptr, [&](std::string_view chunk) {
          {
            std::lock_guard l(m);
            threads.insert(std::this_thread::get_id());
          }
          body.append(chunk);
          return true;
        });
        if (t && t->end == http::End::complete && body == test::generated_body(4096)) ++good;
      }
    });
  }
  ASSERT_TRUE(rt.wait_idle(30s));
  EXPECT_EQ(good.load(), kWidth * kEach);
  EXPECT_LE(site.connections(), static_cast<std::size_t>(kWidth));
  // A thread is back among the idle ones a moment after its answer is
  // posted, so a few more than the width may have been made meanwhile.
  EXPECT_LE(threads.size(), static_cast<std::size_t>(2 * kWidth));
}

// A transfer that stalls holds its own thread only: others go on meanwhile.
TEST(HttpConnections, AStalledAsyncTransferHoldsUpNoOther) {
  TestSite site;
  site.keep_alive(true);
  Reply stall = Reply::bytes(100'000);
  stall.stall_after = 1000;
  site.on("/stall", stall);
  site.on("/obj", Reply::ok("quick"));
  auto c = client();
  Runtime rt(1, 1);
  std::atomic<int> quick{0};
  std::atomic<bool> stalled_done{false};
  rt.spawn([&]() -> asio::awaitable<void> {
    (void)co_await c->async_send(get(site.url("/stall")), nullptr, nullptr);
    stalled_done = true;
  });
  rt.spawn([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 10; ++i) {
      auto a = co_await c->async_fetch(get(site.url("/obj")));
      if (a && a->body == "quick" && !stalled_done.load()) ++quick;
    }
  });
  ASSERT_TRUE(rt.wait_idle(20s));
  EXPECT_EQ(quick.load(), 10);
  EXPECT_TRUE(stalled_done.load());
}

}  // namespace
}  // namespace zev
