// `check` end to end: the command driver against the loopback site serving a
// signed patch tree, with the installation in a temporary root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/version.hpp"
#include "core/crypto.hpp"
#include "support/child_process.hpp"
#include "support/patch_site.hpp"
#include "support/patch_tree.hpp"
#include "support/signing.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/test_site.hpp"

namespace zev::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kManifestPath = "/patch/manifest.zev";
constexpr const char* kFalhaPath = "/api/launcher/falha";

// What one driver process left behind: its exit status, the JSON lines of its output, and the
// event lines found in its error stream. err keeps that whole stream, for the messages of failing
// checks.
struct Run {
  int status = -1;
  std::vector<json> answers;
  std::vector<json> events;
  std::string err;
};

// One site, one signed tree and one empty installation folder per test. Nothing is served until
// publish() or a script sets it, so a check before that gets a 404 for the manifest, which the
// tests of failure reports rely on.
struct CheckWorld {
  TestSite site;
  PatchTree tree{build_test_key()};
  TempDir root;

  CheckWorld() {
    tree.version = "2.0.0";
    tree.seq = 4;
    tree.add("system/Game.exe", std::string(3000, 'g'));
    tree.add("data/a.bin", std::string(2000, 'a'));
    tree.add("data/b.bin", "bbbbbbbbbb");
    // The tree now holds four files but three distinct objects, and 3000 + 2000 + 10 + 2000 = 7010
    // bytes. The expected counts below rest on these numbers.
    tree.add("data/copy-of-a.bin", std::string(2000, 'a'));  // the same object as a.bin
  }

  // Serves only the manifest, which is enough for a check; an update also needs the objects.
  // Calling it later replaces the answer the path gave before.
  void publish(Damage d = Damage::None) { site.on(kManifestPath, Reply::ok(tree.manifest_zev(d))); }

  // Writes every tree file into the root.
  void install_all() const {
    for (const auto& f : tree.files) {
      fs::create_directories((root.path() / f.p).parent_path());
      write_file(root.path() / f.p, f.bytes);
    }
  }

  // Points the driver at the loopback site for both the patch tree and the failure reports, and at
  // the temporary root as the game folder.
  std::vector<std::string> env() const {
    return {"ZEV_PATCH_URL=" + site.url("/patch/"), "ZEV_SITE_URL=" + site.base(),
            "ZEV_GAME_DIR=" + root.path().string(), "ZEV_NO_SELF_UPDATE="};
  }

  std::vector<std::string> argv(std::vector<std::string> args) const {
    std::vector<std::string> a{ZEV_LAUNCHER_CMD_TEST_PATH, "--linger", "20"};
    a.insert(a.end(), args.begin(), args.end());
    return a;
  }

  // Runs one driver process for the whole list of commands, each followed by its JSON argument, so
  // that a later command can build on what an earlier one found.
  Run run(std::vector<std::string> args) const {
    std::vector<std::string> full{"--linger", "20"};
    full.insert(full.end(), args.begin(), args.end());
    auto r = run_test_driver(full, env());
    Run out;
    out.status = r.status;
    out.err = r.err;
    // Every line of output that is not blank has to be JSON; anything else makes parse throw and
    // fails the test.
    for (const auto& line : r.out_lines())
      if (!line.empty()) out.answers.push_back(json::parse(line));
    // The error stream may mix events with plain text, so only lines that open with a brace are
    // parsed, and of those only objects with an "event" key are kept.
    for (const auto& line : r.err_lines())
      if (!line.empty() && line[0] == '{') {
        auto j = json::parse(line);
        if (j.contains("event")) out.events.push_back(j);
      }
    return out;
  }

  // A full check hashes every file again, while the other kind may take hashes from the saved
  // cache.
  Run check(bool full = false) const { return run({"check", full ? R"({"full":true})" : R"({"full":false})"}); }

  fs::path launcher_file(const std::string& name) const { return root.path() / "user" / "launcher" / name; }
};

// Returns only the payloads, in the order they were printed, so back() is the last progress of the
// phase.
std::vector<json> phase_events(const Run& r, const std::string& phase) {
  std::vector<json> out;
  for (const auto& e : r.events)
    if (e["event"] == "progress" && e["payload"]["phase"] == phase) out.push_back(e["payload"]);
  return out;
}

// Asks the tree's own compressor, so the expected download sizes follow its settings and need no
// fixed numbers.
uint64_t z_of(const std::string& bytes) { return PatchTree::compress(bytes).size(); }

