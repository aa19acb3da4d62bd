/*
 * Exercises the real file operations on temporary folders: atomic replacement, the mapping of
 * errno to error codes, bulk lookups and the folder lock. Failures that are hard to provoke, such
 * as a full disk, come from `FaultyFiles`. The bulk lookup is held against single `lstat` calls on
 * the same paths, so the two must agree in results and in errors.
 */
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
  // The contents go through a sibling whose extension is replaced by .tmp; after a successful
  // write it must be gone.
  EXPECT_FALSE(std::filesystem::exists(d.path() / "cache.tmp"));
  EXPECT_EQ(platform::tmp_sibling(p), d.path() / "cache.tmp");
  EXPECT_EQ(platform::tmp_sibling(d.path() / "contas.dat"), d.path() / "contas.tmp");

  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(p).permissions(), perms::owner_read | perms::owner_write);
  // A new file is readable and writable by its owner only. One that exists keeps the mode it has,
  // even though the write puts another file in its place.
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
  // Removing a file that is not there counts as success, since the wanted state is already
  // reached.
  EXPECT_TRUE(f.remove_file(d.path() / "missing"));
  auto w = f.write_atomic(d.path() / "no" / "such" / "x.json", "x");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code, "io");

  test::FaultyFiles faulty;
  // Makes one write of this name fail with ENOSPC, which has a code of its own, "space", while the
  // missing files and folders above come out as "io".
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

// Looking names up in folders opened once answers what a walk of each
// whole path answers, whatever lies on the way.
TEST(Files, LstatUnderAnswersAsTheWholePathDoes) {
  test::TempDir dir;
  const auto& root = dir.path();
  test::write_file(root / "top.bin", "12345");
  std::filesystem::create_directories(root / "d/e");
  test::write_file(root / "d/a.bin", "a");
  test::write_file(root / "d/e/b.bin", "bb");
  std::filesystem::create_symlink(root / "d", root / "to-d");
  std::filesystem::create_symlink("a.bin", root / "d/link.bin");
  ASSERT_EQ(::mkfifo((root / "d/fifo").c_str(), 0600), 0);
  // Covers links at the end and in the middle of a path, a fifo, missing names at several depths,
  // files used as folders, and one path listed twice.
  std::vector<std::string> rels = {"top.bin",  "d/a.bin",    "d/e/b.bin", "d/e",         "d/link.bin",
                                   "d/fifo",   "to-d/a.bin", "to-d",      "missing.bin", "gone/a.bin",
                                   "gone/x/y", "top.bin/a",  "d/a.bin/x", "d/missing",   "d/a.bin"};
  // More folders than stay open at once, met in turn twice.
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 300; ++i) {
      std::string folder = "many/f" + std::to_string(i);
      // The second round only repeats the paths, so folders that had to be closed in between are
      // asked for again. Each file is as long as its number, f7/x having 7 bytes, so an answer
      // taken from the wrong folder shows in the size.
      if (round == 0) {
        std::filesystem::create_directories(root / folder);
        test::write_file(root / folder / "x", std::string(static_cast<std::size_t>(i), 'x'));
      }
      rels.push_back(folder + "/x");
    }
  // Made only once `rels` is complete: a later push_back could move the strings and leave the
  // views dangling.
  std::vector<std::string_view> views(rels.begin(), rels.end());
  for (platform::Files* files : std::initializer_list<platform::Files*>{&platform::real_files()}) {
    // One slot for each path, with answer i belonging to path i.
    std::vector<std::expected<platform::FileInfo, int>> got(views.size());
    files->lstat_under(root, views, got);
    for (std::size_t i = 0; i < views.size(); ++i) {
      SCOPED_TRACE(rels[i]);
      auto want = files->lstat(root / rels[i]);
      ASSERT_EQ(got[i].has_value(), want.has_value());
      if (want) {
        EXPECT_EQ(static_cast<int>(got[i]->kind), static_cast<int>(want->kind));
        EXPECT_EQ(got[i]->size, want->size);
        EXPECT_EQ(got[i]->mtime_ns, want->mtime_ns);
        EXPECT_EQ(got[i]->mode, want->mode);
      } else {
        // Errors must match as well: a name below a plain file fails differently from a name that
        // is missing.
        EXPECT_EQ(got[i].error(), want.error());
      }
    }
  }
  // A root that is not there answers for every path as the walk does.
  std::vector<std::expected<platform::FileInfo, int>> none(2);
  std::vector<std::string_view> two{"a", "b/c"};
  platform::real_files().lstat_under(root / "no-root", two, none);
  for (const auto& r : none) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), ENOENT);
  }
}

TEST(Files, ConcurrentAtomicWritesOfOneFileNeverMix) {
  test::TempDir d;
  auto p = d.path() / "prefs.json";
  auto& f = platform::real_files();
  // Large contents of one letter each, so a mixed or shortened result would match neither string.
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
  // Refused although the same process holds the first lock: the lock belongs to the open
  // descriptor, not to the process, and the call returns at once without waiting.
  auto second = platform::try_lock_folder(dir.path());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), EWOULDBLOCK);
  // Closing the descriptor is what frees the folder.
  first->fd.reset();
  EXPECT_TRUE(platform::try_lock_folder(dir.path()));
  auto missing = platform::try_lock_folder(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
}

}  // namespace
}  // namespace zev
