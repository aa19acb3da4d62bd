#include "clients/prefs.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cerrno>
#include <cstdio>

#include "support/faulty_files.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/test_state.hpp"

namespace zev {
namespace {

using clients::Prefs;
namespace fs = std::filesystem;

Prefs parse(std::string_view text) {
  auto p = json::parse<Prefs>(text, clients::parse_prefs);
  EXPECT_TRUE(p) << text;
  return p ? *p : Prefs{};
}

TEST(Prefs, FileBytes) {
  const std::string defaults =
      "{\n"
      "  \"locale\": null,\n"
      "  \"afterLaunch\": \"minimize\",\n"
      "  \"videoInit\": false,\n"
      "  \"tweaks\": [],\n"
      "  \"crashAuto\": true,\n"
      "  \"fpsFundo\": true,\n"
      "  \"atalho\": true,\n"
      "  \"layout\": \"grade\",\n"
      "  \"monitor\": 0,\n"
      "  \"organizarAuto\": true,\n"
      "  \"fpsAutoMigrado\": false\n"
      "}";
  EXPECT_EQ(clients::prefs_file_text(clients::default_prefs()), defaults);

  Prefs p;
  p.locale.emplace("pt-BR");
  p.afterLaunch = "close";
  p.videoInit = true;
  p.tweaks = {"a-1", "b"};
  p.crashAuto = false;
  p.fpsFundo = false;
  p.atalho = false;
  p.layout = "cascata";
  p.monitor = 3;
  p.organizarAuto = false;
  p.fpsAutoMigrado = true;
  EXPECT_EQ(clients::prefs_file_text(p),
            "{\n"
            "  \"locale\": \"pt-BR\",\n"
            "  \"afterLaunch\": \"close\",\n"
            "  \"videoInit\": true,\n"
            "  \"tweaks\": [\n"
            "    \"a-1\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"crashAuto\": false,\n"
            "  \"fpsFundo\": false,\n"
            "  \"atalho\": false,\n"
            "  \"layout\": \"cascata\",\n"
            "  \"monitor\": 3,\n"
            "  \"organizarAuto\": false,\n"
            "  \"fpsAutoMigrado\": true\n"
            "}");
  EXPECT_EQ(clients::prefs_to_json(p),
            R"({"locale":"pt-BR","afterLaunch":"close","videoInit":true,"tweaks":["a-1","b"],"crashAuto":false,)"
            R"("fpsFundo":false,"atalho":false,"layout":"cascata","monitor":3,"organizarAuto":false,)"
            R"("fpsAutoMigrado":true})");
  // Both forms read back to the same record.
  EXPECT_EQ(parse(clients::prefs_file_text(p)), p);
  EXPECT_EQ(parse(clients::prefs_to_json(p)), p);
}

Prefs with(void (*change)(Prefs&)) {
  Prefs p;
  change(p);
  return p;
}

TEST(Prefs, Reading) {
  const Prefs only_atalho = with([](Prefs& p) { p.atalho = false; });
  struct Case {
    const char* text;
    Prefs want;
  };
  const Case cases[] = {
      {R"({"atalho":false})", only_atalho},
      {R"({"atalho":false,"unknown":{"deep":[1,2]}})", only_atalho},
      {R"({"locale":null,"atalho":false})", only_atalho},
      {"  {\"atalho\":false}\n\t ", only_atalho},
      // The array form; a shorter array leaves the rest at their defaults.
      {R"(["es","keep",true,["x"]])", with([](Prefs& p) {
         p.locale.emplace("es");
         p.afterLaunch = "keep";
         p.videoInit = true;
         p.tweaks = {"x"};
       })},
      // Read as it stands, without the save rules.
      {R"({"layout":"Grade","monitor":4000000000,"afterLaunch":"whatever"})", with([](Prefs& p) {
         p.layout = "Grade";
         p.monitor = 4000000000u;
         p.afterLaunch = "whatever";
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text), c.want);
  }

  for (const char* bad : {R"({"monitor":-1})", R"({"tweaks":"a"})", R"({"monitor":4294967296})", R"({"monitor":1.0})",
                          R"({"atalho":0})", R"({"locale":5})", R"({"tweaks":[1]})",
                          R"({"atalho":false,"atalho":true})", R"({"atalho":false} x)", R"({"atalho":false}{})", "",
                          "null", "[5]", R"([null,"keep",false,[],true,true,true,"grade",0,true,false,1])"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(json::parse<Prefs>(bad, clients::parse_prefs));
  }
}

TEST(Prefs, LoadNeverFails) {
  test::TempDir d;
  auto& files = platform::real_files();
  const auto path = clients::prefs_path(d.path());
  EXPECT_EQ(path, d.path() / "user" / "launcher" / "prefs.json");

  EXPECT_EQ(clients::load_prefs(d.path(), files), clients::default_prefs());
  EXPECT_FALSE(fs::exists(path));  // reading creates nothing

  fs::create_directories(path.parent_path());
  for (const char* bad : {R"({"monitor":-1})", R"({"tweaks":"a"})", "not json", "\xEF\xBB\xBF{}", ""}) {
    SCOPED_TRACE(bad);
    test::write_file(path, bad);
    EXPECT_EQ(clients::load_prefs(d.path(), files), clients::default_prefs());
    EXPECT_EQ(test::read_file(path), bad);  // left untouched
  }

  test::write_file(path, R"({"crashAuto":false})");
  test::FaultyFiles faulty;
  faulty.fail_name(test::FileOp::Read, "prefs.json", EIO);
  EXPECT_EQ(clients::load_prefs(d.path(), faulty), clients::default_prefs());
  EXPECT_FALSE(clients::load_prefs(d.path(), files).crashAuto);
}

TEST(Prefs, Normalisation) {
  auto id = [](int i) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "t%02d", i);
    return std::string(buf);
  };
  Prefs seventy, first64;
  for (int i = 69; i >= 0; --i) seventy.tweaks.push_back(id(i));
  for (int i = 0; i < 64; ++i) first64.tweaks.push_back(id(i));

  struct Case {
    const char* name;
    Prefs in;
    Prefs want;
  };
  const Case cases[] = {
      {"unknown names fall back", with([](Prefs& p) {
         p.afterLaunch = "Close";
         p.locale.emplace("pt");
         p.layout = "Grade";
         p.monitor = 12;
       }),
       with([](Prefs& p) {
         p.afterLaunch = "minimize";
         p.locale.reset();
         p.layout = "grade";
         p.monitor = 8;
       })},
      {"allowed names stay", with([](Prefs& p) {
         p.afterLaunch = "keep";
         p.locale.emplace("pt-PT");
         p.layout = "principal";
         p.monitor = 8;
       }),
       with([](Prefs& p) {
         p.afterLaunch = "keep";
         p.locale.emplace("pt-PT");
         p.layout = "principal";
         p.monitor = 8;
       })},
      {"names are compared exactly", with([](Prefs& p) {
         p.afterLaunch = " keep";
         p.locale.emplace("en ");
         p.layout = "cascata\n";
       }),
       Prefs{}},
      {"invalid tweak ids go, the rest are sorted and unique",
       with([](Prefs& p) { p.tweaks = {"b", "a", "b", "A", "", "a b", std::string(33, 'a'), "a_b", "\xC3\xA9"}; }),
       with([](Prefs& p) {
         p.tweaks = {"a", "b"};
       })},
      {"a 32-character id and digits and dashes stay", with([](Prefs& p) {
         p.tweaks = {std::string(32, 'z'), "0-9", "-"};
       }),
       with([](Prefs& p) {
         p.tweaks = {"-", "0-9", std::string(32, 'z')};
       })},
      {"at most the 64 that sort first", seventy, first64},
      {"booleans are kept as they are", with([](Prefs& p) {
         p.videoInit = true;
         p.crashAuto = false;
         p.fpsFundo = false;
         p.atalho = false;
         p.organizarAuto = false;
         p.fpsAutoMigrado = true;
       }),
       with([](Prefs& p) {
         p.videoInit = true;
         p.crashAuto = false;
         p.fpsFundo = false;
         p.atalho = false;
         p.organizarAuto = false;
         p.fpsAutoMigrado = true;
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clients::normalize_prefs(c.in), c.want);
  }
}

TEST(Prefs, Saving) {
  test::TempDir d;
  auto& files = platform::real_files();
  Prefs p;
  p.monitor = 12;
  p.tweaks = {"b", "a"};
  ASSERT_TRUE(clients::save_prefs(d.path(), files, p));  // creates the launcher folder
  const auto path = clients::prefs_path(d.path());
  EXPECT_EQ(test::read_file(path), clients::prefs_file_text(clients::normalize_prefs(p)));
  EXPECT_EQ(clients::load_prefs(d.path(), files), clients::normalize_prefs(p));
  EXPECT_FALSE(fs::exists(path.parent_path() / "prefs.tmp"));

  // A failed write leaves the old file whole; the error maps by errno.
  const std::string before = test::read_file(path);
  struct Fault {
    test::FileOp op;
    const char* name;
    int err;
    const char* code;
  };
  for (const Fault& f : {Fault{test::FileOp::WriteAtomic, "prefs.json", ENOSPC, "space"},
                         Fault{test::FileOp::WriteAtomic, "prefs.json", EACCES, "disk"},
                         Fault{test::FileOp::CreateDirs, "launcher", EROFS, "disk"},
                         Fault{test::FileOp::WriteAtomic, "prefs.json", EBUSY, "in-use"},
                         Fault{test::FileOp::WriteAtomic, "prefs.json", EIO, "io"}}) {
    SCOPED_TRACE(f.code);
    test::FaultyFiles faulty;
    faulty.fail_name(f.op, f.name, f.err);
    auto s = clients::save_prefs(d.path(), faulty, Prefs{});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code, f.code);
    EXPECT_EQ(test::read_file(path), before);
  }
}

const char* const kDefaultsJson =
    R"({"locale":null,"afterLaunch":"minimize","videoInit":false,"tweaks":[],"crashAuto":true,"fpsFundo":true,)"
    R"("atalho":true,"layout":"grade","monitor":0,"organizarAuto":true,"fpsAutoMigrado":false})";

TEST(PrefsCommands, GetAndSet) {
  test::TempDir d;
  const auto path = clients::prefs_path(d.path());
  auto r =
      test::run_driver({"get_prefs", "{}", "set_prefs",
                        R"({"v":{"afterLaunch":"Close","locale":"pt","layout":"Grade","monitor":12,"crashAuto":false,)"
                        R"("tweaks":["b","a","b","A","","a b","aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"]}})",
                        "get_prefs", "{}", "set_prefs", R"({"v":{"monitor":-1}})", "set_prefs",
                        R"({"v":{"atalho":false,"atalho":true}})", "set_prefs", R"({"v":"x"})", "get_prefs", "{}",
                        "set_prefs", R"({"v":["es","keep"]})", "get_prefs", "{}"},
                       {"ZEV_GAME_DIR=" + d.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = r.out_lines();
  ASSERT_EQ(lines.size(), 9u) << r.out;
  EXPECT_EQ(lines[0], std::string(R"({"ok":)") + kDefaultsJson + "}");
  EXPECT_EQ(lines[1], R"({"ok":null})");
  const std::string stored =
      R"({"locale":null,"afterLaunch":"minimize","videoInit":false,"tweaks":["a","b"],"crashAuto":false,)"
      R"("fpsFundo":true,"atalho":true,"layout":"grade","monitor":8,"organizarAuto":true,"fpsAutoMigrado":false})";
  EXPECT_EQ(lines[2], R"({"ok":)" + stored + "}");
  for (std::size_t i : {3u, 4u, 5u}) {
    SCOPED_TRACE(lines[i]);
    EXPECT_TRUE(lines[i].starts_with(R"({"refused":"invalid args `v` for command `set_prefs`)"));
  }
  EXPECT_NE(lines[3].find("expected u32"), std::string::npos);
  EXPECT_NE(lines[4].find("duplicate field `atalho`"), std::string::npos);
  EXPECT_EQ(lines[6], R"({"ok":)" + stored + "}");  // the refusals wrote nothing
  EXPECT_EQ(lines[7], R"({"ok":null})");
  EXPECT_TRUE(lines[8].starts_with(R"({"ok":{"locale":"es","afterLaunch":"keep","videoInit":false,"tweaks":[],)"));
  EXPECT_EQ(test::read_file(path), clients::prefs_file_text(clients::normalize_prefs(
                                       json::parse<Prefs>(R"(["es","keep"])", clients::parse_prefs).value())));
}

TEST(PrefsCommands, GetAnswersTheFileAsItStands) {
  test::TempDir d;
  const auto path = clients::prefs_path(d.path());
  fs::create_directories(path.parent_path());
  test::write_file(path, R"({"layout":"spiral","monitor":99,"locale":"xx"})");
  auto r = test::run_driver({"get_prefs", "{}"}, {"ZEV_GAME_DIR=" + d.path().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out_lines().at(0),
            R"({"ok":{"locale":"xx","afterLaunch":"minimize","videoInit":false,"tweaks":[],"crashAuto":true,)"
            R"("fpsFundo":true,"atalho":true,"layout":"spiral","monitor":99,"organizarAuto":true,)"
            R"("fpsAutoMigrado":false}})");
}

TEST(PrefsCommands, SaveFailureIsTheMappedError) {
  test::TestState t;
  t.files.fail_name(test::FileOp::WriteAtomic, "prefs.json", ENOSPC);
  auto r = t.call("set_prefs", R"({"v":{}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Reply::Kind::Err);
  EXPECT_EQ(r->body, app_error_to_json(to_io_error(ENOSPC)));
  EXPECT_FALSE(fs::exists(clients::prefs_path(t.dir.path())));
  EXPECT_EQ(t.call("get_prefs", "{}").value().body, kDefaultsJson);
}

TEST(PrefsCommands, ReadOnlyFileStaysAsItIs) {
  test::TempDir d;
  const auto path = clients::prefs_path(d.path());
  fs::create_directories(path.parent_path());
  for (const fs::path& dir : {d.path(), d.path() / "user", path.parent_path()}) test::open_to_other_users(dir);
  const std::string pinned = R"({"afterLaunch":"keep"})";
  test::write_file(path, pinned);
  ::chmod(path.c_str(), 0444);
  auto r = test::run_driver_as_other_user({"set_prefs", R"({"v":{}})", "get_prefs", "{}"},
                                          {"ZEV_GAME_DIR=" + d.path().string()});
  if (!r) GTEST_SKIP() << "no way to run as another user";
  ASSERT_EQ(r->status, 0) << r->err;
  auto lines = r->out_lines();
  ASSERT_EQ(lines.size(), 2u) << r->out;
  EXPECT_EQ(lines[0], R"({"err":)" + app_error_to_json(to_io_error(EACCES)) + "}");
  EXPECT_NE(lines[1].find(R"("afterLaunch":"keep")"), std::string::npos);
  EXPECT_EQ(test::read_file(path), pinned);
}

}  // namespace
}  // namespace zev
