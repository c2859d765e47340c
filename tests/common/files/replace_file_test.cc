#include "common/files/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/base/unique_fd.h"
#include "support/temp_dir.h"

namespace pelmo::files {
namespace {

using test::TempDir;

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A player whose umask lets the group write (002, the usual one on a shared
// group folder) still gets documents that only the player may change, with
// the read bits that the mode and the umask give them, whichever way a file
// is written here: made anew with a mode that would let others write
// (0666, as "0666 less the umask" asks), or rewritten where a file of the
// player's own that others may write stood.
TEST(ReplaceFile, WrittenFilesAreWritableByTheirOwnerOnly) {
  TempDir dir;
  UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  using Write = std::function<bool(const std::string& name)>;  // the name in dir
  struct Row {
    const char* name;
    Write write;
    bool already_there;  // a file of the user's own that others may write
  };
  const Row rows[] = {
      {"write_new_file",
       [&](const std::string& n) { return !!write_new_file(dir.file(n), "x", false, 0666); },
       false},
      {"write_new_file_at",
       [&](const std::string& n) { return !!write_new_file_at(folder.get(), n, "x", true, 0666); },
       false},
      {"write_whole_file",
       [&](const std::string& n) { return !!write_whole_file(dir.file(n), "x", false, 0666); },
       false},
      {"write_whole_file_at",
       [&](const std::string& n) {
         return !!write_whole_file_at(folder.get(), n, "x", true, 0666);
       },
       false},
      {"write_whole_file over a file others may write",
       [&](const std::string& n) { return !!write_whole_file(dir.file(n), "x"); }, true},
      {"write_whole_file_at over a file others may write",
       [&](const std::string& n) { return !!write_whole_file_at(folder.get(), n, "x"); }, true},
      {"replace_through",
       [&](const std::string& n) {
         return !!replace_through(dir.file(n), dir.file(n + ".tmp"), "x");
       },
       true},
      {"replace_through_at",
       [&](const std::string& n) { return !!replace_through_at(folder.get(), n, n + ".tmp", "x"); },
       true},
  };
  test::ScopedUmask umask(002);
  for (const Row& row : rows) {
    const std::string name = std::string(row.name) + ".json";
    if (row.already_there) {
      test::write_file(dir.file(name), "old");
      ASSERT_EQ(::chmod(dir.file(name).c_str(), 0666), 0);
    }
    ASSERT_TRUE(row.write(name)) << row.name;
    EXPECT_EQ(test::read_file(dir.file(name)), "x") << row.name;
    EXPECT_EQ(mode_of(dir.file(name)), 0644u) << row.name;
  }
}

}  // namespace
}  // namespace pelmo::files
