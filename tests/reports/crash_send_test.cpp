// Sending collected crashes against the loopback site.
#include "reports/crash_send.hpp"

#include <gtest/gtest.h>
#include <zstd.h>

#include <chrono>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "core/crypto.hpp"
#include "core/helpers.hpp"
#include "support/child_process.hpp"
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

// Unpacks a zstd frame piece by piece, so the unpacked size need not be known. On an error it
// returns what it has so far, and the comparison in the test then fails.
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

// A test site together with a launcher state whose configured address is that site. The site is
// declared first because the constructor needs its address; members go in reverse order, so the
// state is gone before the site closes.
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
    // The folder's name is the SHA-256 of the crash text, 64 hex digits. The same name is the
    // report's hash and the line in enviados.txt, so a test can match all three by it.
    fs::path f = store() / crypto::sha256_hex(crash);
    test::write_file(f / "crash.txt", crash);
    if (!meta.empty()) test::write_file(f / "meta.json", meta);
    if (dump) test::write_file(f / "crash.dmp", *dump);
    return f;
  }
  std::vector<CrashSent> send(bool crash_auto = true) {
    // The callback names the account to use when a crash's own meta gives none.
    CrashSendNeeds needs{crash_auto, [] { return std::optional<std::string>("principal"); }};
    // Runs the coroutine on the state's executor and blocks until it has ended, so the files and
    // requests looked at afterwards are final. An exception from it is thrown again here.
    return asio::co_spawn(ts->runtime.executor(), send_crash_reports(*ts->state, needs), asio::use_future).get();
  }
  std::string enviados() const {
    return fs::exists(store() / "enviados.txt") ? test::read_file(store() / "enviados.txt") : "";
  }
  // The ordered type keeps the keys as they were sent, which lets a test compare their order. at()
  // throws when fewer requests came, so a missing one can't read past the end.
  nlohmann::ordered_json body(std::size_t i) const {
    return nlohmann::ordered_json::parse(site.requests(kCrash).at(i).body);
  }
};

