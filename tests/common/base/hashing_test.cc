// The digest of an open file, read no further than a caller allows.
#include "common/base/hashing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>

#include "common/base/unique_fd.h"
#include "support/temp_dir.h"

namespace pelmo {
namespace {

TEST(DescriptorDigest, ReadsNoFurtherThanTheLimit) {
  test::TempDir dir;
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(46);
  std::string content(3 * 65536 + 5, '\0');
  for (char& c : content) c = static_cast<char>(rng());
  test::write_file(dir.file("f"), content);
  UniqueFd fd(::open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  // `hashed` is the smaller of the limit and the file's size, 3 * 65536 + 5 = 196613 bytes. A
  // limit beyond the end is no error, not even the largest one.
  struct Case {
    std::uint64_t limit;
    std::size_t hashed;
  } cases[] = {{0, 0},
               {1, 1},
               {65537, 65537},
               {content.size(), content.size()},
               {content.size() + 1, content.size()},
               {UINT64_MAX, content.size()}};
  for (const Case& c : cases) {
    // The digest starts at the descriptor's current position, which the round before left behind
    // the bytes it read.
    ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
    auto digest = blake3_of_descriptor(fd.get(), c.limit);
    ASSERT_TRUE(digest) << c.limit;
    EXPECT_EQ(digest->bytes, c.hashed) << c.limit;
    EXPECT_EQ(digest->blake3, blake3_hex(std::string_view(content).substr(0, c.hashed))) << c.limit;
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), static_cast<off_t>(c.hashed))
        << "read past the limit";
  }
  // A folder can be opened for reading, but reading from it fails with EISDIR. That errno is
  // handed back as the error.
  UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto unreadable = blake3_of_descriptor(folder.get());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), EISDIR);
}

}  // namespace
}  // namespace pelmo
