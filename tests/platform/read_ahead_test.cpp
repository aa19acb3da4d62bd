/*
 * Queues open files in ReadAhead and checks what take hands to its callback: pieces of at most
 * kPiece bytes, oldest file first. take answers 0, the callback's nonzero result or the errno of a
 * failed read, and each call uses up one file however it ends.
 */
#include "platform/read_ahead.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace zev {
namespace {

using platform::ReadAhead;

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  // i * 131 alone repeats every 256 bytes, which would hide swapped blocks. The i / 4099 term
  // breaks that: with seed 0, byte 0 is 0 but byte 4352 is 1. The seed makes the files differ from
  // each other.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 4099) & 0xff);
  return s;
}

struct Fixture {
  test::TempDir dir;
  std::vector<std::string> contents;
  std::vector<int> fds;

  int open_new(const std::string& bytes) {
    auto p = dir.path() / std::to_string(contents.size());
    test::write_file(p, bytes);
    contents.push_back(bytes);
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    fds.push_back(fd);
    return fd;
  }
  ~Fixture() {
    for (int fd : fds) ::close(fd);
  }
};

// Files of every size around the piece boundaries, all queued before the
// first is taken, come back whole, in order, each on its own.
TEST(ReadAhead, QueuedFilesComeBackWholeAndInOrder) {
  const std::size_t P = ReadAhead::kPiece;
  const std::vector<std::size_t> sizes{0, 1, P - 1, P, P + 1, 3 * P, 7 * P + 5, 100};
  // Declared before the reader and so destroyed after it, which keeps the descriptors open for as
  // long as the reader exists.
  Fixture f;
  ReadAhead ahead;
  for (std::size_t k = 0; k < sizes.size(); ++k) ahead.queue(f.open_new(pattern(sizes[k], k)));
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    std::string got;
    int e = ahead.take([&](std::string_view piece) {
      EXPECT_LE(piece.size(), P);
      got.append(piece);
      return 0;
    });
    EXPECT_EQ(e, 0);
    EXPECT_EQ(got.size(), sizes[k]);
    EXPECT_TRUE(got == f.contents[k]) << "file " << k;
  }
}

// A caller that stops (an error, or an exception) gets that answer, and the
// rest of the file is skipped without disturbing the next one.
TEST(ReadAhead, AStopInOneFileLeavesTheNextWhole) {
  const std::size_t P = ReadAhead::kPiece;
  Fixture f;
  ReadAhead ahead;
  for (unsigned k = 0; k < 4; ++k) ahead.queue(f.open_new(pattern(9 * P + k, k)));

  int pieces = 0;
  EXPECT_EQ(ahead.take([&](std::string_view) { return ++pieces == 2 ? ENOSPC : 0; }), ENOSPC);
  // After a nonzero answer the callback is not called again, although most of the nine pieces are
  // still to come.
  EXPECT_EQ(pieces, 2);

  std::string got;
  EXPECT_EQ(ahead.take([&](std::string_view p) {
    got.append(p);
    return 0;
  }),
            0);
  EXPECT_TRUE(got == f.contents[1]);

  // The throw uses up the third file, so the next take must deliver contents[3].
  EXPECT_THROW(ahead.take([](std::string_view) -> int { throw std::runtime_error("stop"); }), std::runtime_error);

  got.clear();
  EXPECT_EQ(ahead.take([&](std::string_view p) {
    got.append(p);
    return 0;
  }),
            0);
  EXPECT_TRUE(got == f.contents[3]);

  got.clear();
  ahead.queue(f.open_new("tail"));
  EXPECT_EQ(ahead.take([&](std::string_view p) {
    got.append(p);
    return 0;
  }),
            0);
  EXPECT_EQ(got, "tail");
}

TEST(ReadAhead, AReadErrorIsTheAnswer) {
  test::TempDir d;
  // A folder can be opened for reading, but read on it fails with EISDIR, so the error first
  // appears while reading.
  int fd = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ReadAhead ahead;
  ahead.queue(fd);
  EXPECT_EQ(ahead.take([](std::string_view) { return 0; }), EISDIR);
  ::close(fd);
}

}  // namespace
}  // namespace zev