TEST(CrashSend, SendsEachFolderRecordsItAndSendsNothingTwice) {
  CrashWorld w;
  // The dump's name in the report comes from `dmp` in the meta; in the store the file is always
  // added as crash.dmp.
  auto a =
      w.add("first crash", R"({"fechou":true,"versaoCliente":"1.2.3","seq":9,"conta":"heroi","dmp":"crash-1.dmp"})",
            std::string(300'000, 'z'));
  auto b = w.add("second crash");
  w.site.on(kCrash, Reply::ok(R"({"relato":41})"));
  auto sent = w.send();
  ASSERT_EQ(sent.size(), 2u);
  // In the store's listing order.
  std::string answer = crash_sent_to_json(sent);
  // Folders are taken in listing order, which the test can't foresee, so both orders are right.
  // The crash without meta gives null for `fechou`, not false.
  EXPECT_TRUE(answer == R"([{"relato":41,"fechou":true},{"relato":41,"fechou":null}])" ||
              answer == R"([{"relato":41,"fechou":null},{"relato":41,"fechou":true}])")
      << answer;
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  std::string names = w.enviados();
  EXPECT_NE(names.find(a.filename().string()), std::string::npos);
  EXPECT_NE(names.find(b.filename().string()), std::string::npos);
  // The first name is 64 digits long, so the newline at index 64 shows that nothing else is on its
  // line. The last name has no newline after it.
  EXPECT_EQ(names.find('\n'), 64u);
  EXPECT_NE(names.back(), '\n');

  ASSERT_EQ(w.site.requests(kCrash).size(), 2u);
  // Listing order is the store's; find each report by its hash.
  for (std::size_t i = 0; i < 2; ++i) {
    auto r = w.body(i);
    std::vector<std::string> keys;
    for (auto& [k, v] : r.items()) keys.push_back(k);
    // Keys without a value are sent as null and not left out, so both reports have the same 14
    // keys in the same order.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "conta", "versao", "versaoCliente", "seq", "fechou", "hash",
                                              "crash", "excecao", "logFps", "sistema", "dmpNome", "dmpTam", "dmp"}));
    if (r["hash"] == a.filename().string()) {
      EXPECT_EQ(r["conta"], "heroi");
      EXPECT_EQ(r["seq"], 9);
      EXPECT_EQ(r["dmpNome"], "crash-1.dmp");
      // This is the size of the dump before packing; the packed frame is much smaller.
      EXPECT_EQ(r["dmpTam"], 300000);
      auto frame = crypto::decode_base64(r["dmp"].get<std::string>());
      ASSERT_TRUE(frame);
      EXPECT_EQ(unpack(*frame), std::string(300'000, 'z'));
    } else {
      EXPECT_EQ(r["conta"], "principal");  // no meta: the principal account
      // The three dump fields go together: without a dump all of them are null.
      EXPECT_TRUE(r["dmp"].is_null() && r["dmpTam"].is_null() && r["dmpNome"].is_null());
      EXPECT_TRUE(r["fechou"].is_null());
    }
    // Shows only the start of the report on failure, because the dump inside can make it very
    // long.
    EXPECT_TRUE(r["sistema"].is_string()) << r.dump().substr(0, 300);
  }
  // The folders are gone after the first run, so the second has nothing to send and the request
  // count stays at two.
  EXPECT_TRUE(w.send().empty());
  EXPECT_EQ(w.site.requests(kCrash).size(), 2u);
}

TEST(CrashSend, AnswersDecideWhatStaysAndWhatIsListed) {
  CrashWorld w;
  // Once control characters and blanks are taken out nothing is left of this text, so there is no
  // crash to report.
  auto blank = w.add(" \x01\t\r\n");
  auto refused = w.add("too big");
  // The site gives these answers in turn: 413 to "too big", the repeat to "seen before", 500 to
  // the first try of "try later" and the last to its second try. The blank crash must use up none,
  // or all the later answers would shift.
  w.site.on(kCrash, {Reply::status_only(413), Reply::ok(R"({"repetido":true,"relato":5})"), Reply::status_only(500),
                     Reply::ok(R"({"relato":12.5})")});
  auto first = w.send();
  // The blank one goes unsent; 413 is final and listed, not answered.
  EXPECT_FALSE(fs::exists(blank));
  EXPECT_FALSE(fs::exists(refused));
  EXPECT_TRUE(first.empty());
  // Equality shows that the blank crash was dropped without being listed.
  EXPECT_EQ(w.enviados(), refused.filename().string());

  auto twice = w.add("seen before");
  EXPECT_TRUE(w.send().empty());  // repetido: listed, no notice
  EXPECT_FALSE(fs::exists(twice));

  auto later = w.add("try later");
  EXPECT_TRUE(w.send().empty());  // 500 ends the run; the folder stays
  EXPECT_TRUE(fs::exists(later / "crash.txt"));
  auto again = w.send();
  ASSERT_EQ(again.size(), 1u);
  // 12.5 is no whole number, so the report number stays empty. The crash still counts as accepted:
  // it is returned and its folder is removed.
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
  // A copy of the stored crash, so that the failed run works on its own store and leaves w's
  // folders for the second half.
  fs::copy(a, crash_store(offline.dir.path()) / a.filename(), fs::copy_options::recursive);
  // The account callback is left empty, and the run must still end quietly.
  CrashSendNeeds needs{true, {}};
  auto none =
      asio::co_spawn(offline.runtime.executor(), send_crash_reports(*offline.state, needs), asio::use_future).get();
  EXPECT_TRUE(none.empty());
  // Without an answer nobody knows whether the crash arrived, so it has to stay for a later run.
  EXPECT_TRUE(fs::exists(crash_store(offline.dir.path()) / a.filename() / "crash.txt"));

  test::write_file(w.store() / "enviados.txt", "keep");
  // With sending switched off the collected crashes are deleted unsent, while the list of names
  // already sent is not touched.
  EXPECT_TRUE(w.send(false).empty());
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_EQ(w.enviados(), "keep");
  EXPECT_TRUE(w.site.requests(kCrash).empty());
}

TEST(CrashSend, TheListKeepsTheLastHundredNames) {
  CrashWorld w;
  std::string old;
  // Builds name0 to name99 with newlines only between them, the form the list has on disk.
  for (int i = 0; i < 100; ++i) {
    if (i) old += '\n';
    old += "name" + std::to_string(i);
  }
  test::write_file(w.store() / "enviados.txt", old);
  auto f = w.add("new one");
  w.site.on(kCrash, Reply::ok("{}"));
  ASSERT_EQ(w.send().size(), 1u);
  std::string names = w.enviados();
  // The new name is number 101, so name0 drops out at the front and name1 becomes the first line.
  EXPECT_EQ(names.substr(0, 6), "name1\n");
  EXPECT_EQ(names.substr(names.size() - 64), f.filename().string());
  // 99 newlines separate 100 names.
  EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), 99);
}

