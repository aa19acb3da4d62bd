// The rules of `to_network_error` on texts and classes, apart
// from any real network: detail building, number collection, the reason
// words in their order, and the Linux stand-ins for the Windows numbers.
#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "core/http.hpp"
#include "core/net_error.hpp"

namespace zev {
namespace {

// The class flags stay at their defaults, so a test sets only those it examines.
http::Error make(std::string description, std::vector<std::string> causes = {}) {
  http::Error e;
  e.description = std::move(description);
  e.causes = std::move(causes);
  return e;
}

TEST(NetworkError, DetailJoinsNewCausesOnly) {
  EXPECT_EQ(make("outer", {"middle", "inner"}).text(), "outer: middle: inner");
  // A cause whose text is already there adds nothing.
  EXPECT_EQ(make("error sending request: refused", {"refused", "request"}).text(), "error sending request: refused");
  // Each cause is compared with the text built so far. After "b" that text is "a: b", so the cause
  // "a: b" is dropped, and "c" is then appended.
  EXPECT_EQ(make("a", {"b", "a: b", "c"}).text(), "a: b: c");
  AppError e = to_network_error(make("outer", {"middle", "inner"}), 0);
  EXPECT_EQ(e.code, "network");
  EXPECT_EQ(e.detail, "outer: middle: inner");
  // None of the words matches a rule and no class is set, which leaves the fallback reason.
  EXPECT_EQ(e.reason, "outro");
  EXPECT_FALSE(e.http);
}

TEST(NetworkError, StatusErrorsAreHttp) {
  http::Error e = http::status_error(503, "http://h/x");
  e.is_body = true;  // the status wins over every other rule
  // Without its status, an error with is_body set and 10 bytes received would come out as
  // interrompido.
  AppError a = to_network_error(e, 10);
  EXPECT_EQ(a.reason, "http");
  EXPECT_EQ(a.http, 503);
  EXPECT_EQ(a.detail, "HTTP status server error (503 Service Unavailable) for url (http://h/x)");
  // Searches for the two fields side by side, so it also fixes their order and that http is
  // written as a number.
  EXPECT_EQ(app_error_to_json(a).find(R"("http":503,"reason":"http")") != std::string::npos, true);
}

// Many rows match two rules at once to pin down which one wins. Name resolution beats
// certificates, and certificates beat a reset number. A forbidden socket, or a reset with nothing
// received, beats the client's classes, among which connect comes before time-out and time-out
// before body.
TEST(NetworkError, ReasonRulesInOrder) {
  using C = NetworkErrorClass;
  const C none{};
  // The flags are positional: connect, time-out, body. C{true, true, false} in the table is
  // therefore a time-out while connecting, and it gives conexao.
  const C connect{true, false, false};
  const C timeout{false, true, false};
  const C body{false, false, true};
  // The certificate numbers run from -2146893824 to -2146828289 with both ends included; the rows
  // one step outside, -2146893825 and -2146828288, give outro.
  struct Case {
    // The words are matched in any letter case, but the "os error" marker must be in lower case.
    // All numbers in the text are considered, so 7 followed by 10054 still gives bloqueado.
    // Trailing letters after the digits are ignored, and a run too long for a number counts as
    // none.
    const char* detail;
    C cls;
    // Matters for the reset and abort numbers: 10054 with 0 bytes is bloqueado, with 1 byte the
    // client's class decides. A forbidden socket, 10013, stays bloqueado even with 5 bytes
    // received.
    uint64_t received;
    const char* reason;
  } cases[] = {
      // Windows name-resolution numbers, and the texts.
      {"x (os error 11001)", none, 0, "dns"},
      {"x (os error 11004)", connect, 0, "dns"},
      {"error sending request: dns error: nope", connect, 0, "dns"},
      {"Failed To Lookup address", none, 0, "dns"},
      {"certificate bad (os error 11001)", none, 0, "dns"},
      {"failed to lookup: handshake certificate", none, 0, "dns"},
      // Certificates: the number range, else the words.
      {"x (os error -2146893019)", none, 0, "certificado"},
      {"x (os error -2146893824)", none, 0, "certificado"},
      {"x (os error -2146828289)", none, 0, "certificado"},
      {"x (os error -2146893825)", none, 0, "outro"},
      {"x (os error -2146828288)", none, 0, "outro"},
      {"SSL certificate problem", connect, 0, "certificado"},
      {"schannel: failed", none, 0, "certificado"},
      {"TLS HANDSHAKE failure", timeout, 0, "certificado"},
      {"revocation check", none, 0, "certificado"},
      {"reset (os error 10054) certificate", none, 0, "certificado"},
      // Forbidden socket, reset and abort.
      {"x (os error 10013)", connect, 5, "bloqueado"},
      {"x (os error 10054)", body, 0, "bloqueado"},
      {"x (os error 10053)", none, 0, "bloqueado"},
      {"x (os error 10054)", body, 1, "interrompido"},
      {"x (os error 10054)", connect, 1, "conexao"},
      {"x (os error 10054)", timeout, 1, "tempo"},
      {"x (os error 10053)", none, 1, "interrompido"},
      // The Linux stand-ins: ECONNRESET 104, ECONNABORTED 103, EPIPE 32;
      // EACCES 13 and EPERM 1 for a forbidden socket.
      {"Connection reset by peer (os error 104)", body, 0, "bloqueado"},
      {"Connection reset by peer (os error 104)", body, 7, "interrompido"},
      {"Software caused connection abort (os error 103)", none, 0, "bloqueado"},
      {"Broken pipe (os error 32)", none, 0, "bloqueado"},
      {"Broken pipe (os error 32)", none, 3, "interrompido"},
      {"Permission denied (os error 13)", connect, 0, "bloqueado"},
      {"Operation not permitted (os error 1)", connect, 0, "bloqueado"},
      // The client's classes.
      {"Connection refused (os error 111)", connect, 0, "conexao"},
      {"timed out", C{true, true, false}, 0, "conexao"},
      {"timed out", timeout, 0, "tempo"},
      {"timed out", C{false, true, true}, 0, "tempo"},
      {"broken body", body, 0, "interrompido"},
      {"anything", none, 0, "outro"},
      // Runs that give no number.
      {"x (os error -)", none, 0, "outro"},
      {"x (os error )", none, 0, "outro"},
      {"x (os error --10054)", none, 0, "outro"},
      {"x (os error 99999999999999999999)", none, 0, "outro"},
      {"x (OS ERROR 10054)", none, 0, "outro"},
      {"x (os error 10054x)", none, 0, "bloqueado"},
      {"x os error 7 and os error 10054", none, 0, "bloqueado"},
  };
  for (const auto& c : cases) EXPECT_EQ(network_reason(c.detail, c.cls, c.received), c.reason) << c.detail;
}

// Checks that the three flags of http::Error reach the reason rules; the texts contain no word
// that would settle the reason before the flags are looked at.
TEST(NetworkError, ClassesComeFromTheClientError) {
  http::Error e = make("error sending request", {"Couldn't connect to server", "Connection refused (os error 111)"});
  e.is_connect = true;
  EXPECT_EQ(to_network_error(e, 0).reason, "conexao");
  http::Error t = make("error reading a body from connection", {"operation timed out"});
  // With both flags set the time-out wins, even though 100 bytes had arrived.
  t.is_timeout = t.is_body = true;
  EXPECT_EQ(to_network_error(t, 100).reason, "tempo");
  http::Error b = make("error reading a body from connection", {"Transferred a partial file"});
  // The description is the same as for t, but without is_timeout the reason becomes interrompido.
  b.is_body = true;
  EXPECT_EQ(to_network_error(b, 100).reason, "interrompido");
}

TEST(NetworkError, JsonFormsOfTheRecord) {
  AppError e = to_network_error(make("x"), 0);
  // Without a status the http key is left out altogether and not written as null.
  EXPECT_EQ(app_error_record_json(e), R"({"code":"network","detail":"x","reason":"outro"})");
  // Both writers give the same object for this error, including the order of the keys.
  EXPECT_EQ(app_error_to_json(e), R"({"code":"network","detail":"x","reason":"outro"})");
}

}  // namespace
}  // namespace zev
