#include "common/files/folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace pelmo::files {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// An account that owns no file of the machine's own.
constexpr uid_t kOtherAccount = 61003;

void make_folder(const std::string& path, mode_t mode, uid_t owner = 0) {
  fs::create_directories(path);
  ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Each path to a game folder, opened as root, with the folder on its way
// that another account could change, or none when it is opened. What is
// looked up in a folder that others may write or that is another's own is
// refused there, links' targets included; a folder only its owner and root
// may change passes whoever owns what lies in it, and a sticky one passes
// what root owns in it.
TEST(FolderOpenUnchangeable, RefusesEveryPathThatAnotherAccountCouldChange) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving entries to another account needs root";
  TempDir dir;
  const std::string root = dir.path();
  make_folder(root + "/open/game", 0755);
  ASSERT_EQ(::chmod((root + "/open").c_str(), 0777), 0);
  make_folder(root + "/group/game", 0755);
  ASSERT_EQ(::chmod((root + "/group").c_str(), 02775), 0);
  // A group that holds somebody but the running account: root's own holds
  // nobody else, and a group of one may write where it is the user's.
  ASSERT_EQ(::chown((root + "/group").c_str(), 0, 4242), 0);
  make_folder(root + "/sticky", 01777);
  make_folder(root + "/sticky/theirs", 0755, kOtherAccount);
  make_folder(root + "/sticky/ours", 0755);
  make_folder(root + "/theirs", 0755, kOtherAccount);
  make_folder(root + "/theirs/game", 0755);
  make_folder(root + "/private/real/game", 0755);
  make_folder(root + "/private/their-folder", 0755, kOtherAccount);
  ASSERT_EQ(::symlink("real/game", (root + "/private/link").c_str()), 0);
  ASSERT_EQ(::symlink("../open/game", (root + "/private/via-open").c_str()), 0);
  ASSERT_EQ(::symlink(".", (root + "/sticky/loop").c_str()), 0);
  ASSERT_EQ(::lchown((root + "/sticky/loop").c_str(), kOtherAccount, kOtherAccount), 0);
  const std::string canonical = fs::canonical(root).string();

  struct Row {
    const char* name;
    std::string path;
    std::optional<std::string> changeable;  // the folder named, or none: opened
    PathRefusal::Why why = PathRefusal::Why::kSystem;
  };
  using Why = PathRefusal::Why;
  const Row rows[] = {
      {"a folder that others may write, not sticky", root + "/open/game", canonical + "/open",
       Why::kNotSticky},
      {"a group folder that the group may write, not sticky", root + "/group/game",
       canonical + "/group", Why::kNotSticky},
      {"another's entry in a sticky folder", root + "/sticky/theirs", canonical + "/sticky",
       Why::kEntryOfOther},
      {"another's link in a sticky folder", root + "/sticky/loop/ours", canonical + "/sticky",
       Why::kEntryOfOther},
      {"root's entry in a sticky folder", root + "/sticky/ours", std::nullopt},
      {"a folder of another account's on the way", root + "/theirs/game", canonical + "/theirs",
       Why::kOwnedByOther},
      {"another's folder as the game folder itself", root + "/private/their-folder", std::nullopt},
      {"a link of root's in a folder only root may write", root + "/private/link", std::nullopt},
      {"a link whose target lies in a folder others may write", root + "/private/via-open",
       canonical + "/open", Why::kNotSticky},
      {"a way back up", root + "/private/real/game/../../link/.", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto opened = Folder::open_unchangeable(row.path, /*create=*/false);
    if (!row.changeable) {
      ASSERT_TRUE(opened) << opened.error().folder << " " << opened.error().error;
      EXPECT_EQ(opened->path(), fs::canonical(row.path).string());
      struct stat by_path {
      }, by_fd{};
      ASSERT_EQ(::stat(row.path.c_str(), &by_path), 0);
      ASSERT_EQ(::fstat(opened->fd(), &by_fd), 0);
      EXPECT_EQ(by_fd.st_ino, by_path.st_ino);
      continue;
    }
    ASSERT_FALSE(opened) << opened->path();
    EXPECT_EQ(opened.error().folder, *row.changeable);
    EXPECT_EQ(opened.error().why, row.why);
  }
}

// With `create`, the missing folders are made, but never in a folder that
// another account could change: nothing is made there.
TEST(FolderOpenUnchangeable, MakesMissingFoldersOnlyWhereNobodyElseCouldChangeThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of root's that others may write needs root";
  TempDir dir;
  make_folder(dir.file("open"), 0777);
  auto made = Folder::open_unchangeable(dir.file("new/game"), /*create=*/true);
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::is_directory(dir.file("new/game")));
  auto refused = Folder::open_unchangeable(dir.file("open/new/game"), /*create=*/true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().why, PathRefusal::Why::kNotSticky);
  EXPECT_FALSE(fs::exists(dir.file("open/new")));
  auto missing = Folder::open_unchangeable(dir.file("absent"), /*create=*/false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().error, ENOENT);
  EXPECT_TRUE(missing.error().at_end);
}

}  // namespace
}  // namespace pelmo::files