TEST(CrashSend, DumpsThatDoNotFitAreLeftOut) {
  CrashWorld w;
  // Random bytes do not compress: past the limit, no dump in the report.
  auto big = w.add("big dump", "", test::sample_bytes(3u << 20, 7));
  // The meta names a dump, but the file is empty; the name must not be sent on its own.
  auto empty = w.add("empty dump", R"({"dmp":"crash-2.dmp"})", std::string());
  w.site.on(kCrash, Reply::ok("{}"));
  ASSERT_EQ(w.send().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    auto r = w.body(i);
    EXPECT_TRUE(r["dmp"].is_null() && r["dmpTam"].is_null() && r["dmpNome"].is_null()) << r["hash"];
  }
  EXPECT_FALSE(fs::exists(big));
  EXPECT_FALSE(fs::exists(empty));
  // A dump that can't be read gives an empty result, not an exception.
  EXPECT_FALSE(pack_dump(w.ts->dir.path() / "missing"));
}

TEST(CrashSend, TextTailsAreCleanedThenCut) {
  test::TempDir d;
  auto p = d.path() / "t.txt";
  // The literal is split after \x01 because the c that follows would otherwise be read as part of
  // the hex escape.
  test::write_file(p,
                   "  ab\x01"
                   "c\r\n\xc3\xa9  ");
  // The control character and the CR are dropped and the newline stays. The blanks at both ends
  // are trimmed off.
  EXPECT_EQ(read_text_tail(p, 100), "abc\n\xc3\xa9");
  // The limit counts characters, not bytes: a newline and one two-byte letter make 2 characters in
  // 3 bytes.
  EXPECT_EQ(read_text_tail(p, 2), "\n\xc3\xa9");
  // A long file full of dropped characters still gives its last kept ones.
  test::write_file(p, std::string(50'000, 'a') + std::string(100'000, '\x01') + "tail");
  // Counted after cleaning: 4 characters of "tail" and 6 more from before the 100,000 dropped
  // ones.
  EXPECT_EQ(read_text_tail(p, 10), "aaaaaatail");
  test::write_file(p, "\x02\x03 \t");
  EXPECT_EQ(read_text_tail(p, 10), std::nullopt);
}

