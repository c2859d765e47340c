/*
 * Builds small trees in a temporary folder and checks what the inventory walk records of them.
 * inventory_of opens the root and runs the walk, which yields a map from normalised key to size,
 * modification time and name on disk. The fingerprint is a BLAKE3 digest over one "key|size|time"
 * line per file in key order, so the tests can spell out the expected lines and hash them
 * themselves. Links, special files and excluded paths must not appear, and a folder that cannot be
 * listed fails the walk.
 */
#include "quillet/filesystem/inventory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "quillet/filesystem/client_file.h"
#include "test_support.h"

namespace pelmo::quillet {
namespace {

namespace fs = std::filesystem;
using quillet_test::TempDir;
using quillet_test::write_file;

// The opened root owns the descriptor until this function returns, and the walk only borrows it.
// The path is passed along as text too, since error messages name it.
Expected<ClientInventory, std::string> inventory_of(const TempDir& dir) {
  auto root = open_client_root(dir.str());
  if (!root) return unexpected(root.error());
  return take_client_inventory(root->get(), dir.str());
}

TEST(Inventory, EmptyFolderHasTheDigestOfNothing) {
  TempDir dir;
  auto inv = inventory_of(dir);
  ASSERT_TRUE(inv) << inv.error();
  EXPECT_TRUE(inv->files.empty());
  EXPECT_EQ(inventory_fingerprint(*inv), quillet_test::blake3_hex(""));
}

TEST(Inventory, ListsRegularFilesOnly) {
  TempDir dir;
  write_file(dir / "Data/Sound/A.pak", "12345");
  write_file(dir / "readme.txt", "");
  write_file(dir / "linked/target/x.bin", "abc");
  // This file and the next two are regular files, but they fall under the implicit exclusions, so
  // none of them may be listed.
  write_file(dir / ".pelmo-updater/hash-cache.json", "{}");
  write_file(dir / "LOG.TXT", "log");
  write_file(dir / "textures/guildemblem/e.dds", "e");
  // Neither link may show up. The file behind the folder link is listed once, under its real
  // folder.
  symlink("linked/target", (dir / "dirlink").c_str());
  symlink("readme.txt", (dir / "filelink").c_str());
  // Opening a FIFO for reading normally blocks until a writer comes, so the walk has to tell such
  // entries by their type.
  mkfifo((dir / "Data/pipe").c_str(), 0644);
  (void)mknod((dir / "Data/null").c_str(), S_IFCHR | 0644, makedev(1, 3));  // where allowed
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sock_path = (dir / "Data/sock").string();
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
  // Binding creates the socket's entry in the folder. Closing the socket later does not remove
  // that entry.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  auto inv = inventory_of(dir);
  close(sock);
  ASSERT_TRUE(inv) << inv.error();
  std::vector<std::string> keys;
  for (const auto& [k, e] : inv->files) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"data/sound/a.pak", "linked/target/x.bin", "readme.txt"}));
  const auto& a = inv->files.at("data/sound/a.pak");
  EXPECT_EQ(a.size, 5u);
  // The key is lowered, but the name on disk keeps its case, since the file can only be opened by
  // that name on a case-sensitive file system.
  EXPECT_EQ(a.disk_path, "Data/Sound/A.pak");
  EXPECT_EQ(inv->files.at("readme.txt").size, 0u);
}

TEST(Inventory, FingerprintLinesAndTimesBefore1970) {
  TempDir dir;
  write_file(dir / "b", "xy");
  write_file(dir / "A", "");
  quillet_test::set_mtime(dir / "b", 1700000000);
  quillet_test::set_mtime(dir / "A", -100);
  auto inv = inventory_of(dir);
  ASSERT_TRUE(inv);
  // A time before 1970 counts as no time, and the fingerprint line shows "-" in its place:
  // "a|0|-".
  EXPECT_EQ(inv->files.at("a").modified_unix_seconds, std::nullopt);
  EXPECT_EQ(inv->files.at("b").modified_unix_seconds, 1700000000);
  EXPECT_EQ(inventory_fingerprint(*inv), quillet_test::blake3_hex("a|0|-\nb|2|1700000000\n"));

  // Touching a file by a whole second changes the fingerprint; so does a new file.
  std::string before = inventory_fingerprint(*inv);
  quillet_test::set_mtime(dir / "b", 1700000001);
  EXPECT_NE(inventory_fingerprint(*inventory_of(dir)), before);
  write_file(dir / "screens/shot.png", "p");
  auto grown = inventory_of(dir);
  EXPECT_EQ(grown->files.size(), 3u);
}

