// The bounded read of an upload: regular files only, refused at once when
// they are something else, and never read past the limit.
#include "platform/file_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "support/data_folders.h"

namespace pelmo::platform {
namespace {

// Folds a result into one word or size, so a row can state success and failure in the same column.
// A failure other than kTooLarge reads as "unreadable".
std::string outcome(const Expected<std::vector<std::uint8_t>, BoundedReadFailure>& r) {
  if (r) return std::to_string(r->size()) + " bytes";
  return r.error() == BoundedReadFailure::kTooLarge ? "too large" : "unreadable";
}

TEST(BoundedReadTest, OnlyARegularFileWithinTheLimitIsRead) {
  test::TempDir dir;
  test::DataFolders::put(dir.file("empty"), "");
  test::DataFolders::put(dir.file("ten"), "0123456789");
  std::filesystem::create_directory(dir.file("folder.png"));
  std::filesystem::create_symlink(dir.file("ten"), dir.file("link"));
  std::filesystem::create_symlink(dir.file("missing"), dir.file("dangling"));
  struct Row {
    std::string name;
    std::size_t limit;
    std::string expected;
  };
  // The limit is inclusive: ten bytes pass at 10 and fail at 9. A limit of 0 is a real limit, not
  // a sign for none. A link is followed to its regular file, while a folder is refused whatever
  // its name ends in.
  const Row rows[] = {
      {"empty", 10, "0 bytes"},      {"ten", 10, "10 bytes"},
      {"ten", 9, "too large"},       {"ten", 0, "too large"},
      {"link", 10, "10 bytes"},      {"dangling", 10, "unreadable"},
      {"missing", 10, "unreadable"}, {"folder.png", 10, "unreadable"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(outcome(read_regular_file_bounded(dir.file(row.name), row.limit)), row.expected)
        << row.name << " " << row.limit;
  }
  // The rows compare only sizes, so the content is checked once here.
  auto bytes = read_regular_file_bounded(dir.file("ten"), 10);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "0123456789");
}

TEST(BoundedReadTest, AFifoWithoutAWriterIsRefusedAtOnce) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("x.png").c_str(), 0600), 0);
  auto started = std::chrono::steady_clock::now();
  // A plain blocking open of a FIFO for reading waits until a writer appears. If the reader did
  // that, the test would hang on this line; the five seconds below only catch a slow refusal.
  EXPECT_EQ(outcome(read_regular_file_bounded(dir.file("x.png"), 10)), "unreadable");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace pelmo::platform
