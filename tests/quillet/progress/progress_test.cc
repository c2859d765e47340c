/*
 * Checks the JSON form of a progress snapshot and the reporter's life cycle, from start() through
 * counter updates to stop(). The reporter tests work in a temporary directory and look at results
 * only after stop(), when the snapshot must read as finished.
 */
#include "quillet/progress/progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "test_support.h"

namespace pelmo::quillet {
namespace {

namespace fs = std::filesystem;
using quillet_test::read_file;
using quillet_test::TempDir;

TEST(Progress, SnapshotIsCompactWithSnakeCaseKeys) {
  HasherProgressSnapshot s;
  s.files_total = 3;
  s.files_processed = 2;
  s.files_hashed = 1;
  s.bytes_hashed = 4096;
  s.elapsed_seconds = 2.0;
  s.started = true;
  EXPECT_EQ(
      json::to_json(s),
      R"({"schema_version":"pelmo-ruvo-quillet-progress.v1","files_total":3,"files_processed":2,)"
      R"("files_hashed":1,"bytes_hashed":4096,"elapsed_seconds":2.0,"started":true,"finished":false})");
  // The trailing comma in the expected text rules out extra digits after 0.75.
  s.elapsed_seconds = 0.75;
  EXPECT_THAT(json::to_json(s), testing::HasSubstr("\"elapsed_seconds\":0.75,"));
}

TEST(Progress, FoldersAreCreatedAndStopWritesTheFinalSnapshotOnce) {
  TempDir dir;
  std::string path = (dir / "a/b/hasher-progress.json").string();
  auto reporter = ProgressReporter::start(path);
  reporter->counters().files_total.store(7);
  auto started = std::chrono::steady_clock::now();
  reporter->stop();
  // The clock starts after start(), so this bounds stop() alone.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(700));
  auto snap = json::from_text<HasherProgressSnapshot>(read_file(path));
  ASSERT_TRUE(snap) << snap.error();
  EXPECT_TRUE(snap->finished);
  EXPECT_EQ(snap->files_total, 7u);
  EXPECT_GE(snap->elapsed_seconds, 0.0);
  // No .tmp sibling may remain beside the final file once stop() returns.
  EXPECT_FALSE(fs::exists(dir / "a/b/hasher-progress.json.tmp"));
  std::string first = read_file(path);
  reporter->stop();
  // Comparing whole contents catches a rewrite that changes any value, such as elapsed_seconds.
  EXPECT_EQ(read_file(path), first);
}

TEST(Progress, WithoutAPathOrAWritablePlaceNothingFails) {
  TempDir dir;
  auto silent = ProgressReporter::start(std::nullopt);
  silent->stop();
  EXPECT_TRUE(silent->snapshot().finished);
  quillet_test::write_file(dir / "file", "x");
  // The parent here is a regular file, so no folder can be created and the path is unwritable.
  auto blocked = ProgressReporter::start((dir / "file/progress.json").string());
  blocked->stop();
  EXPECT_TRUE(fs::is_regular_file(dir / "file"));
}

}  // namespace
}  // namespace pelmo::quillet
