/*
 * Checks how private_temp_dir picks a folder closed to other users. It takes the runtime folder if
 * that is an absolute path to a real folder with a private mode; otherwise it uses one under the
 * base folder, named after the effective user id, and fails if something unfit already has that
 * name. Most tests pass both folders as arguments, while the last runs the driver as a child
 * process and looks where the settings template lands.
 */
#include "platform/private_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/user_env.hpp"

namespace zev {
namespace {

namespace fs = std::filesystem;

TEST(PrivateDir, PrefersAClosedRuntimeFolder) {
  test::TempDir d;
  auto runtime = d.path() / "run";
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  EXPECT_EQ(platform::private_temp_dir(runtime.string(), d.path().string()).value(), runtime);
}

TEST(PrivateDir, FallsBackToItsOwnFolder) {
  test::TempDir d;
  auto open_runtime = d.path() / "open";
  fs::create_directory(open_runtime);
  ::chmod(open_runtime.c_str(), 0777);
  auto link = d.path() / "link";
  fs::create_directory_symlink(open_runtime, link);
  const auto own = d.path() / ("zev-launcher-" + std::to_string(::geteuid()));
  // Unset, empty, relative, open to others and a link all lead to the same folder. The first pass
  // creates it and the later ones find it there, so reuse is covered too.
  for (std::optional<std::string> runtime :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative"),
        std::optional<std::string>(open_runtime.string()), std::optional<std::string>(link.string())}) {
    SCOPED_TRACE(runtime.value_or("(unset)"));
    auto got = platform::private_temp_dir(runtime, d.path().string());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, own);
    EXPECT_EQ(test::file_mode(own), 0700u);
  }
}

TEST(PrivateDir, RefusesAPlantedFolder) {
  test::TempDir d;
  const auto name = "zev-launcher-" + std::to_string(::geteuid());

  // Opened to others.
  fs::create_directories(d.path() / "a" / name);
  ::chmod((d.path() / "a" / name).c_str(), 0777);
  // The wrong mode gives an error; the folder is not quietly closed and then used.
  EXPECT_FALSE(platform::private_temp_dir(std::nullopt, (d.path() / "a").string()));

  // A link to a private folder elsewhere.
  auto target = d.path() / "elsewhere";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0700);
  fs::create_directories(d.path() / "b");
  // The target is private and belongs to this user, so a check that followed the link would accept
  // it. The link itself has to be examined.
  fs::create_directory_symlink(target, d.path() / "b" / name);
  EXPECT_FALSE(platform::private_temp_dir(std::nullopt, (d.path() / "b").string()));

  // A file where the folder should be, and a base that is a file.
  fs::create_directories(d.path() / "c");
  test::write_file(d.path() / "c" / name, "x");
  EXPECT_FALSE(platform::private_temp_dir(std::nullopt, (d.path() / "c").string()));
  EXPECT_FALSE(platform::private_temp_dir(std::nullopt, (d.path() / "c" / name).string()));
}

// Without a runtime folder the settings template goes to the user's own
// cache folder, also when another user took the old name in /tmp first.
TEST(PrivateDir, WithoutARuntimeFolderTheTemplateGoesToTheUsersCacheFolder) {
  const fs::path planted = "/tmp/zev-launcher-" + std::to_string(::geteuid());
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as taken and is left
  // alone.
  bool free = !fs::exists(fs::symlink_status(planted, ec));
  // The destructor also runs when an ASSERT returns early. An empty path means the entry was there
  // before the test and must not be removed.
  struct Removed {
    fs::path p;
    ~Removed() {
      std::error_code ec;
      if (!p.empty()) fs::remove_all(p, ec);
    }
  } removed{free ? planted : fs::path()};
  if (free) test::write_file(planted, "planted");
  test::TempDir root, user;
  std::vector<std::string> env;
  for (auto& e : test::private_user_env(user.path()))
    if (!e.starts_with("XDG_RUNTIME_DIR=") && !e.starts_with("HOME=")) env.push_back(e);
  env.push_back("ZEV_GAME_DIR=" + root.path().string());
  env.push_back("XDG_RUNTIME_DIR");
  env.push_back("XDG_CACHE_HOME");
  env.push_back("HOME=" + (user.path() / "home").string());
  auto r = test::run_driver({"get_game_settings", "{}"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\"ok\":", 0), 0u) << r.out;
  auto dir = user.path() / "home" / ".cache" / ("zev-launcher-" + std::to_string(::geteuid()));
  EXPECT_TRUE(fs::is_regular_file(dir / "zev-launcher-default-system.ini"));
  EXPECT_EQ(test::file_mode(dir), 0700u);
  if (free) {
    EXPECT_EQ(test::read_file(planted), "planted");
  }
}

}  // namespace
}  // namespace zev
