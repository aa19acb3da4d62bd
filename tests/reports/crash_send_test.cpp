// Sending collected crashes against the loopback site.
#include "reports/crash_send.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "core/crypto.hpp"
#include "core/helpers.hpp"
#include "support/patch_site.hpp"
#include "support/subprocess.hpp"
#include "support/test_site.hpp"
#include "support/test_state.hpp"
#include "support/user_env.hpp"

namespace zev::reports {
namespace {

namespace fs = std::filesystem;
using test::Reply;

constexpr const char* kCrash = "/api/launcher/crash";

std::string unpack(std::string_view frame) {
  ZSTD_DCtx* d = ZSTD_createDCtx();
  std::string result;
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  std::string piece(ZSTD_DStreamOutSize(), '\0');
  while (in.pos < in.size) {
    ZSTD_outBuffer o{piece.data(), piece.size(), 0};
    size_t r = ZSTD_decompressStream(d, &o, &in);
    if (ZSTD_isError(r)) break;
    result.append(piece.data(), o.pos);
  }
  ZSTD_freeDCtx(d);
  return result;
}

struct CrashWorld {
  test::TestSite site;
  std::unique_ptr<test::TestState> ts;
  CrashWorld() {
    Config cfg = test::test_config();
    cfg.siteUrl = site.url("/");
    ts = std::make_unique<test::TestState>(cfg);
  }
  fs::path store() const { return crash_store(ts->dir.path()); }
  // A collected crash folder as the collection leaves it.
  fs::path add(const std::string& crash, const std::string& meta = "", const std::optional<std::string>& dump = {}) {
    fs::path f = store() / crypto::sha256_hex(crash);
    test::write_file(f / "crash.txt", crash);
    if (!meta.empty()) test::write_file(f / "meta.json", meta);
    if (dump) test::write_file(f / "crash.dmp", *dump);
    return f;
  }
  std::vector<CrashSent> send(bool crash_auto = true) {
    CrashSendNeeds needs{crash_auto, [] { return std::optional<std::string>("principal"); }};
    return asio::co_spawn(ts->runtime.executor(), send_crash_reports(*ts->state, needs), asio::use_future).get();
  }
  std::string enviados() const {
    return fs::exists(store() / "enviados.txt") ? test::read_file(store() / "enviados.txt") : "";
  }
  nlohmann::ordered_json body(std::size_t i) const {
    return nlohmann::ordered_json::parse(site.requests(kCrash).at(i).body);
  }
};

TEST(CrashSend, SendsEachFolderRecordsItAndSendsNothingTwice) {
  CrashWorld w;
  auto a =
      w.add("first crash", R"({"fechou":true,"versaoCliente":"1.2.3","seq":9,"conta":"heroi","dmp":"crash-1.dmp"})",
            std::string(300'000, 'z'));
  auto b = w.add("second crash");
  w.site.on(kCrash, Reply::ok(R"({"relato":41})"));
  auto sent = w.send();
  ASSERT_EQ(sent.size(), 2u);
  // In the store's listing order.
  std::string answer = crash_sent_to_json(sent);
  EXPECT_TRUE(answer == R"([{"relato":41,"fechou":true},{"relato":41,"fechou":null}])" ||
              answer == R"([{"relato":41,"fechou":null},{"relato":41,"fechou":true}])")
      << answer;
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  std::string names = w.enviados();
  EXPECT_NE(names.find(a.filename().string()), std::string::npos);
  EXPECT_NE(names.find(b.filename().string()), std::string::npos);
  EXPECT_EQ(names.find('\n'), 64u);
  EXPECT_NE(names.back(), '\n');

  ASSERT_EQ(w.site.requests(kCrash).size(), 2u);
  // Listing order is the store's; find each report by its hash.
  for (std::size_t i = 0; i < 2; ++i) {
    auto r = w.body(i);
    std::vector<std::string> keys;
    for (auto& [k, v] : r.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "conta", "versao", "versaoCliente", "seq", "fechou", "hash",
                                              "crash", "excecao", "logFps", "sistema", "dmpNome", "dmpTam", "dmp"}));
    if (r["hash"] == a.filename().string()) {
      EXPECT_EQ(r["conta"], "heroi");
      EXPECT_EQ(r["seq"], 9);
      EXPECT_EQ(r["dmpNome"], "crash-1.dmp");
      EXPECT_EQ(r["dmpTam"], 300000);
      auto frame = crypto::decode_base64(r["dmp"].get<std::string>());
      ASSERT_TRUE(frame);
      EXPECT_EQ(unpack(*frame), std::string(300'000, 'z'));
    } else {
      EXPECT_EQ(r["conta"], "principal");  // no meta: the principal account
      EXPECT_TRUE(r["dmp"].is_null() && r["dmpTam"].is_null() && r["dmpNome"].is_null());
      EXPECT_TRUE(r["fechou"].is_null());
    }
    EXPECT_TRUE(r["sistema"].is_string()) << r.dump().substr(0, 300);
  }
  EXPECT_TRUE(w.send().empty());
  EXPECT_EQ(w.site.requests(kCrash).size(), 2u);
}

TEST(CrashSend, AnswersDecideWhatStaysAndWhatIsListed) {
  CrashWorld w;
  auto blank = w.add(" \x01\t\r\n");
  auto refused = w.add("too big");
  w.site.on(kCrash, {Reply::status_only(413), Reply::ok(R"({"repetido":true,"relato":5})"), Reply::status_only(500),
                     Reply::ok(R"({"relato":12.5})")});
  auto first = w.send();
  // The blank one goes unsent; 413 is final and listed, not answered.
  EXPECT_FALSE(fs::exists(blank));
  EXPECT_FALSE(fs::exists(refused));
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(w.enviados(), refused.filename().string());

  auto twice = w.add("seen before");
  EXPECT_TRUE(w.send().empty());  // repetido: listed, no notice
  EXPECT_FALSE(fs::exists(twice));

  auto later = w.add("try later");
  EXPECT_TRUE(w.send().empty());  // 500 ends the run; the folder stays
  EXPECT_TRUE(fs::exists(later / "crash.txt"));
  auto again = w.send();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].relato, std::nullopt);
  EXPECT_FALSE(fs::exists(later));
}

TEST(CrashSend, OffRemovesEveryFolderAndATransportFailureKeepsThem) {
  CrashWorld w;
  auto a = w.add("one");
  auto b = w.add("two");
  // No site listening: the first post fails, nothing is removed.
  Config cfg = test::test_config();
  test::TestState offline(cfg);
  fs::create_directories(crash_store(offline.dir.path()));
  fs::copy(a, crash_store(offline.dir.path()) / a.filename(), fs::copy_options::recursive);
  CrashSendNeeds needs{true, {}};
  auto none =
      asio::co_spawn(offline.runtime.executor(), send_crash_reports(*offline.state, needs), asio::use_future).get();
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(fs::exists(crash_store(offline.dir.path()) / a.filename() / "crash.txt"));

  test::write_file(w.store() / "enviados.txt", "keep");
  EXPECT_TRUE(w.send(false).empty());
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_EQ(w.enviados(), "keep");
  EXPECT_TRUE(w.site.requests(kCrash).empty());
}

TEST(CrashSend, TheListKeepsTheLastHundredNames) {
  CrashWorld w;
  std::string old;
  for (int i = 0; i < 100; ++i) {
    if (i) old += '\n';
    old += "name" + std::to_string(i);
  }
  test::write_file(w.store() / "enviados.txt", old);
  auto f = w.add("new one");
  w.site.on(kCrash, Reply::ok("{}"));
  ASSERT_EQ(w.send().size(), 1u);
  std::string names = w.enviados();
  EXPECT_EQ(names.substr(0, 6), "name1\n");
  EXPECT_EQ(names.substr(names.size() - 64), f.filename().string());
  EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), 99);
}

