// The loopback test site itself: scripted sequences, framing, the record.
#include "support/test_site.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/http.hpp"
#include "support/test_tls.hpp"

namespace zev {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::TestSite;

// Trusts the test CA, so the same client works against plain and TLS sites. The two-second read
// timeout bounds how long an answer that never comes can hold up a test, and value() throws if no
// client could be made.
std::shared_ptr<http::Client> client() {
  http::Options o;
  o.ca_file = test::TestPki::get().ca_file();
  o.read_timeout = 2s;
  return http::make_client(o).value();
}

std::expected<http::Answer, http::Error> get(http::Client& c, const std::string& url) {
  http::Request r;
  r.url = url;
  return c.fetch(r);
}

TEST(TestSite, StatusSequenceThenTheLastRepeats) {
  TestSite site;
  site.on("/m", {Reply::status_only(503), Reply::status_only(429), Reply::ok("good")});
  auto c = client();
  std::vector<unsigned> statuses;
  // Five requests against a script of three steps: the fourth and fifth repeat the last step,
  // which gives 503, 429, 200, 200, 200.
  for (int i = 0; i < 5; ++i) statuses.push_back(get(*c, site.url("/m")).value().status());
  EXPECT_EQ(statuses, (std::vector<unsigned>{503, 429, 200, 200, 200}));
  // A path without a script answers 404 and is still recorded, so the total below is 5 + 1 = 6.
  EXPECT_EQ(get(*c, site.url("/nothing-here")).value().status(), 404u);
  EXPECT_EQ(site.count("/m"), 5u);
  EXPECT_EQ(site.requests().size(), 6u);
}

TEST(TestSite, FramingsAndGeneratedBodies) {
  TestSite site(TestSite::Tls::trusted);
  Reply chunked = Reply::bytes(300'001);
  chunked.framing = Reply::Framing::chunked;
  // The body is no multiple of the piece: 42 pieces of 7,000 make 294,000 bytes and the last piece
  // carries the other 6,001.
  chunked.piece = 7'000;
  Reply closing = Reply::bytes(70'000);
  closing.framing = Reply::Framing::close;
  Reply longer = Reply::ok("12345");
  longer.declared_length = 10;  // says 10, sends 5, then closes
  Reply headers = Reply::ok("x", {{"X-Test", "yes"}});
  site.on("/chunked", chunked);
  site.on("/close", closing);
  site.on("/longer", longer);
  site.on("/headers", headers);
  auto c = client();
  auto a = get(*c, site.url("/chunked"));
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->body, test::generated_body(300'001));
  EXPECT_EQ(a->head.header("transfer-encoding"), "chunked");
  auto b = get(*c, site.url("/close"));
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(b->body, test::generated_body(70'000));
  // With this framing the end of the connection marks the end of the body, so no length is
  // announced.
  EXPECT_FALSE(b->head.header("content-length"));
  auto l = get(*c, site.url("/longer"));
  // A body shorter than its declared length must come back as an error that tells how much
  // arrived, not as a short success.
  ASSERT_FALSE(l);
  EXPECT_TRUE(l.error().is_body);
  EXPECT_EQ(l.error().body_bytes, 5u);
  auto h = get(*c, site.url("/headers"));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->head.header("x-test"), "yes");
}

TEST(TestSite, RecordsEveryRequest) {
  TestSite site;
  site.on("/api/launcher/falha", Reply::status_only(204));
  auto c = client();
  http::Request r;
  r.method = "POST";
  r.url = site.url("/api/launcher/falha?a=1&b=2");
  r.headers = {{"Content-Type", "application/json"}, {"X-Extra", "v"}};
  r.body = std::string(300'000, 'j');  // large enough for curl to think of 100-continue
  auto a = c->fetch(r);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->status(), 204u);
  ASSERT_TRUE(site.wait_for_requests(1, 1s));
  auto seen = site.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/api/launcher/falha");
  EXPECT_EQ(seen.query, "a=1&b=2");
  EXPECT_EQ(seen.header("x-extra"), "v");
  // Sent as Content-Type and looked up in capitals: header names match without regard to case.
  EXPECT_EQ(seen.header("CONTENT-TYPE"), "application/json");
  EXPECT_EQ(seen.body, r.body);
}

TEST(TestSite, ServesManyRequestsOnAPoolAsLargeAsTheMostAtOnce) {
  TestSite site;
  std::string big = test::generated_body(1 << 20);
  Reply chunked = Reply::ok("abcdefghij");
  chunked.framing = Reply::Framing::chunked;
  // Ten bytes in pieces of three go out as 3, 3, 3 and 1.
  chunked.piece = 3;
  site.on("/big", Reply::ok(big));
  site.on("/small", Reply::ok("x"));
  site.on("/chunked", chunked);

  // One client after another: a thread or two serve them all.
  auto c = client();
  for (int i = 0; i < 300; ++i) ASSERT_EQ(get(*c, site.url("/small")).value().body, "x") << i;
  EXPECT_LE(site.pool_threads(), 4u);

  // Eight at once, each body sent whole and right.
  std::vector<std::thread> clients;
  // Atomic because all eight threads add to it; it is compared only after the join.
  std::atomic<int> wrong{0};
  for (int k = 0; k < 8; ++k)
    clients.emplace_back([&] {
      // Each thread makes a client of its own, so the site is what the threads share, along with
      // the body they only read.
      auto own = client();
      for (int i = 0; i < 20; ++i) {
        // Odd rounds fetch the large body and even rounds the chunked one, ten of each per thread.
        auto a = get(*own, site.url(i % 2 ? "/big" : "/chunked"));
        if (!a || a->body != (i % 2 ? big : std::string("abcdefghij"))) ++wrong;
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(site.pool_threads(), 16u);
  // 300 requests in sequence, then 8 threads times 20 rounds.
  EXPECT_EQ(site.requests().size(), 300u + 160u);
}

TEST(TestSite, StopsWhileAnswersStall) {
  http::Options patient;
  // Far longer than the test should last, so that the site's shutdown ends the answer before the
  // client gives up.
  patient.read_timeout = 60s;
  auto slow_client = http::make_client(patient).value();
  // Declared outside the block because the thread writes it after the site has begun to go away.
  // It stays empty if the thread never stores an answer.
  std::optional<std::expected<http::Answer, http::Error>> result;
  std::thread t;
  {
    TestSite site;
    Reply stall = Reply::bytes(1000);
    stall.stall_after = 10;
    site.on("/stall", stall);
    t = std::thread([&] { result = get(*slow_client, site.url("/stall")); });
    // The request must have reached the site before the block ends, or the shutdown would not meet
    // an answer in progress.
    ASSERT_TRUE(site.wait_for_requests(1, 5s));
  }  // the site's end closes the stalled answer
  // The join comes before result is read, since the other thread writes it without a lock.
  t.join();
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
}

}  // namespace
}  // namespace zev
