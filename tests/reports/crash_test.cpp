#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/crypto.hpp"
#include "core/helpers.hpp"
#include "reports/crash.hpp"
#include "support/temp_dir.hpp"

namespace zev::reports {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

struct CrashRoot {
  test::TempDir dir;
  fs::path root() const { return dir.path(); }
  fs::path log() const { return root() / "log"; }
  fs::path folder_of(const std::string& crash) const { return crash_store(root()) / crypto::sha256_hex(crash); }
  void collect(std::optional<bool> fechou = std::nullopt, std::optional<std::string> conta = std::nullopt) {
    collect_crash(root(), fechou, std::move(conta), [] { return std::optional<std::string>("principal"); });
  }
};

void set_mtime(const fs::path& p, time_t t) {
  struct utimbuf b {
    t, t
  };
  ::utime(p.c_str(), &b);
}

TEST(CrashTest, CollectsACrashWithItsFilesMetaAndPrivateModes) {
  CrashRoot r;
  write_file(r.log() / "crash.txt", "boom\n");
  write_file(r.log() / "exception.txt", "exc");
  write_file(r.log() / "desempenho.log", "perf");
  write_file(r.log() / "crash-0001.dmp", "old dump");
  write_file(r.log() / "CRASH-0002.DMP", "new dump");
  write_file(r.log() / "crash0003.dmp", "no hyphen");
  write_file(r.log() / "crash-0004.dmp.bak", "suffix");
  set_mtime(r.log() / "crash-0001.dmp", 1000);
  set_mtime(r.log() / "CRASH-0002.DMP", 2000);
  set_mtime(r.log() / "crash0003.dmp", 3000);
  set_mtime(r.log() / "crash-0004.dmp.bak", 3000);
  write_file(launcher_dir(r.root()) / "state.json", R"({"version":"1.2.3","seq":41,"installed":true})");
  r.collect(true, "jogador");

  auto f = r.folder_of("boom\n");
  ASSERT_TRUE(fs::is_directory(f));
  EXPECT_EQ(read_file(f / "crash.txt"), "boom\n");
  EXPECT_EQ(read_file(f / "exception.txt"), "exc");
  EXPECT_EQ(read_file(f / "desempenho.log"), "perf");
  EXPECT_EQ(read_file(f / "crash.dmp"), "new dump");
  EXPECT_EQ(read_file(f / "meta.json"),
            R"({"fechou":true,"versaoCliente":"1.2.3","seq":41,"conta":"jogador","dmp":"CRASH-0002.DMP"})");
  EXPECT_EQ(test::file_mode(crash_store(r.root())), 0700u);
  EXPECT_EQ(test::file_mode(f), 0700u);
  for (auto name : {"crash.txt", "exception.txt", "desempenho.log", "crash.dmp", "meta.json"})
    EXPECT_EQ(test::file_mode(f / name), 0600u) << name;
  // Nothing but the folder itself is left in the store.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(crash_store(r.root()))) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{crypto::sha256_hex("boom\n")});
  EXPECT_EQ(list_crash_dirs(r.root()), std::vector<fs::path>{f});
}

TEST(CrashTest, NothingToCollect) {
  for (std::string text : {std::string(), std::string(" \t\r\n\f\n")}) {
    CrashRoot r;
    if (!text.empty()) write_file(r.log() / "crash.txt", text);
    r.collect();
    EXPECT_FALSE(fs::exists(crash_store(r.root())));
  }
}

TEST(CrashTest, SameCrashOnceAndSentCrashNever) {
  CrashRoot r;
  write_file(r.log() / "crash.txt", "same");
  r.collect();
  r.collect(false, "x");
  EXPECT_EQ(list_crash_dirs(r.root()).size(), 1u);
  // meta of the first collection stays.
  EXPECT_EQ(nlohmann::json::parse(read_file(r.folder_of("same") / "meta.json"))["conta"], "principal");

  write_file(r.log() / "crash.txt", "sent");
  write_file(crash_store(r.root()) / "enviados.txt", "abc\n  " + crypto::sha256_hex("sent") + " \n");
  r.collect();
  EXPECT_FALSE(fs::exists(r.folder_of("sent")));
}

TEST(CrashTest, EqualDumpTimesTakeTheOneListedLater) {
  CrashRoot r;
  write_file(r.log() / "crash.txt", "tie");
  for (auto n : {"crash-a.dmp", "crash-b.dmp", "crash-c.dmp"}) {
    write_file(r.log() / n, n);
    set_mtime(r.log() / n, 5000);
  }
  std::string last;
  for (const auto& e : fs::directory_iterator(r.log()))
    if (e.path().extension() == ".dmp") last = e.path().filename();
  r.collect();
  EXPECT_EQ(read_file(r.folder_of("tie") / "crash.dmp"), last);
}

TEST(CrashTest, StateJsonValuesOfTheWrongKindAreNull) {
  struct Case {
    std::string state;
    std::string version, seq;
  } cases[] = {
      {R"({"version":3,"seq":-1})", "null", "null"},
      {R"({"version":"v","seq":"7"})", "\"v\"", "null"},
      {R"({"version":"v","seq":7.5})", "\"v\"", "null"},
      {R"({"seq":0})", "null", "0"},
      {"not json", "null", "null"},
  };
  for (const auto& c : cases) {
    CrashRoot r;
    write_file(r.log() / "crash.txt", "x");
    write_file(launcher_dir(r.root()) / "state.json", c.state);
    r.collect();
    auto meta = nlohmann::json::parse(read_file(r.folder_of("x") / "meta.json"));
    EXPECT_EQ(meta["versaoCliente"].dump(), c.version) << c.state;
    EXPECT_EQ(meta["seq"].dump(), c.seq) << c.state;
    EXPECT_TRUE(meta["fechou"].is_null());
    EXPECT_TRUE(meta["dmp"].is_null());
  }
}

TEST(CrashTest, PruningKeepsTheFiveNewest) {
  CrashRoot r;
  for (std::string c : {"c0", "c1", "c2", "c3", "c4"}) {
    write_file(r.log() / "crash.txt", c);
    r.collect();
    set_mtime(r.folder_of(c), 1000 + c[1]);
  }
  write_file(r.log() / "crash.txt", "new");
  r.collect();
  auto dirs = list_crash_dirs(r.root());
  EXPECT_EQ(dirs.size(), 5u);
  EXPECT_FALSE(fs::exists(r.folder_of("c0")));
  EXPECT_TRUE(fs::exists(r.folder_of("new")));
}

TEST(CrashTest, LeftoverTemporaryFolderOfADeadCollectionGoes) {
  CrashRoot r;
  auto stale = crash_store(r.root()) / ".novo-999999999-1-abc";
  fs::create_directories(stale);
  write_file(stale / "crash.txt", "half");
  write_file(r.log() / "crash.txt", "y");
  r.collect();
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(list_crash_dirs(r.root()).size(), 1u);
}

TEST(CrashTest, PerformanceLogKeptAbove20Bytes) {
  for (std::size_t size : {20u, 21u}) {
    CrashRoot r;
    write_file(r.log() / "desempenho.log", std::string(size, 'p'));
    rotate_perf_log(r.root());
    auto kept = launcher_dir(r.root()) / "desempenho-anterior.log";
    EXPECT_EQ(fs::exists(kept), size == 21) << size;
    EXPECT_TRUE(fs::exists(r.log() / "desempenho.log"));
  }
}

}  // namespace
}  // namespace zev::reports