TEST(Inventory, CaseVariantsShareOneKey) {
  TempDir dir;
  write_file(dir / "Music.ogg", "1");
  write_file(dir / "music.OGG", "22");
  auto inv = inventory_of(dir);
  ASSERT_TRUE(inv);
  ASSERT_EQ(inv->files.size(), 1u);
  const auto& e = inv->files.at("music.ogg");
  // Which of the two files wins is left open, but size and name must come from the same one. A mix
  // such as "Music.ogg" with size 2 would describe a file that does not exist.
  EXPECT_TRUE((e.disk_path == "Music.ogg" && e.size == 1) ||
              (e.disk_path == "music.OGG" && e.size == 2));
}

// No manifest path names a file with a blank at the edge of a piece or a
// backslash in its name (the launcher never places one): such a file is not
// recorded, so it never stands in for the file a manifest path names.
TEST(Inventory, FilesNoManifestPathNamesAreNotRecorded) {
  TempDir dir;
  // Trimmed, this name would give the key "data.pak" and could take the place of the real file
  // written below.
  write_file(dir / " data.pak", "odd");
  write_file(dir / "sub /x.pak", "odd");
  write_file(dir / "a\\b", "odd");
  write_file(dir / "data.pak", "real");
  auto inv = inventory_of(dir);
  ASSERT_TRUE(inv);
  ASSERT_EQ(inv->files.size(), 1u);
  EXPECT_EQ(inv->files.at("data.pak").disk_path, "data.pak");
}

TEST(Inventory, FolderThatCannotBeListedFails) {
  TempDir dir;
  write_file(dir / "file", "x");
  // The descriptor is valid but belongs to a plain file, so the failure comes from listing it and
  // not from opening the root.
  int fd = open((dir / "file").c_str(), O_RDONLY);
  auto inv = take_client_inventory(fd, (dir / "file").string());
  close(fd);
  ASSERT_FALSE(inv);
  EXPECT_EQ(inv.error(), "Failed to enumerate '" + (dir / "file").string() + "': Not a directory");
}

TEST(Inventory, ManyFoldersInParallelGiveTheWholeTree) {
  TempDir dir;
  std::string expected_lines;
  // The map sorts by path, which puts the expected lines in the fingerprint's order whatever the
  // order of creation: "d10" comes before "d2". The names are already in key form, so path and key
  // are the same text.
  std::map<std::string, std::string> lines;
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 25; ++f) {
      std::string rel =
          "d" + std::to_string(d) + "/s" + std::to_string(f % 3) + "/f" + std::to_string(f);
      // Size and time both follow from f, so every line can be predicted: d = 2 and f = 4 give
      // "d2/s1/f4|4|1004".
      write_file(dir / rel, std::string(static_cast<std::size_t>(f), 'x'));
      quillet_test::set_mtime(dir / rel, 1000 + f);
      lines[rel] = rel + "|" + std::to_string(f) + "|" + std::to_string(1000 + f) + "\n";
    }
  }
  for (const auto& [k, line] : lines) expected_lines += line;
  auto inv = inventory_of(dir);
  ASSERT_TRUE(inv);
  EXPECT_EQ(inv->files.size(), 1000u);
  // The count of 40 times 25 files would miss a record with the wrong size or time. The digest
  // covers every field of every file.
  EXPECT_EQ(inventory_fingerprint(*inv), quillet_test::blake3_hex(expected_lines));
}

}  // namespace
}  // namespace pelmo::quillet