TEST(CheckDriver, EmptyRootAnswersInstallWithTheByteCounts) {
  CheckWorld w;
  w.publish();
  auto r = w.check();
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.answers.size(), 1u);
  const json& ok = r.answers[0]["ok"];
  EXPECT_EQ(ok["state"], "install");
  EXPECT_EQ(ok["remoteVersion"], "2.0.0");
  EXPECT_TRUE(ok["localVersion"].is_null());
  EXPECT_EQ(ok["files"], 4);
  // Two files share one object: it is fetched once but written twice.
  uint64_t download = z_of(std::string(3000, 'g')) + z_of(std::string(2000, 'a')) + z_of("bbbbbbbbbb");
  EXPECT_EQ(ok["downloadBytes"], download);
  // Both copies of the shared content count here, unlike in the download: 3000 + 2000 + 10 + 2000.
  EXPECT_EQ(ok["writeBytes"], 7010);
  EXPECT_EQ(ok["clientBytes"], 7010);
  EXPECT_EQ(ok["installed"], false);
  EXPECT_EQ(ok["folderNotEmpty"], false);
  EXPECT_TRUE(ok["freeBytes"].is_number());
  EXPECT_EQ(ok["root"], w.root.path().string());
  EXPECT_TRUE(ok["error"].is_null());
  // A check that ends in "install" must leave no state or cache behind, or the folder could later
  // pass for an installed one.
  EXPECT_FALSE(fs::exists(w.launcher_file("state.json")));
  EXPECT_FALSE(fs::exists(w.launcher_file("cache.json")));
}

TEST(CheckDriver, MatchingRootIsReadyAndSavesCacheAndStateThenAChangeIsAnUpdate) {
  CheckWorld w;
  w.publish();
  w.install_all();
  // The folder has the right files but no state file yet, so the version and the installed flag
  // below can come only from matching it against the manifest.
  auto ready = w.check();
  ASSERT_EQ(ready.answers.size(), 1u) << ready.err;
  const json& ok = ready.answers[0]["ok"];
  EXPECT_EQ(ok["state"], "ready");
  EXPECT_EQ(ok["localVersion"], "2.0.0");
  EXPECT_EQ(ok["installed"], true);
  EXPECT_EQ(ok["files"], 0);
  EXPECT_EQ(read_file(w.launcher_file("state.json")), R"({"version":"2.0.0","seq":4,"installed":true})");
  auto cache = json::parse(read_file(w.launcher_file("cache.json")));
  ASSERT_EQ(cache.size(), 4u);
  EXPECT_EQ(cache["data/b.bin"]["s"], 10);
  EXPECT_EQ(cache["data/b.bin"]["h"], crypto::sha256_hex("bbbbbbbbbb"));
  EXPECT_FALSE(phase_events(ready, "scan").empty());

  // 27 bytes in place of 10: the change shows in the size alone, even if the file's time happened
  // to stay the same.
  write_file(w.root.path() / "data/b.bin", "changed: longer than before");
  auto update = w.check();
  ASSERT_EQ(update.answers.size(), 1u) << update.err;
  const json& up = update.answers[0]["ok"];
  EXPECT_EQ(up["state"], "update");
  EXPECT_EQ(up["files"], 1);
  // Counts the bytes the manifest wants for the file, not the 27 now on disk.
  EXPECT_EQ(up["writeBytes"], 10);
  EXPECT_EQ(up["downloadBytes"], z_of("bbbbbbbbbb"));
  // One changed file does not undo the installation: the recorded version and the installed flag
  // stay.
  EXPECT_EQ(up["localVersion"], "2.0.0");
  EXPECT_EQ(up["installed"], true);
}

TEST(CheckDriver, WarmCheckHashesNothingAndFullHashesEveryFile) {
  CheckWorld w;
  w.publish();
  w.install_all();
  // This first check fills the cache that the next one depends on.
  ASSERT_EQ(w.check().answers.at(0)["ok"]["state"], "ready");

  auto warm = w.check();
  EXPECT_EQ(warm.answers.at(0)["ok"]["state"], "ready");
  // Scan progress comes with hashing, so its absence shows that every file was settled from the
  // cache.
  EXPECT_TRUE(phase_events(warm, "scan").empty());

  auto full = w.check(true);
  EXPECT_EQ(full.answers.at(0)["ok"]["state"], "ready");
  auto scan = phase_events(full, "scan");
  ASSERT_FALSE(scan.empty());
  EXPECT_EQ(scan.back()["filesTotal"], 4);
  EXPECT_EQ(scan.back()["filesDone"], 4);
  // All 7010 bytes are hashed: two files of equal content are each read in full.
  EXPECT_EQ(scan.back()["done"], 7010);
}

