// The two HTTP clients against the loopback test site: real faults on
// loopback, each ending as the right AppError; compressed answers; body
// caps; cancellation; time-outs; many threads at once.
#include "core/http.hpp"
#include "base/version.hpp"

#include <gtest/gtest.h>

#include <map>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/errors.hpp"
#include "core/net_error.hpp"
#include "core/runtime.hpp"
#include "support/request_log.hpp"
#include "support/test_site.hpp"
#include "support/test_tls.hpp"

namespace zev {
namespace {

using namespace std::chrono_literals;
using test::ClosedPort;
using test::Reply;
using test::SilentPort;
using test::TestPki;
using test::TestSite;

using steady = std::chrono::steady_clock;

// Short time-outs so the faults end in about a second.
http::Options quick() {
  http::Options o;
  // Several tests below measure elapsed time against these two limits, such as at least 1900 ms
  // for a connect time-out, so a change here has to be carried into their bounds.
  o.connect_timeout = 2s;
  o.read_timeout = 1s;
  // Makes sites started with Tls::trusted acceptable to the client. UntrustedAlsoForTheSystemStore
  // resets this field to show the refusal without it.
  o.ca_file = TestPki::get().ca_file();
  return o;
}

// This helper and list_client unwrap the maker's result at once, so they suit only options that
// can work. OptionsThatCannotWorkAreRefused calls the makers directly for that reason.
std::shared_ptr<http::Client> client(http::Options o = quick()) { return http::make_client(std::move(o)).value(); }
std::shared_ptr<http::Client> list_client(http::Options o = quick()) {
  return http::make_list_client(std::move(o)).value();
}

// Every field but the url keeps its default, so a test that needs a time-out, body cap or cancel
// flag sets it on the returned request.
http::Request get(std::string url) {
  http::Request r;
  r.url = std::move(url);
  return r;
}

// What a caller does that fails on statuses from 400 up (objects, blocks,
// the feed): the error the mapping sees, and the body bytes received.
struct Outcome {
  // After fetch_failing_on_status exactly one of error and answer is set.
  std::optional<http::Error> error;
  uint64_t received = 0;
  std::optional<http::Answer> answer;
};

// Folds two kinds of failure into one. A broken transfer brings its own error and byte count,
// while a finished answer of 400 or more is turned into an error through status_error. A 503
// therefore ends with error set and received still 0, although the fetch itself succeeded.
Outcome fetch_failing_on_status(http::Client& c, const std::string& url) {
  Outcome out;
  auto a = c.fetch(get(url));
  if (!a) {
    out.error = a.error();
    out.received = a.error().body_bytes;
    return out;
  }
  if (a->status() >= 400) {
    out.error = http::status_error(a->status(), url);
    return out;
  }
  out.answer = std::move(*a);
  return out;
}

// DNS allows at most 63 characters in a label, so 64 is the shortest one that is invalid by
// itself, and the failure does not depend on the network the tests run in.
std::string long_label_host() { return std::string(64, 'a') + ".invalid"; }

// Each row of the table causes one real fault, takes it through fetch_failing_on_status and
// to_network_error, and compares the reason word and the status. One client serves all the rows,
// so a failed transfer must not spoil the next one.
TEST(HttpFaults, EachFaultEndsAsItsReason) {
  TestSite site;
  TestSite untrusted(TestSite::Tls::untrusted);
  TestSite trusted(TestSite::Tls::trusted);
  ClosedPort closed;
  SilentPort silent;

  // The lambda is called on the spot, so on() receives a finished Reply and not a function.
  site.on("/reset", [] {
    Reply r;
    r.reset = true;
    return r;
  }());
  // The reset comes after 5000 of 100000 bytes, so part of the body has arrived and the reason
  // must differ from that of /reset.
  site.on("/reset-mid", [] {
    Reply r = Reply::bytes(100'000);
    r.reset_after = 5'000;
    return r;
  }());
  // The first 5000 bytes arrive and then nothing more, so the 1 s read time-out ends the transfer.
  // A time-out stays tempo even when part of the body was received.
  site.on("/stall-body", [] {
    Reply r = Reply::bytes(100'000);
    r.stall_after = 5'000;
    return r;
  }());
  site.on("/stall-head", [] {
    Reply r = Reply::ok("late");
    // Five seconds lie well beyond the 1 s read time-out, so the client gives up before the answer
    // starts.
    r.delay = 5s;
    return r;
  }());
  site.on("/short", [] {
    Reply r = Reply::bytes(100'000);
    // Closes the connection instead of resetting it, so the failure shows as a body that is 95000
    // bytes short.
    r.close_after = 5'000;
    return r;
  }());
  site.on("/503", Reply::status_only(503, "busy"));
  site.on("/ok", Reply::ok("fine"));
  untrusted.on("/ok", Reply::ok("fine"));
  trusted.on("/ok", Reply::ok("fine"));
  // The same two resets again under TLS, where the read error passes through one more layer. They
  // must map to the same reasons as on the plain connection.
  trusted.on("/reset", [] {
    Reply r;
    r.reset = true;
    return r;
  }());
  trusted.on("/reset-mid", [] {
    Reply r = Reply::bytes(100'000);
    r.reset_after = 5'000;
    return r;
  }());

  struct Case {
    const char* name;
    std::string url;
    std::string reason;
    // Filled only for the 503 row, so the other rows also check that no status is reported for a
    // transport fault.
    std::optional<uint16_t> http = std::nullopt;
  };
  // A host name with a 64-character label never resolves, and no name
  // server is asked.
  std::vector<Case> cases = {
      {"unknown host", "http://" + long_label_host() + "/x", "dns"},
      {"closed port", closed.url("/x"), "conexao"},
      {"connect time-out", silent.url("/x"), "conexao"},
      {"untrusted certificate", untrusted.url("/ok"), "certificado"},
      {"reset before any byte", site.url("/reset"), "bloqueado"},
      {"reset after some bytes", site.url("/reset-mid"), "interrompido"},
      {"stall in the body past the read time-out", site.url("/stall-body"), "tempo"},
      {"stall before the status line", site.url("/stall-head"), "tempo"},
      {"body shorter than its length", site.url("/short"), "interrompido"},
      {"503", site.url("/503"), "http", 503},
      {"TLS: reset before any byte", trusted.url("/reset"), "bloqueado"},
      {"TLS: reset after some bytes", trusted.url("/reset-mid"), "interrompido"},
  };

  auto c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto started = steady::now();
    Outcome o = fetch_failing_on_status(*c, k.url);
    auto took = steady::now() - started;
    // Leaves the test at once if a row gives no error, because the next lines dereference it.
    ASSERT_TRUE(o.error.has_value());
    // The received count is what separates the two resets: 0 bytes gives bloqueado, while a reset
    // after part of the body gives interrompido.
    AppError e = to_network_error(*o.error, o.received);
    EXPECT_EQ(e.code, "network");
    EXPECT_EQ(e.reason, k.reason) << e.detail;
    EXPECT_EQ(e.http, k.http);
    EXPECT_FALSE(e.detail.empty());
    // Nothing hangs: every fault ends within the short time-outs.
    EXPECT_LT(took, 6s) << e.detail;
  }

  // The working answers, for contrast.
  EXPECT_EQ(c->fetch(get(site.url("/ok")))->body, "fine");
  // Shows that the TLS rows above failed through their resets and not because the certificate was
  // refused.
  EXPECT_EQ(c->fetch(get(trusted.url("/ok")))->body, "fine");
}

// Looks at the flags and text of the http::Error itself, which to_network_error works from. The
// number in "(os error N)" matters beyond the message, because the reason for a reset is chosen by
// it.
TEST(HttpFaults, DetailsCarryTheClientsTexts) {
  TestSite site;
  site.on("/reset-mid", [] {
    Reply r = Reply::bytes(100'000);
    r.reset_after = 5'000;
    return r;
  }());
  ClosedPort closed;
  auto c = client();

  auto refused = c->fetch(get(closed.url()));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_connect);
  EXPECT_FALSE(refused.error().connected);
  // On Linux 111 is ECONNREFUSED, and the 104 expected further down is ECONNRESET.
  EXPECT_NE(refused.error().text().find("(os error 111)"), std::string::npos) << refused.error().text();
  EXPECT_EQ(to_network_error(refused.error(), 0).detail, refused.error().text());

  auto dns = c->fetch(get("http://" + long_label_host() + "/"));
  ASSERT_FALSE(dns);
  EXPECT_NE(dns.error().text().find("dns error"), std::string::npos) << dns.error().text();

  auto reset = c->fetch(get(site.url("/reset-mid")));
  ASSERT_FALSE(reset);
  EXPECT_TRUE(reset.error().is_body);
  EXPECT_TRUE(reset.error().connected);
  // Counts exactly the bytes sent before the reset, which makes body_bytes usable as the second
  // argument of to_network_error.
  EXPECT_EQ(reset.error().body_bytes, 5'000u);
  EXPECT_NE(reset.error().text().find("(os error 104)"), std::string::npos) << reset.error().text();
  // A reset counts as blocked when the caller had received
  // nothing (every caller but the manifest passes 0).
  EXPECT_EQ(to_network_error(reset.error(), 0).reason, "bloqueado");
  // The error object is the same as in the line before; only the received argument changes the
  // reason.
  EXPECT_EQ(to_network_error(reset.error(), 5'000).reason, "interrompido");
}

TEST(HttpFaults, UntrustedAlsoForTheSystemStore) {
  // The tests' CA is in no system store: a client without it refuses the
  // site that the tests' clients trust.
  TestSite trusted(TestSite::Tls::trusted);
  trusted.on("/ok", Reply::ok("fine"));
  http::Options o = quick();
  // With the test CA gone the fetch has to fail, although the default client further down accepts
  // the same server.
  o.ca_file.reset();
  auto c = client(o);
  auto a = c->fetch(get(trusted.url("/ok")));
  ASSERT_FALSE(a);
  EXPECT_EQ(to_network_error(a.error(), 0).reason, "certificado") << a.error().text();
  // The same site by name: the certificate names localhost too.
  auto by_name = client()->fetch(get("https://localhost:" + std::to_string(trusted.port()) + "/ok"));
  ASSERT_TRUE(by_name) << by_name.error().text();
  EXPECT_EQ(by_name->body, "fine");
}

TEST(HttpFaults, TheRequestsOwnTimeOutIsTempo) {
  TestSite site;
  Reply slow = Reply::bytes(10'000);
  // 100 pieces of 100 bytes with 200 ms between them would take about 20 s, while no single wait
  // comes near the 1 s read time-out. Only the request's own 1500 ms can end this transfer within
  // the 3 s allowed below.
  slow.piece = 100;
  slow.pause = 200ms;  // never idle for the read time-out, but slow overall
  site.on("/slow", slow);
  auto c = client();
  http::Request r = get(site.url("/slow"));
  r.timeout = 1500ms;
  auto started = steady::now();
  auto a = c->fetch(r);
  ASSERT_FALSE(a);
  EXPECT_LT(steady::now() - started, 3s);
  EXPECT_TRUE(a.error().is_timeout);
  // If this flag were set too, the reason would be conexao, since the connect class is tested
  // ahead of the time-out class.
  EXPECT_FALSE(a.error().is_connect);
  EXPECT_EQ(to_network_error(a.error(), 0).reason, "tempo") << a.error().text();
}

// Two limits can run out while a connection is being made, and they map to different reasons: the
// client's connect_timeout gives conexao, the request's timeout gives tempo.
TEST(HttpFaults, ConnectTimeOutAgainstTheRequestsOwn) {
  SilentPort silent;
  auto c = client();  // connect time-out 2 s
  auto started = steady::now();
  auto a = c->fetch(get(silent.url()));
  ASSERT_FALSE(a);
  // The lower bound leaves 100 ms of slack under the 2 s limit. It shows that the connect limit
  // was waited out and that the 1 s read time-out did not end the attempt earlier.
  EXPECT_GE(steady::now() - started, 1900ms);
  EXPECT_TRUE(a.error().is_connect);
  EXPECT_TRUE(a.error().is_timeout);
  EXPECT_EQ(to_network_error(a.error(), 0).reason, "conexao") << a.error().text();

  // The request's own limit running out first, while still connecting, is
  // a time-out of the request and not a failure to connect.
  http::Request r = get(silent.url());
  r.timeout = 500ms;
  started = steady::now();
  auto b = c->fetch(r);
  ASSERT_FALSE(b);
  // The bound is below the 2 s connect limit, so the request's 500 ms must have ended the attempt.
  EXPECT_LT(steady::now() - started, 1500ms);
  EXPECT_TRUE(b.error().is_timeout);
  EXPECT_FALSE(b.error().is_connect);
  EXPECT_EQ(to_network_error(b.error(), 0).reason, "tempo") << b.error().text();
}

// The header announces gzip over plain text, so the bytes arrive intact and only the decoding
// fails. This needs list_client, because the plain client hands encoded bytes on as they were
// sent.
TEST(HttpFaults, BadCompressedBodyIsInterrompido) {
  TestSite site;
  site.on("/bad", Reply::ok("this is not gzip at all", {{"Content-Encoding", "gzip"}}));
  auto a = list_client()->fetch(get(site.url("/bad")));
  ASSERT_FALSE(a);
  EXPECT_TRUE(a.error().is_body);
  AppError e = to_network_error(a.error(), 0);
  EXPECT_EQ(e.reason, "interrompido") << e.detail;
  // rfind with position 0 can match only at the very start, so this tests that the detail begins
  // with the phrase.
  EXPECT_EQ(e.detail.rfind("error decoding response body", 0), 0u) << e.detail;
}

// The transfer lasts about three times the 1 s read time-out and still completes, which shows that
// the limit measures the silence between pieces and not the total time.
TEST(HttpReadTimeout, RestartsAfterEveryPiece) {
  TestSite site;
  Reply r = Reply::bytes(6 * 1000);
  r.piece = 1000;
  r.pause = 600ms;  // 3 s in all, never more than 0.6 s without a piece
  site.on("/pieces", r);
  auto a = client()->fetch(get(site.url("/pieces")));
  ASSERT_TRUE(a) << a.error().text();
  // Compares the content as well as the length, so lost, repeated or swapped pieces would show.
  EXPECT_EQ(a->body, test::generated_body(6000));
  EXPECT_EQ(a->end, http::End::complete);
}

TEST(HttpCompression, ListClientDecodesGzipAndBrotli) {
  TestSite site;
  std::string manifest = "SIGNATURE\n" + test::generated_body(200'000);
  Reply gz = Reply::ok(manifest);
  gz.encoding = Reply::Encoding::gzip;
  Reply br = Reply::ok(manifest);
  br.encoding = Reply::Encoding::br;
  // A chunked answer carries no Content-Length, so the decoder is also tested where only the
  // framing marks the end of the body.
  br.framing = Reply::Framing::chunked;
  site.on("/gz", gz);
  site.on("/br", br);

  auto lc = list_client();
  auto a = lc->fetch(get(site.url("/gz")));
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->body, manifest);
  auto b = lc->fetch(get(site.url("/br")));
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(b->body, manifest);
  // This loop has to run before the plain client's fetch, because the site's log keeps all
  // requests and that later one carries no accept-encoding header.
  for (const auto& seen : site.requests()) EXPECT_EQ(seen.header("accept-encoding"), "gzip,br");

  // The plain client asks for nothing and reads the bytes as sent.
  auto raw = client()->fetch(get(site.url("/gz")));
  ASSERT_TRUE(raw) << raw.error().text();
  // Relies on test::gzip giving the same bytes here as the server sent for the same input.
  EXPECT_EQ(raw->body, test::gzip(manifest));
  EXPECT_EQ(raw->head.header("content-encoding"), "gzip");
  // The fetches run one after another, so the last entry is the plain client's request.
  auto last = site.requests().back();
  EXPECT_FALSE(last.header("accept-encoding").has_value());
}

TEST(HttpRequests, UserAgentMethodAndRecord) {
  TestSite site;
  site.on("/live/manifest.zev", Reply::ok("m"));
  auto a = client()->fetch(get(site.url("/live/manifest.zev?t=12")));
  ASSERT_TRUE(a);
  // The log keeps the query apart from the path, so the lookup leaves out "?t=12".
  auto seen = site.requests("/live/manifest.zev");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].query, "t=12");
  EXPECT_EQ(seen[0].header("user-agent"), std::string(zev::kUserAgent));
  EXPECT_TRUE(seen[0].body.empty());
}

TEST(HttpBody, CapStopsAtTheCapWithoutReadingTheRest) {
  TestSite site;
  // The cap is 1048576 bytes, and the three replies lie far above it, exactly on it and one byte
  // over it.
  const uint64_t cap = 1 << 20;
  site.on("/huge", Reply::bytes(uint64_t{8} << 30));  // 8 GiB, never read whole
  site.on("/exact", Reply::bytes(cap));
  site.on("/one-more", Reply::bytes(cap + 1));
  auto c = client();

  http::Request r = get(site.url("/huge"));
  r.max_body = cap;
  uint64_t handed = 0;
  std::size_t largest = 0;
  auto started = steady::now();
  // Counts what is handed over independently of the client's own body_bytes, so that the two can
  // be checked against the cap separately.
  auto t = c->send(r, nullptr, [&](std::string_view chunk) {
    handed += chunk.size();
    largest = std::max(largest, chunk.size());
    // The callback never asks to stop, which leaves the cap as the thing that ends the transfer.
    return true;
  });
  // Reaching the cap is not an error: the result holds a value and only end tells that the body
  // was cut. A caller that sets max_body has to look at end before it treats the body as whole.
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->end, http::End::over_cap);
  EXPECT_EQ(handed, cap);
  EXPECT_EQ(t->body_bytes, cap);
  EXPECT_LT(steady::now() - started, 5s);
  EXPECT_LE(largest, std::size_t{1} << 20);

  http::Request exact = get(site.url("/exact"));
  // The cap is inclusive. A body of exactly 1048576 bytes is complete, and only one more byte
  // makes it over_cap.
  exact.max_body = cap;
  auto e = c->fetch(exact);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->end, http::End::complete);
  EXPECT_EQ(e->body.size(), cap);

  http::Request more = get(site.url("/one-more"));
  more.max_body = cap;
  auto m = c->fetch(more);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->end, http::End::over_cap);
  // The bytes up to the cap are kept and the one beyond it is dropped.
  EXPECT_EQ(m->body.size(), cap);
}

TEST(HttpBody, CancelIsTestedBeforeEveryChunk) {
  TestSite site;
  Reply r = Reply::bytes(100'000);
  r.piece = 10'000;
  // Ten pieces spaced 50 ms apart ensure that more data is still to come when the first chunk sets
  // the flag.
  r.pause = 50ms;
  site.on("/obj", r);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  http::Request req = get(site.url("/obj"));
  req.cancel = cancel;
  int chunks = 0;
  // The callback sets the flag but returns true, so the flag alone must end the transfer. It is
  // seen before a second chunk is handed over, which leaves chunks at 1.
  auto t = client()->send(req, nullptr, [&](std::string_view) {
    ++chunks;
    cancel->store(true);
    return true;
  });
  // A cancelled transfer comes back as a value whose end is cancelled, not as an error.
  ASSERT_TRUE(t);
  EXPECT_EQ(t->end, http::End::cancelled);
  EXPECT_EQ(chunks, 1);

  // A cancel while the server is silent ends the wait too.
  TestSite quiet;
  Reply stall = Reply::bytes(100);
  // Stalls before the first body byte, so no chunk ever arrives at which the flag could be tested.
  stall.stall_after = 0;
  quiet.on("/stall", stall);
  http::Options patient = quick();
  // Puts the read time-out far beyond the 5 s bound below, so a transfer that ends in time was
  // ended by the flag.
  patient.read_timeout = 30s;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  http::Request s = get(quiet.url("/stall"));
  s.cancel = flag;
  // Waits until the request has reached the server and then another 200 ms, so that the flag goes
  // up while the client is waiting for data and not before it has sent anything.
  std::thread setter([&] {
    quiet.wait_for_requests(1, 5s);
    std::this_thread::sleep_for(200ms);
    flag->store(true);
  });
  auto started = steady::now();
  // send blocks this thread until the transfer ends, which is why the flag must be set from
  // another one.
  auto st = client(patient)->send(s, nullptr, nullptr);
  // Has to come before the assertions: a failed ASSERT returns from the test, and destroying a
  // std::thread that is still joinable calls std::terminate.
  setter.join();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->end, http::End::cancelled);
  EXPECT_LT(steady::now() - started, 5s);
}

TEST(HttpBody, HeadCallbackCanRefuseTheBody) {
  TestSite site;
  site.on("/404", Reply::status_only(404, test::generated_body(1000)));
  bool chunk_seen = false;
  // The head callback decides before any of the body is handed over. Returning false ends the
  // transfer as stopped, which is a value and not an error, and the head remains readable in the
  // result.
  auto t = client()->send(
      get(site.url("/404")), [](const http::Head& h) { return h.status < 300; },
      [&](std::string_view) {
        chunk_seen = true;
        return true;
      });
  ASSERT_TRUE(t);
  EXPECT_EQ(t->head.status, 404);
  EXPECT_EQ(t->end, http::End::stopped);
  EXPECT_FALSE(chunk_seen);
  EXPECT_EQ(http::status_text(t->head.status), "404 Not Found");
}

TEST(HttpRequests, RedirectsAreFollowed) {
  TestSite site;
  {
    Reply r = Reply::status_only(302);
    // A relative Location, so the client has to resolve it against the URL it requested.
    r.headers = {{"Location", "/new"}};
    site.on("/old", r);
  }
  site.on("/new", Reply::ok("moved here"));
  auto a = client()->fetch(get(site.url("/old")));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status(), 200);
  EXPECT_EQ(a->body, "moved here");
}

// A report goes to the configured site only: a redirect within its origin
// is followed, one to another port (another origin on the same host) or
// from https down to http is the answer, and nothing reaches the other site.
TEST(HttpRequests, ReportsFollowRedirectsOnlyWithinTheirOrigin) {
  // The four sites have separate ports. plain and secure differ in scheme, and each has a second
  // site that shares its scheme and host but not its port.
  TestSite plain, other, secure(TestSite::Tls::trusted), secure_other(TestSite::Tls::trusted);
  // Every site would accept the report, so a redirect followed wrongly shows as a 200 and a raised
  // count, not as a failed request.
  for (TestSite* s : {&plain, &other, &secure, &secure_other}) s->on("/api/launcher/lag", Reply::ok("{\"relato\":1}"));
  struct Case {
    std::string name;
    TestSite* from;
    std::string location;
    TestSite* reached;  // the site that gets the report after the redirect; none: not followed
    // 200 when the redirect was followed; 307 when the redirect reply itself is handed back as the
    // answer.
    int status;
  } cases[] = {
      {"same origin, relative", &plain, "/api/launcher/lag", &plain, 200},
      {"same origin, absolute", &secure, secure.url("/api/launcher/lag"), &secure, 200},
      {"another port", &plain, other.url("/api/launcher/lag"), nullptr, 307},
      {"another https port", &secure, secure_other.url("/api/launcher/lag"), nullptr, 307},
      {"https down to http", &secure, "http://127.0.0.1:" + std::to_string(secure.port()) + "/api/launcher/lag",
       nullptr, 307},
      {"https to an http site", &secure, plain.url("/api/launcher/lag"), nullptr, 307},
  };
  auto c = client();
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    // Status 307 requires the method and body to be kept when it is followed, whereas clients may
    // turn a POST into a GET on 302. The body check at the end of the loop rests on this.
    Reply moved = Reply::status_only(307, "{\"message\":\"moved\"}");
    moved.headers = {{"Location", cs.location}};
    // Set anew for each row, because one site serves several rows with different targets.
    cs.from->on("/report", moved);
    // The sites live through all the rows and their counts add up, so only the difference from
    // this snapshot belongs to the current report.
    std::map<TestSite*, std::size_t> before;
    for (TestSite* s : {&plain, &other, &secure, &secure_other}) before[s] = s->count("/api/launcher/lag");
    auto a = http::post_json(*c, cs.from->url("/report"), R"({"id":"x"})", 10s);
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_EQ(a->status(), cs.status);
    for (TestSite* s : {&plain, &other, &secure, &secure_other}) {
      std::size_t got = s->count("/api/launcher/lag") - before[s];
      // When the redirect is not followed, reached is null and equals none of the sites, so all
      // four must show 0.
      EXPECT_EQ(got, s == cs.reached ? 1u : 0u);
    }
    if (cs.reached) {
      EXPECT_EQ(cs.reached->requests("/api/launcher/lag").back().body, R"({"id":"x"})");
    }
  }
  // Other requests (downloads) still follow a redirect to another site.
  Reply moved = Reply::status_only(302);
  moved.headers = {{"Location", other.url("/api/launcher/lag")}};
  plain.on("/download", moved);
  auto d = c->fetch(get(plain.url("/download")));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->status(), 200);
}

TEST(HttpRequests, ManyThreadsShareOneClient) {
  TestSite site(TestSite::Tls::trusted);
  site.on("/obj", Reply::bytes(200'000));
  auto c = client();
  std::vector<std::future<bool>> runs;
  for (int i = 0; i < 24; ++i) {
    // std::launch::async forces a thread for each call. With the default policy the calls could be
    // deferred and run one by one inside get(), and nothing would be shared at the same time.
    runs.push_back(std::async(std::launch::async, [&] {
      auto a = c->fetch(get(site.url("/obj")));
      // Compares whole bodies, so bytes mixed up between simultaneous transfers would be noticed.
      return a && a->body == test::generated_body(200'000);
    }));
  }
  for (auto& f : runs) EXPECT_TRUE(f.get());
  EXPECT_EQ(site.count("/obj"), 24u);
}

TEST(HttpRequests, AsyncFetchLeavesTheRuntimeFree) {
  TestSite site;
  site.on("/feed", Reply::ok("{\"format\":1}"));
  Reply slow = Reply::ok("slow");
  // Half the 1 s read time-out, so the slow answer still succeeds and merely comes later.
  slow.delay = 500ms;
  site.on("/slow", slow);
  // One worker: a transfer that blocked it would hold up the other task.
  Runtime rt(1, 1);
  auto c = client();
  std::mutex m;
  std::vector<std::string> order;
  auto note = [&](std::string s) {
    // Both tasks append to order, and the lock keeps that correct whichever thread each of them
    // resumes on.
    std::lock_guard l(m);
    order.push_back(std::move(s));
  };
  rt.spawn([&]() -> asio::awaitable<void> {
    auto a = co_await c->async_fetch(get(site.url("/slow")));
    note(a ? a->body : a.error().text());
  });
  rt.spawn([&]() -> asio::awaitable<void> {
    auto a = co_await c->async_fetch(get(site.url("/feed")));
    note(a ? a->body : a.error().text());
  });
  // The tasks refer to locals of this function, so they have to be finished before it returns and
  // before order is read.
  ASSERT_TRUE(rt.wait_idle(10s));
  // The slow request was spawned first and yet finishes second, which needs the single worker to
  // be free while it waits.
  EXPECT_EQ(order, (std::vector<std::string>{"{\"format\":1}", "slow"}));
}

TEST(HttpBody, ACallbackThatThrowsEndsTheTransfer) {
  TestSite site;
  site.on("/obj", Reply::bytes(100'000));
  auto c = client();
  // An exception from a callback leaves send with its type intact and is not turned into an
  // http::Error.
  EXPECT_THROW(
      c->send(get(site.url("/obj")), nullptr, [](std::string_view) -> bool { throw std::runtime_error("disk gone"); }),
      std::runtime_error);
  // The same holds for the head callback. The client is the one whose previous transfer ended in
  // an exception, so it must still be usable.
  EXPECT_THROW(c->send(
                   get(site.url("/obj")), [](const http::Head&) -> bool { throw std::logic_error("no"); }, nullptr),
               std::logic_error);
  // And through the task runtime, to the awaiting task.
  Runtime rt(1, 1);
  std::string caught;
  rt.spawn([&]() -> asio::awaitable<void> {
    // The task catches the exception itself and passes on only its text, which the test thread
    // checks after wait_idle. An empty string there would mean that co_await returned normally.
    try {
      co_await c->async_send(get(site.url("/obj")), nullptr,
                             [](std::string_view) -> bool { throw std::runtime_error("disk gone"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
  });
  ASSERT_TRUE(rt.wait_idle(10s));
  EXPECT_EQ(caught, "disk gone");
}

TEST(HttpRequests, AsyncPostJson) {
  TestSite site;
  site.on("/api/launcher/falha", Reply::status_only(429));
  Runtime rt(1, 1);
  auto c = client();
  std::optional<unsigned> status;
  rt.spawn([&]() -> asio::awaitable<void> {
    auto a = co_await http::async_post_json(*c, site.url("/api/launcher/falha"), "{}", 10s);
    // A 429 counts as an answer at this level and not as an error. If the transfer failed, status
    // would stay empty and the final check would fail.
    if (a) status = a->status();
  });
  ASSERT_TRUE(rt.wait_idle(10s));
  EXPECT_EQ(status, 429u);
}

TEST(HttpRequests, PostJson) {
  TestSite site;
  site.on("/api/launcher/lag", Reply::ok("{\"relato\":7}", {{"Content-Type", "application/json"}}));
  site.on("/api/launcher/ping", Reply::ok(test::generated_body(5000)));
  auto c = client();
  auto a = http::post_json(*c, site.url("/api/launcher/lag"),
                           R"({"id":"x","versao":")" + std::string(zev::kVersion) + R"("})", 25s);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->status(), 200);
  EXPECT_EQ(a->body, "{\"relato\":7}");
  auto seen = site.requests("/api/launcher/lag");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"id":"x","versao":")" + std::string(zev::kVersion) + R"("})");
  // An Expect header would ask the server for an interim reply before the body is sent; the report
  // has to go out without one.
  EXPECT_FALSE(seen[0].header("expect").has_value());

  // The final false declines the body: the status is still delivered, but the transfer ends as
  // stopped and none of the 5000 bytes appear in the answer.
  auto p = http::post_json(*c, site.url("/api/launcher/ping"), "{}", 10s, false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->status(), 200);
  EXPECT_EQ(p->end, http::End::stopped);
  EXPECT_TRUE(p->body.empty());
}

TEST(HttpClients, EachMakerSetsCompressionWhateverTheBaseSays) {
  TestSite site;
  site.on("/x", Reply::ok("x"));
  struct Case {
    const char* name;
    bool list;
    bool base_compressed;
    std::optional<std::string> accept_encoding;
  };
  // The rows cover all four combinations of maker and base setting, and the result follows the
  // maker in each of them.
  const Case cases[] = {
      {"client over a compressed base", false, true, std::nullopt},
      {"client over a plain base", false, false, std::nullopt},
      {"list client over a plain base", true, false, "gzip,br"},
      {"list client over a compressed base", true, true, "gzip,br"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    http::Options base = quick();
    base.compressed = k.base_compressed;
    auto c = k.list ? list_client(base) : client(base);
    EXPECT_EQ(c->options().compressed, k.list);
    // The rest of the base stays: the tests' short time-outs and CA.
    EXPECT_EQ(c->options().connect_timeout, base.connect_timeout);
    EXPECT_EQ(c->options().read_timeout, base.read_timeout);
    EXPECT_EQ(c->options().ca_file, base.ca_file);
    ASSERT_TRUE(c->fetch(get(site.url("/x"))));
    // Checks the request as the server saw it, so the option is known to take effect and not
    // merely to be stored. An empty value means that no such header was sent.
    EXPECT_EQ(site.requests().back().header("accept-encoding"), k.accept_encoding);
  }
}

TEST(HttpClients, OptionsThatCannotWorkAreRefused) {
  struct Case {
    const char* name;
    // Each row spoils a single field of options that otherwise work, so the refusal can come only
    // from that field.
    std::function<void(http::Options&)> change;
  };
  const Case cases[] = {
      {"unreadable CA file", [](http::Options& o) { o.ca_file = "/nonexistent/ca.pem"; }},
      {"no connect time-out", [](http::Options& o) { o.connect_timeout = 0ms; }},
      {"negative read time-out", [](http::Options& o) { o.read_timeout = -1ms; }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    http::Options o = quick();
    k.change(o);
    // The refusal comes when the client is made, before there is any request to send, and both
    // makers have to apply it.
    EXPECT_FALSE(http::make_client(o));
    EXPECT_FALSE(http::make_list_client(o));
  }
}

TEST(HttpClients, OnSendSeesEveryRequestAsItsCallerBuiltIt) {
  TestSite site;
  site.on("/a", Reply::ok("a"));
  site.on("/api/launcher/lag", Reply::ok("{}"));
  test::RequestLog log;
  // recording() adds the log to the given options. It sees requests on the client's side,
  // including timeout and max_body, which are not part of what the server receives.
  auto c = client(log.recording(quick()));

  http::Request plain = get(site.url("/a?q=1"));
  ASSERT_TRUE(c->fetch(plain));
  http::Request limited = get(site.url("/a"));
  limited.timeout = 1234ms;
  limited.max_body = 7;
  ASSERT_TRUE(c->send(limited, {}, {}));
  ASSERT_TRUE(http::post_json(*c, site.url("/api/launcher/lag"), "{}", 25s));
  Runtime rt(1, 1);
  rt.spawn([&]() -> asio::awaitable<void> {
    (void)co_await http::async_post_json(*c, site.url("/api/launcher/lag"), "{}", 8s, false);
  });
  ASSERT_TRUE(rt.wait_idle(10s));

  auto seen = log.requests();
  // Stops here on a wrong count, because the lines below index seen up to 3.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].url, plain.url);
  EXPECT_EQ(seen[0].timeout, std::nullopt);
  EXPECT_EQ(seen[1].timeout, 1234ms);
  EXPECT_EQ(seen[1].max_body, 7u);
  EXPECT_EQ(seen[2].method, "POST");
  EXPECT_EQ(seen[2].timeout, 25s);
  EXPECT_EQ(seen[3].timeout, 8s);
  // The log is searched by path, so "/a?q=1" and "/a" count together.
  EXPECT_EQ(log.requests("/a").size(), 2u);
  EXPECT_EQ(log.requests("/api/launcher/lag").size(), 2u);
  // Each was sent as well as seen.
  EXPECT_EQ(site.requests().size(), 4u);
}

TEST(HttpStatus, Phrases) {
  EXPECT_EQ(http::status_text(404), "404 Not Found");
  EXPECT_EQ(http::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(http::status_text(429), "429 Too Many Requests");
  // 599 and 299 have no registered phrase, so both get the placeholder text after the number.
  EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
  EXPECT_EQ(http::status_text(299), "299 <unknown status code>");
  http::Error e = http::status_error(404, "http://h/live/objects/ab/abc");
  // A 404 is worded as a client error, while the 503 in the NetworkError tests reads "server
  // error".
  EXPECT_EQ(e.text(), "HTTP status client error (404 Not Found) for url (http://h/live/objects/ab/abc)");
  AppError a = to_network_error(e, 0);
  EXPECT_EQ(a.reason, "http");
  EXPECT_EQ(a.http, 404);
}

}  // namespace
}  // namespace zev