// The tail as the whole file gives it: decoded, cleaned, trimmed, cut.
std::optional<std::string> whole_file_tail(const std::string& bytes, std::size_t n) {
  // The plain way to get the tail, with the whole file in memory. It serves as the measure for the
  // reader that works in pieces, so its steps and their order must stay those of the real one.
  std::string decoded = text::lossy_utf8(bytes), kept;
  for (std::size_t i = 0; i < decoded.size();) {
    std::size_t start = i;
    char32_t c = text::next_code_point(decoded, i);
    // Keeps tab, newline and what lies from 0x20 up, except 0x7F to 0x9F. A CR falls out here,
    // which turns CRLF into LF.
    if (c == '\t' || c == '\n' || (c >= 0x20 && !(c >= 0x7F && c <= 0x9F))) kept.append(decoded, start, i - start);
  }
  std::string_view t = text::trim(kept);
  if (t.empty()) return std::nullopt;
  std::size_t count = 0, i = t.size();
  // Walks back from the end and counts only bytes that begin a character; those of the form
  // 10xxxxxx are continuations. For a two-byte letter and n = 1, the last byte is passed uncounted
  // and the one before it counts, so the cut never splits a character.
  while (i > 0 && count < n)
    if ((static_cast<unsigned char>(t[--i]) & 0xC0) != 0x80) ++count;
  return std::string(t.substr(i));
}