TEST(CheckDriver, LowerSeqThanInstalledIsARollback) {
  CheckWorld w;
  w.publish();
  fs::create_directories(w.launcher_file(""));
  // The folder claims sequence 5 while the tree publishes 4.
  write_file(w.launcher_file("state.json"), R"({"version":"2.1.0","seq":5,"installed":true})");
  auto r = w.check();
  ASSERT_EQ(r.answers.size(), 1u) << r.err;
  const json& ok = r.answers[0]["ok"];
  // The manifest arrived and its signature is good, yet an older sequence must not be offered as
  // an update. The answer is "offline", with the installed version kept.
  EXPECT_EQ(ok["state"], "offline");
  EXPECT_EQ(ok["localVersion"], "2.1.0");
  EXPECT_EQ(ok["error"],
            json::parse(R"({"code":"rollback","detail":"o servidor mandou a sequência 4 e esta pasta já está na 5"})"));
  // A rollback is no failure to reach the server, so no report is sent.
  EXPECT_EQ(w.site.count(kFalhaPath), 0u);
}

TEST(CheckDriver, DamagedManifestsAreRefusedWithTheirError) {
  struct Case {
    Damage damage;
    const char* code;
    // Null where only the code is compared.
    const char* detail;
  };
  const Case cases[] = {
      {Damage::FlippedByte, "signature", "a assinatura do manifesto não confere"},
      {Damage::NoLineFeed, "signature", "manifesto sem assinatura"},
      {Damage::ShortSignature, "signature", "assinatura com tamanho errado"},
      {Damage::BadPath, "bad-path", nullptr},
  };
  for (const auto& c : cases) {
    // A new site and folder for each case, so neither files nor request counts carry over.
    CheckWorld w;
    w.publish(c.damage);
    auto r = w.check();
    ASSERT_EQ(r.answers.size(), 1u) << r.err;
    // A refused manifest is a plain error, whereas a rollback or a network failure answers "ok"
    // with the state "offline" and the error inside.
    ASSERT_TRUE(r.answers[0].contains("err")) << r.answers[0];
    EXPECT_EQ(r.answers[0]["err"]["code"], c.code);
    if (c.detail) {
      EXPECT_EQ(r.answers[0]["err"]["detail"], c.detail);
    }
    EXPECT_EQ(w.site.count(kFalhaPath), 0u);
  }
}

TEST(CheckDriver, TwoServerErrorsThenSuccessMakeThreeAttempts) {
  CheckWorld w;
  // The third attempt is the last one allowed, so one more 503 would end the check without a
  // manifest.
  w.site.on(kManifestPath, {Reply::status_only(503), Reply::status_only(503), Reply::ok(w.tree.manifest_zev())});
  auto r = w.check();
  ASSERT_EQ(r.answers.size(), 1u) << r.err;
  EXPECT_EQ(r.answers[0]["ok"]["state"], "install");
  EXPECT_EQ(w.site.count(kManifestPath), 3u);
  auto events = phase_events(r, "manifest");
  // In this phase filesDone carries the number of the attempt and filesTotal the limit of three.
  // An event with done at 0 marks the start of an attempt, so later progress of the same download
  // is not counted.
  std::vector<int> attempts;
  for (const auto& e : events)
    if (e["done"] == 0) attempts.push_back(e["filesDone"]);
  EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3}));
  for (const auto& e : events) EXPECT_EQ(e["filesTotal"], 3);
  // Each attempt asks afresh, never from a cache.
  for (const auto& q : w.site.requests(kManifestPath)) EXPECT_EQ(q.query.rfind("t=", 0), 0u);
}

