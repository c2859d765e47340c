// A staged file reaches its place whole or not at all.
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/file_status.h"
#include "support/temp_dir.h"

namespace pelmo::platform {
namespace {

using test::TempDir;

TEST(StagedFile, ReplacesThePlaceOnlyOnCommit) {
  TempDir dir;
  std::string place = dir.file("installer");
  std::string temporary = place + ".part";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file, so the bytes are on disk before the next open.
  std::ofstream(place) << "old";
  // A program running from the old file keeps reading the old bytes.
  int old_fd = ::open(place.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(old_fd, 0);
  {
    // The inner block makes the staged file go out of scope after its commit, so the checks below
    // also show that its cleanup leaves the committed file alone.
    auto staged = StagedFile::create(place, temporary, FileAccess::kPrivate);
    ASSERT_TRUE(staged) << staged.error();
    ASSERT_TRUE(staged->write("ne"));
    ASSERT_TRUE(staged->write("w"));
    // Two writes have succeeded by now, yet a reader of the place must still see the old content.
    EXPECT_EQ(test::read_file(place), "old");
    ASSERT_TRUE(staged->commit());
    EXPECT_FALSE(entry_exists(temporary));
  }
  EXPECT_EQ(test::read_file(place), "new");
  struct stat st {};
  ASSERT_EQ(::stat(place.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  char buf[8] = {};
  // The descriptor still refers to the old file, because the commit put a new file under the name
  // instead of rewriting the old one in place. The buffer starts zeroed, so the 3 bytes read end
  // in a null.
  EXPECT_EQ(::pread(old_fd, buf, sizeof buf, 0), 3);
  EXPECT_EQ(std::string(buf), "old");
  ::close(old_fd);
}

TEST(StagedFile, AbandonedItLeavesThePlaceAsItWas) {
  TempDir dir;
  std::string place = dir.file("installer");
  std::string temporary = place + ".part";
  std::ofstream(place) << "old";
  // An older temporary file, executable, from an earlier attempt.
  std::ofstream(temporary) << "leftover from an earlier attempt";
  ASSERT_EQ(::chmod(temporary.c_str(), 0755), 0);
  {
    // Creating over the leftover must not inherit anything from it: the mode goes from 0755 to
    // 0600 and the size to 0 before the first write.
    auto staged = StagedFile::create(place, temporary, FileAccess::kPrivate);
    ASSERT_TRUE(staged) << staged.error();
    struct stat st {};
    ASSERT_EQ(::stat(temporary.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    // No commit follows, so leaving the block has to remove the temporary file.
    ASSERT_TRUE(staged->write("half"));
  }
  EXPECT_FALSE(entry_exists(temporary));
  EXPECT_EQ(test::read_file(place), "old");
  EXPECT_FALSE(StagedFile::create(place, dir.file("no-folder/x.part"), FileAccess::kPrivate));
}

}  // namespace
}  // namespace pelmo::platform
