#include "platform/files.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/folder_lock.hpp"
#include "support/faulty_files.hpp"
#include "support/temp_dir.hpp"

namespace zev {
namespace {

TEST(Files, AtomicWriteReplacesWholeAndLeavesNoSibling) {
  test::TempDir d;
  auto p = d.path() / "cache.json";
  auto& f = platform::real_files();
  ASSERT_TRUE(f.write_atomic(p, "old"));
  ASSERT_TRUE(f.write_atomic(p, "new contents"));
  EXPECT_EQ(*f.read(p), "new contents");
  EXPECT_FALSE(std::filesystem::exists(d.path() / "cache.tmp"));
  EXPECT_EQ(platform::tmp_sibling(p), d.path() / "cache.tmp");
  EXPECT_EQ(platform::tmp_sibling(d.path() / "contas.dat"), d.path() / "contas.tmp");

  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(p).permissions(), perms::owner_read | perms::owner_write);
  std::filesystem::permissions(p, perms::owner_all | perms::group_read | perms::others_read);
  ASSERT_TRUE(f.write_atomic(p, "again"));
  EXPECT_EQ(std::filesystem::status(p).permissions(), perms::owner_all | perms::group_read | perms::others_read);
}

TEST(Files, ErrorsMapByErrno) {
  test::TempDir d;
  auto& f = platform::real_files();
  auto r = f.read(d.path() / "missing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "io");
  EXPECT_TRUE(f.remove_file(d.path() / "missing"));
  auto w = f.write_atomic(d.path() / "no" / "such" / "x.json", "x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code, "io");

  test::FaultyFiles faulty;
  faulty.fail_name(test::FileOp::WriteAtomic, "state.json", ENOSPC, 1);
  auto full = faulty.write_atomic(d.path() / "state.json", "x");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, "space");
  EXPECT_TRUE(faulty.write_atomic(d.path() / "state.json", "x"));  // the fault was for one write only
}

}  // namespace
}  // namespace zev

namespace zev {
namespace {

TEST(Files, ConcurrentAtomicWritesOfOneFileNeverMix) {
  test::TempDir d;
  auto p = d.path() / "prefs.json";
  auto& f = platform::real_files();
  const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) (void)f.write_atomic(p, i % 2 ? a : b);
    });
  for (auto& w : writers) w.join();
  auto got = f.read(p);
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got == a || *got == b);
}

TEST(FolderLock, OneHolderAtATimeAndFreedWhenItGoes) {
  test::TempDir dir;
  auto first = platform::try_lock_folder(dir.path());
  ASSERT_TRUE(first);
  auto second = platform::try_lock_folder(dir.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), EWOULDBLOCK);
  first->fd.reset();
  EXPECT_TRUE(platform::try_lock_folder(dir.path()));
  EXPECT_EQ(platform::try_lock_folder(dir.path() / "missing").error(), ENOENT);
}

}  // namespace
}  // namespace zev