TEST(CheckDriver, NotFoundGivesUpAtOnceAndSendsAFailureReport) {
  CheckWorld w;
  // The report is accepted here, which is why no pending file may remain at the end. The manifest
  // has no script and so answers 404.
  w.site.on(kFalhaPath, Reply::status_only(200));
  auto r = w.check();
  ASSERT_EQ(r.answers.size(), 1u) << r.err;
  const json& ok = r.answers[0]["ok"];
  EXPECT_EQ(ok["state"], "offline");
  EXPECT_EQ(ok["error"]["code"], "network");
  EXPECT_EQ(ok["error"]["reason"], "http");
  EXPECT_EQ(ok["error"]["http"], 404);
  // The address in the message leaves out the "t=" query that the request itself carries.
  EXPECT_EQ(ok["error"]["detail"], "HTTP 404 Not Found em " + w.site.url("/patch/") + "manifest.zev");
  // Unlike a 503, a 404 is not tried again, and the report below counts one attempt.
  EXPECT_EQ(w.site.count(kManifestPath), 1u);

  auto posts = w.site.requests(kFalhaPath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  auto body = json::parse(posts[0].body);
  EXPECT_EQ(body["id"].get<std::string>().size(), 32u);
  EXPECT_EQ(body["versao"], std::string(zev::kVersion));
  EXPECT_EQ(body["motivo"], "http");
  EXPECT_EQ(body["http"], 404);
  EXPECT_EQ(body["tentativas"], 1);
  EXPECT_EQ(body["instalado"], false);
  // Nothing is installed in this folder, so there is no sequence to report, and null says so where
  // 0 could be taken for a real one.
  EXPECT_TRUE(body["seq"].is_null());
  EXPECT_FALSE(fs::exists(w.launcher_file("falha-pendente.json")));
}

TEST(CheckDriver, UndeliveredReportWaitsOnDiskUntilTheNextGoodCheck) {
  CheckWorld w;
  // Two failures together: the missing manifest causes a report, and the 503 keeps that report
  // from being delivered.
  w.site.on(kFalhaPath, Reply::status_only(503));
  auto failed = w.check();
  ASSERT_EQ(failed.answers.at(0)["ok"]["state"], "offline") << failed.err;
  auto pending = w.launcher_file("falha-pendente.json");
  ASSERT_TRUE(fs::exists(pending));
  std::string stored = read_file(pending);
  EXPECT_EQ(json::parse(stored)["motivo"], "http");
  // The report is posted once per check, with no retries of its own.
  ASSERT_EQ(w.site.count(kFalhaPath), 1u);

  w.publish();
  w.site.on(kFalhaPath, Reply::status_only(200));
  auto good = w.check();
  ASSERT_EQ(good.answers.at(0)["ok"]["state"], "install") << good.err;
  auto posts = w.site.requests(kFalhaPath);
  // The record still holds the refused post, so one more delivery makes two.
  ASSERT_EQ(posts.size(), 2u);
  // The stored bytes go out unchanged, so the report keeps the id it was given when the failure
  // happened.
  EXPECT_EQ(posts.back().body, stored);
  EXPECT_FALSE(fs::exists(pending));
}

TEST(CheckDriver, SecondCheckWhileOneRunsIsBusy) {
  CheckWorld w;
  Reply slow = Reply::ok(w.tree.manifest_zev());
  // Holds the first check in its manifest phase long enough for the second to start and be
  // refused.
  slow.delay = std::chrono::milliseconds(1500);
  w.site.on(kManifestPath, slow);
  // The first check runs in the background, and the wait for its manifest event makes sure it
  // already holds the guard when the second begins.
  auto r =
      w.run({"&check", R"({"full":false})", "--wait-event", R"("phase":"manifest")", "check", R"({"full":false})"});
  ASSERT_EQ(r.answers.size(), 2u) << r.err;
  // Answers appear in the order the commands finish, so the refusal comes first although its check
  // was started second.
  EXPECT_EQ(r.answers[0]["err"],
            json::parse(R"({"code":"busy","detail":"já existe uma verificação ou atualização em andamento"})"));
  EXPECT_EQ(r.answers[1]["ok"]["state"], "install");
  // The refused check stopped before it asked the site for anything.
  EXPECT_EQ(w.site.count(kManifestPath), 1u);
}

// What is not a regular file, at a game path or in place of the launcher's
// own files: nothing hangs, each game path is fetched again, and the update
// leaves regular files everywhere.
TEST(CheckDriver, WhatIsNotARegularFileIsFetchedAndNeverHangsTheCheck) {
  CheckWorld w;
  PatchTree& t = w.tree;
  t.files.clear();
  const std::vector<std::string> odd = {"fifo.bin", "zero-link.bin", "socket.bin", "dangling.bin", "device.bin"};
  for (const auto& p : odd) t.add("data/" + p, "content of " + p);
  t.add("data/plain.bin", "plain");
  // Installs proper files first and then swaps out the odd ones, so plain.bin remains as the one
  // file that already matches.
  w.install_all();
  fs::path data = w.root.path() / "data";
  for (const auto& p : odd) fs::remove(data / p);
  // Opening a fifo to read blocks until a writer comes, and /dev/zero never ends, so a check that
  // simply opened and hashed these paths would hang.
  ASSERT_EQ(::mkfifo((data / "fifo.bin").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", data / "zero-link.bin");
  fs::create_symlink(data / "missing-target", data / "dangling.bin");
  {
    // Binding creates the socket's file, which stays in the folder after the descriptor is closed.
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sp = (data / "socket.bin").string();
    // sun_path is a short fixed array, and the strict comparison leaves room for the closing zero
    // that the cleared struct provides.
    ASSERT_LT(sp.size(), sizeof addr.sun_path);
    std::copy(sp.begin(), sp.end(), addr.sun_path);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(s);
  }
  // A device node needs root; a fifo stands in otherwise.
  if (::mknod((data / "device.bin").c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) {
    ASSERT_EQ(::mkfifo((data / "device.bin").c_str(), 0600), 0);
  }
  // The launcher's own files: a fifo for the cache, a link to a device for
  // the state, and a fifo and a link where their siblings and the game
  // files' siblings are written.
  fs::create_directories(w.launcher_file("x").parent_path());
  ASSERT_EQ(::mkfifo(w.launcher_file("cache.json").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", w.launcher_file("state.json"));
  ASSERT_EQ(::mkfifo(w.launcher_file("cache.tmp").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", w.launcher_file("state.tmp"));
  // The update writes new content beside each game file under this suffix, so something odd may
  // already sit there as well.
  ASSERT_EQ(::mkfifo((data / "fifo.bin.zevnew").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", data / "zero-link.bin.zevnew");
  // The objects the update fetches.
  TempDir served;
  t.write(served.path());
  // Serves the written tree, manifest and objects alike, which takes the place of publish() here.
  serve_dir(w.site, served.path(), "/patch/");

  // All three run in one process, because the update works from what the check before it found.
  // The last check is a full one, so its "ready" rests on hashing the files and not on the cache.
  auto r = w.run({"check", R"({"full":false})", "update", "{}", "check", R"({"full":true})"});
  ASSERT_EQ(r.answers.size(), 3u) << r.err;
  ASSERT_TRUE(r.answers[0].contains("ok")) << r.answers[0];
  // Five of the six files; plain.bin already matches.
  EXPECT_EQ(r.answers[0]["ok"]["files"], odd.size());
  ASSERT_TRUE(r.answers[1].contains("ok")) << r.answers[1];
  EXPECT_EQ(r.answers[1]["ok"]["state"], "ready");
  EXPECT_EQ(r.answers[2]["ok"]["state"], "ready");
  EXPECT_EQ(r.answers[2]["ok"]["files"], 0);
  for (const auto& f : t.files) {
    // symlink_status does not follow links, so a link left in place would fail here even if it led
    // to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(w.root.path() / f.p))) << f.p;
    EXPECT_EQ(read_file(w.root.path() / f.p), f.bytes) << f.p;
  }
  for (const char* own : {"cache.json", "state.json"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(w.launcher_file(own)))) << own;
  for (const char* sibling : {"cache.tmp", "state.tmp"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(w.launcher_file(sibling)))) << sibling;
  EXPECT_FALSE(fs::exists(fs::symlink_status(data / "fifo.bin.zevnew")));
}

// Two objects for one path, or a file where another needs its folder: the
// check refuses the manifest before anything is read or written.
TEST(CheckDriver, AManifestPathListedTwiceOrAsAFolderIsRefused) {
  struct Case {
    std::vector<std::string> paths;
    std::string detail;
  };
  const Case cases[] = {
      {{"data/a.bin", "data/b.bin", "data/a.bin"}, "caminho repetido no manifesto: data/a.bin"},
      {{"data/a", "data/a/b.bin"}, "caminho usado como pasta no manifesto: data/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    CheckWorld w;
    w.tree.files.clear();
    // The index makes each content different, so the path listed twice asks for two different
    // objects, "bytes 0" and "bytes 2".
    for (std::size_t i = 0; i < c.paths.size(); ++i) w.tree.add(c.paths[i], "bytes " + std::to_string(i));
    w.publish();
    auto r = w.run({"check", R"({"full":false})", "update", "{}"});
    ASSERT_EQ(r.answers.size(), 2u) << r.err;
    EXPECT_EQ(r.answers[0]["err"], json({{"code", "format"}, {"detail", c.detail}}));
    // The refused check left no plan behind, so an update in the same process has nothing to act
    // on.
    EXPECT_EQ(r.answers[1]["err"]["detail"], "nada a atualizar: verifique de novo");
    // Neither command may create the game's folder or save a cache from a refused manifest.
    EXPECT_FALSE(fs::exists(w.root.path() / "data"));
    EXPECT_FALSE(fs::exists(w.launcher_file("cache.json")));
  }
}

}  // namespace
}  // namespace zev::test