TEST(CrashSend, DumpsThatDoNotFitAreLeftOut) {
  CrashWorld w;
  // Random bytes do not compress: past the limit, no dump in the report.
  auto big = w.add("big dump", "", test::sample_bytes(3u << 20, 7));
  auto empty = w.add("empty dump", R"({"dmp":"crash-2.dmp"})", std::string());
  w.site.on(kCrash, Reply::ok("{}"));
  ASSERT_EQ(w.send().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    auto r = w.body(i);
    EXPECT_TRUE(r["dmp"].is_null() && r["dmpTam"].is_null() && r["dmpNome"].is_null()) << r["hash"];
  }
  EXPECT_FALSE(fs::exists(big));
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_FALSE(pack_dump(w.ts->dir.path() / "missing"));
}

TEST(CrashSend, TextTailsAreCleanedThenCut) {
  test::TempDir d;
  auto p = d.path() / "t.txt";
  test::write_file(p,
                   "  ab\x01"
                   "c\r\n\xc3\xa9  ");
  EXPECT_EQ(read_text_tail(p, 100), "abc\n\xc3\xa9");
  EXPECT_EQ(read_text_tail(p, 2), "\n\xc3\xa9");
  // A long file full of dropped characters still gives its last kept ones.
  test::write_file(p, std::string(50'000, 'a') + std::string(100'000, '\x01') + "tail");
  EXPECT_EQ(read_text_tail(p, 10), "aaaaaatail");
  test::write_file(p, "\x02\x03 \t");
  EXPECT_EQ(read_text_tail(p, 10), std::nullopt);
}