// The end of a file is read in pieces of 64 KiB: characters, invalid bytes
// and runs of blanks or dropped characters across piece boundaries give what
// the whole file would.
TEST(CrashSend, TextTailsReadInPiecesMatchTheWholeFile) {
  // Must equal the piece size of the reader under test, or the cases no longer meet its
  // boundaries. In the first one the three-byte character starts at offset 65,535 and so lies
  // across 65,536. A tail of 70,000 characters is longer than one piece, which forces a second
  // read.
  const std::size_t piece = 64 * 1024;
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t n;
  } cases[] = {
      {"a character across a boundary",
       std::string(piece - 1, 'a') + "\xe2\x82\xac" + std::string(piece, 'b') + "\xf0\x9f\x98\x80z", 70'000},
      {"a cut sequence before a boundary", std::string(piece - 2, 'a') + "\xe2\x82" + std::string(piece, 'b'), 70'000},
      {"stray continuation bytes at a boundary",
       std::string(piece - 2, 'a') + std::string(6, '\x80') + std::string(piece - 4, 'c'), 70'000},
      {"blanks before the last characters", "x" + std::string(3 * piece, ' ') + "abc", 5},
      {"only blanks before the text", std::string(3 * piece, ' ') + "abc" + std::string(piece, '\n'), 5},
      {"the text fills the tail exactly", std::string(2 * piece, ' ') + std::string(100, 'q'), 100},
      {"trailing blanks over several pieces", "ab cd" + std::string(4 * piece, ' '), 3},
      {"dropped characters over several pieces", "start" + std::string(3 * piece, '\x01') + "end", 6},
      {"only dropped characters and blanks", std::string(2 * piece, '\x01') + "  \t\r\n", 10},
      {"CR and LF lines",
       [] {
         std::string s;
         for (int i = 0; i < 30'000; ++i) s += "linha " + std::to_string(i) + "\r\n";
         return s;
       }(),
       4000},
  };
  test::TempDir d;
  auto p = d.path() / "t.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(p, c.bytes);
    // Both sides get the same bytes and limit. The case with only dropped characters and blanks
    // expects both to be empty.
    EXPECT_EQ(read_text_tail(p, c.n), whole_file_tail(c.bytes, c.n));
  }
  // A file that isn't there gives the same empty result as one without text.
  EXPECT_EQ(read_text_tail(d.path() / "missing", 10), std::nullopt);
}

// A crash folder whose files are links (to any file the player can read)
// sends none of them.
TEST(CrashCommand, LinksInTheGamesLogFolderAreNotFollowed) {
  test::TestSite site;
  site.on(kCrash, Reply::ok(R"({"relato":3})"));
  test::TempDir root, user, outside;
  auto secret = outside.path() / "segredo.txt";
  test::write_file(secret, "segredo do jogador");
  auto log = root.path() / "log";
  test::write_file(log / "crash.txt", "crash with links");
  test::write_file(log / "crash-0001.dmp", "the real dump");
  // The real dump is made two hours older, so the link's target is newer and picking simply the
  // newest would choose the link.
  fs::last_write_time(log / "crash-0001.dmp", fs::file_time_type::clock::now() - std::chrono::hours(2));
  for (const char* name : {"exception.txt", "desempenho.log", "crash-0002.dmp"}) fs::create_symlink(secret, log / name);
  auto env = test::private_user_env(user.path());
  env.push_back("ZEV_GAME_DIR=" + root.path().string());
  env.push_back("ZEV_SITE_URL=" + site.url("/"));
  // The driver runs as a process of its own and learns the game folder and the site from the
  // environment above.
  auto r = test::run_driver({"enviar_crash", "{}"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(site.requests(kCrash).size(), 1u);
  auto body = nlohmann::json::parse(site.requests(kCrash)[0].body);
  EXPECT_EQ(body["crash"], "crash with links");
  EXPECT_TRUE(body["excecao"].is_null());
  EXPECT_TRUE(body["logFps"].is_null());
  // The newest dump is a link: the newest real one is taken.
  EXPECT_EQ(body["dmpNome"], "crash-0001.dmp");
  EXPECT_EQ(unpack(crypto::decode_base64(body["dmp"].get<std::string>()).value()), "the real dump");
  // Searches the whole request, so the text would be found in whatever field it had slipped into.
  EXPECT_EQ(site.requests(kCrash)[0].body.find("segredo"), std::string::npos);

  // Nor does the performance log kept at a launch come from a link.
  rotate_perf_log(root.path());
  EXPECT_FALSE(fs::exists(launcher_dir(root.path()) / "desempenho-anterior.log"));
}

// A crash handler may go on writing its dump after the client ended: the
// dump is taken once nobody writes it any more, and a crash collected
// before then gets the whole dump at a later collection.
TEST(CrashCommand, ADumpStillBeingWrittenIsTakenWhole) {
  test::TestSite site;
  // The 503 keeps the crash in the store after the first run; the second run then meets the good
  // answer.
  site.on(kCrash, {Reply::status_only(503), Reply::ok(R"({"relato":4})")});
  test::TempDir root, user;
  auto log = root.path() / "log";
  test::write_file(log / "crash.txt", "crash with a slow dump");
  auto dump = log / "crash-0001.dmp";
  // The file must exist before the loop below asks for its size, as file_size throws on a missing
  // one.
  test::write_file(dump, "");
  // 20 pieces of 100,000 bytes, 0.1 s apart, through one open descriptor.
  test::ChildProcess writer({"/bin/sh", "-c",
                             "exec 3>>\"$1\"; i=0; while [ $i -lt 20 ]; do head -c 100000 /dev/zero >&3; sleep 0.1; "
                             "i=$((i+1)); done",
                             "sh", dump.string()});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for the first piece. From then on the dump is not empty but also not whole, and with 0.1
  // s after each piece some two seconds of writing remain for the first run.
  while (fs::file_size(dump) < 100'000 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(fs::file_size(dump), 100'000u);

  auto env = test::private_user_env(user.path());
  env.push_back("ZEV_GAME_DIR=" + root.path().string());
  env.push_back("ZEV_SITE_URL=" + site.url("/"));
  // While it is written the crash goes without it (and the service asks to
  // come back later).
  auto first = test::run_driver({"enviar_crash", "{}"}, env);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(site.requests(kCrash).size(), 1u);
  auto early = nlohmann::json::parse(site.requests(kCrash)[0].body);
  EXPECT_TRUE(early["dmp"].is_null() && early["dmpTam"].is_null()) << early["dmpTam"];
  ASSERT_EQ(writer.wait(std::chrono::seconds(20)), 0);
  // 20 pieces of 100,000 bytes, so the dump is complete before the second run starts.
  ASSERT_EQ(fs::file_size(dump), 2'000'000u);

  auto second = test::run_driver({"enviar_crash", "{}"}, env);
  ASSERT_EQ(second.status, 0) << second.err;
  // One entry only: it is the same crash sent again, not a second one made because the dump has
  // changed.
  EXPECT_EQ(nlohmann::json::parse(second.out_lines().at(0)),
            nlohmann::json::parse(R"({"ok":[{"relato":4,"fechou":null}]})"));
  ASSERT_EQ(site.requests(kCrash).size(), 2u);
  auto late = nlohmann::json::parse(site.requests(kCrash)[1].body);
  EXPECT_EQ(late["dmpTam"], 2'000'000);
  EXPECT_EQ(late["dmpNome"], "crash-0001.dmp");
  EXPECT_EQ(unpack(crypto::decode_base64(late["dmp"].get<std::string>()).value()), std::string(2'000'000, '\0'));
}

// A crash report goes to the configured site: a redirect elsewhere is an
// answer that leaves the crash for a later run.
TEST(CrashCommand, ARedirectToAnotherSiteLeavesTheCrashForLater) {
  test::TestSite site, other;
  other.on(kCrash, Reply::ok(R"({"relato":8})"));
  // A 308 asks for the same method and body at the new address, so a client that followed it would
  // hand the whole report to the other site.
  Reply moved = Reply::status_only(308);
  moved.headers = {{"Location", other.url(kCrash)}};
  site.on(kCrash, moved);
  test::TempDir root, user;
  test::write_file(root.path() / "log" / "crash.txt", "redirected crash");
  auto env = test::private_user_env(user.path());
  env.push_back("ZEV_GAME_DIR=" + root.path().string());
  env.push_back("ZEV_SITE_URL=" + site.url("/"));
  auto r = test::run_driver({"enviar_crash", "{}"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  // For the caller this is a normal run in which nothing was accepted; it gets an empty list and
  // no error.
  EXPECT_EQ(r.out_lines().at(0), R"({"ok":[]})");
  EXPECT_EQ(site.count(kCrash), 1u);
  EXPECT_EQ(other.count(kCrash), 0u);
  EXPECT_EQ(list_crash_dirs(root.path()).size(), 1u);
}

TEST(CrashCommand, ThroughTheDriverCollectsSendsAndRemembers) {
  test::TestSite site;
  // Answers for three requests over two runs: the first run uses two of them and the second run
  // one.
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

  // Runs the command once and returns its single output line as JSON. The checks are EXPECTs
  // because ASSERT can't be used in a lambda that returns a value.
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
  // Which of the two crashes goes first depends on the listing, so only the number accepted is
  // checked here.
  EXPECT_EQ(first["ok"].size(), 1u);
  EXPECT_EQ(site.requests(kCrash).size(), 2u);
  auto second = run();
  EXPECT_EQ(second["ok"], nlohmann::json::parse(R"([{"relato":2,"fechou":null}])"));
  // Three requests in all: the accepted crash is not sent again, only the one that met the 500.
  EXPECT_EQ(site.requests(kCrash).size(), 3u);
  // Both names listed; nothing left to send; the half-made folder untouched.
  std::string names = test::read_file(store / "enviados.txt");
  EXPECT_NE(names.find(crypto::sha256_hex("client crash")), std::string::npos);
  EXPECT_NE(names.find(crypto::sha256_hex("collected")), std::string::npos);
  EXPECT_EQ(run()["ok"], nlohmann::json::array());
  EXPECT_EQ(site.requests(kCrash).size(), 3u);
  EXPECT_TRUE(fs::exists(store / ".novo-1-1-x" / "crash.txt"));
  // A folder under a temporary name may not be whole yet, so its text must not turn up in any
  // request.
  for (const auto& req : site.requests(kCrash)) EXPECT_NE(nlohmann::json::parse(req.body)["crash"], "half");
}

}  // namespace
}  // namespace zev::reports
