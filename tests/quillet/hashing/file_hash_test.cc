/*
 * Compares file digests with those of the b3sum tool across sizes and hash modes, then pins which
 * mode a size and processor count select, the error texts for paths that must be refused, and the
 * outcome when a file shrinks while it is read. Files are reached through an open directory
 * descriptor plus a relative name, which the folder helper pairs up. Mode selection is steered by
 * a replaceable source of the processor count, held in place for one scope at a time. Pool threads
 * share the sizes, the expected digests and a failure list behind one mutex, and the test thread
 * reports after the pool's run.
 */
#include "quillet/hashing/file_hash.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "quillet/scan/scan.h"
#include "quillet/workers/processors.h"
#include "quillet/workers/worker_pool.h"
#include "test_support.h"

namespace pelmo::quillet {
namespace {

using quillet_test::TempDir;
namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1 << 20;

std::optional<unsigned> one_processor() { return 1u; }
std::optional<unsigned> two_processors() { return 2u; }
std::optional<unsigned> unknown_processors() { return std::nullopt; }

// Sets the processor count source for one scope. The destructor puts back nullptr even when an
// ASSERT returns early from the test, so a pinned count does not leak into the next test.
struct ProcessorSeam {
  explicit ProcessorSeam(ProcessorCountSource s) { set_processor_count_source(s); }
  ~ProcessorSeam() { set_processor_count_source(nullptr); }
};

class ClientFolder {
 public:
  // Members are initialised in declaration order, so dir_ exists before its path is opened here.
  // On destruction the descriptor is closed first and the folder object goes afterwards.
  ClientFolder() : fd_(open(dir_.str().c_str(), O_RDONLY | O_DIRECTORY)) {}
  ~ClientFolder() { close(fd_); }
  // The result carries fd_, which this object closes, so use it only while the ClientFolder lives.
  // The last value is the full path, which the error texts quote.
  ClientFile file(const std::string& rel) const { return {fd_, rel, (dir_ / rel).string()}; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  int fd_;
};

// Every mode, and the mode the processor count selects, on the pool that the
// scan would build for large files, against b3sum, at every size boundary.
TEST(FileHash, EveryModeEqualsB3sumAtEverySizeBoundary) {
  ClientFolder folder;
  const std::uint64_t sizes[] = {0,
                                 1,
                                 1023,
                                 1024,
                                 1025,
                                 kMiB - 1,
                                 kMiB,
                                 kMiB + 1,
                                 8 * kMiB - 1,
                                 8 * kMiB,
                                 64 * kMiB - 1,
                                 64 * kMiB,
                                 64 * kMiB + 1,
                                 300 * kMiB + 12345};
  std::map<std::uint64_t, std::string> expected;
  for (std::uint64_t size : sizes) {
    std::string name = "f" + std::to_string(size);
    // Seeding with the size gives each file its own pattern; the largest size, 300 MiB + 12345,
    // still fits the 32-bit seed.
    quillet_test::write_pattern_file(folder.dir() / name, size, static_cast<std::uint32_t>(size));
    expected[size] = quillet_test::b3sum(folder.dir() / name);
    // A digest is 32 bytes, so 64 hex digits. This stops the test if the tool gave no usable text,
    // before that text serves as the expected value.
    ASSERT_EQ(expected[size].size(), 64u);
  }
  for (ProcessorCountSource seam : {one_processor, two_processors, unknown_processors}) {
    // Declared before the pool, so it is destroyed after it: the count stays pinned as long as the
    // pool exists.
    ProcessorSeam pinned(seam);
    auto processors = available_processors();
    auto pool = WorkerPool::start("quillet-large", large_pool_threads(2, processors));
    ASSERT_TRUE(pool);
    std::vector<std::string> failures;
    std::mutex mutex;
    (*pool)->run(std::size(sizes), [&](std::size_t i) {
      std::uint64_t size = sizes[i];
      ClientFile file = folder.file("f" + std::to_string(size));
      auto check = [&](const Expected<std::string, std::string>& got, const std::string& what) {
        // The lock covers the failure list and also the lookup in expected, since operator[] on a
        // map is not a read-only call.
        std::lock_guard lock(mutex);
        if (!got) {
          failures.push_back(what + " failed: " + got.error());
        } else if (*got != expected[size]) {
          failures.push_back(what + " gave " + *got);
        }
      };
      std::string where = "size " + std::to_string(size) + ", processors " +
                          (processors ? std::to_string(*processors) : "unknown") + ": ";
      check(select_hash_strategy(file, size), where + "selected mode");
      check(hash_file(file, HashMode::kBuffered), where + "buffered");
      check(hash_file(file, HashMode::kMapped), where + "mapped");
      check(hash_file(file, HashMode::kMappedParallel), where + "mapped-parallel");
    });
    EXPECT_THAT(failures, testing::IsEmpty());
  }
}

// Both limits belong to the larger mode: 8388607 bytes are buffered and 8388608 are mapped. The
// parallel mode needs 64 MiB and at least two processors; an unknown count gives the same mode as
// one processor.
TEST(FileHash, ModeFollowsSizeAndProcessorCount) {
  struct Case {
    std::uint64_t size;
    std::optional<unsigned> processors;
    HashMode mode;
  };
  const Case cases[] = {
      {8 * kMiB - 1, 8u, HashMode::kBuffered},
      {8 * kMiB, 8u, HashMode::kMapped},
      {64 * kMiB - 1, 8u, HashMode::kMapped},
      {64 * kMiB, 2u, HashMode::kMappedParallel},
      {64 * kMiB, 1u, HashMode::kMapped},
      {64 * kMiB, std::nullopt, HashMode::kMapped},
      {0, 2u, HashMode::kBuffered},
      {1ull << 40, 16u, HashMode::kMappedParallel},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hash_mode_for(c.size, c.processors), c.mode) << c.size;
  }
}

TEST(FileHash, FailuresNameTheActionAndThePath) {
  ClientFolder folder;
  quillet_test::write_file(folder.dir() / "target", "x");
  // The link text is relative, so it resolves inside the test folder; the link is refused although
  // its target exists and is readable.
  symlink("target", (folder.dir() / "link").c_str());
  mkfifo((folder.dir() / "fifo").c_str(), 0644);
  quillet_test::write_file(folder.dir() / "d/inner", "x");
  symlink("d", (folder.dir() / "dirlink").c_str());
  fs::create_directory(folder.dir() / "folder");
  struct Case {
    std::string rel;
    std::string error;
  };
  // A FIFO is refused without waiting for a writer, and links are refused at
  // every step of the path.
  const Case cases[] = {{"gone", "No such file or directory"},
                        {"link", "Too many levels of symbolic links"},
                        {"dirlink/inner", "Too many levels of symbolic links"},
                        {"fifo", "not a regular file"},
                        {"folder", "Is a directory"}};
  for (const auto& c : cases) {
    ClientFile file = folder.file(c.rel);
    auto buffered = hash_file(file, HashMode::kBuffered);
    ASSERT_FALSE(buffered) << c.rel;
    EXPECT_EQ(buffered.error(), "Failed to open '" + file.display + "': " + c.error);
    for (HashMode mode : {HashMode::kMapped, HashMode::kMappedParallel}) {
      auto mapped = hash_file(file, mode);
      ASSERT_FALSE(mapped) << c.rel;
      EXPECT_EQ(mapped.error(), "Failed to hash '" + file.display + "': " + c.error);
    }
  }
}

// With a memory map, a file that another process truncates kills the reader
// with SIGBUS. Here it can only give its digest or an error.
TEST(FileHash, FileTruncatedWhileBeingHashedGivesAnErrorNotACrash) {
  ClientFolder folder;
  const std::uint64_t size = 96 * kMiB;
  quillet_test::write_pattern_file(folder.dir() / "big", size, 3);
  std::string full = quillet_test::b3sum(folder.dir() / "big");
  std::atomic<bool> done{false};
  std::thread truncator([&] {
    int fd = open((folder.dir() / "big").c_str(), O_WRONLY);
    while (!done.load()) {
      // Cuts 96 MiB to 32 MiB and grows it again. The regrown part reads as zeros, so the length
      // comes back but the bytes do not.
      ftruncate(fd, static_cast<off_t>(size / 3));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ftruncate(fd, static_cast<off_t>(size));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(fd);
  });
  // Two threads for two jobs, so that the mapped and the parallel mode can run against the
  // truncation at the same time.
  auto pool = WorkerPool::start("quillet-large", 2);
  ASSERT_TRUE(pool);
  std::atomic<int> errors{0};
  ClientFile file = folder.file("big");
  (*pool)->run(2, [&](std::size_t i) {
    for (int round = 0; round < 20; ++round) {
      auto got = hash_file(file, i == 0 ? HashMode::kMapped : HashMode::kMappedParallel);
      if (!got) {
        EXPECT_EQ(got.error(), "Failed to hash '" + file.display +
                                   "': the file became shorter while it was read");
        errors.fetch_add(1);
      }
    }
  });
  done.store(true);
  // The thread uses folder, size and done by reference, so it must end before they go out of
  // scope.
  truncator.join();
  // Without at least one error in the 40 attempts, the truncation never met a read and the test
  // would have shown nothing.
  EXPECT_GT(errors.load(), 0);
}

}  // namespace
}  // namespace pelmo::quillet