TEST(CrashCommand, ThroughTheDriverCollectsSendsAndRemembers) {
  test::TestSite site;
  site.on(kCrash, {Reply::ok(R"({"relato":1})"), Reply::status_only(500), Reply::ok(R"({"relato":2})")});
  test::TempDir root, user;
  auto env = test::private_user_env(user.path());
  env.push_back("ZEV_GAME_DIR=" + root.path().string());
  env.push_back("ZEV_SITE_URL=" + site.url("/"));
  fs::path store = crash_store(root.path());
  // One crash left by the client, one already collected, one still being
  // collected under its temporary name.
  test::write_file(root.path() / "log" / "crash.txt", "client crash");
  test::write_file(store / crypto::sha256_hex("collected") / "crash.txt", "collected");
  test::write_file(store / ".novo-1-1-x" / "crash.txt", "half");

  auto run = [&] {
    auto r = test::run_driver({"enviar_crash", "{}"}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    auto lines = r.out_lines();
    EXPECT_EQ(lines.size(), 1u) << r.out;
    return lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines[0]);
  };
  // The first folder is accepted, the second meets a 500 and stays.
  auto first = run();
  ASSERT_TRUE(first.contains("ok")) << first;
  EXPECT_EQ(first["ok"].size(), 1u);
  EXPECT_EQ(site.requests(kCrash).size(), 2u);
  auto second = run();
  EXPECT_EQ(second["ok"], nlohmann::json::parse(R"([{"relato":2,"fechou":null}])"));
  EXPECT_EQ(site.requests(kCrash).size(), 3u);
  // Both names listed; nothing left to send; the half-made folder untouched.
  std::string names = test::read_file(store / "enviados.txt");
  EXPECT_NE(names.find(crypto::sha256_hex("client crash")), std::string::npos);
  EXPECT_NE(names.find(crypto::sha256_hex("collected")), std::string::npos);
  EXPECT_EQ(run()["ok"], nlohmann::json::array());
  EXPECT_EQ(site.requests(kCrash).size(), 3u);
  EXPECT_TRUE(fs::exists(store / ".novo-1-1-x" / "crash.txt"));
  for (const auto& req : site.requests(kCrash)) EXPECT_NE(nlohmann::json::parse(req.body)["crash"], "half");
}

}  // namespace
}  // namespace zev::reports
