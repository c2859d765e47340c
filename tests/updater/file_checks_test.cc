// Digests of files on disk, staging names and staged bytes, the final
// download error, and the buffer of download jobs.
#include "updater/file_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <stdexcept>

#include "support/b3sum.h"
#include "support/temp_dir.h"
#include "updater/download_jobs.h"

namespace pelmo::updater {
namespace {

namespace fs = std::filesystem;
using test::b3sum;
using test::TempDir;
using test::write_file;

// The contents come from a fixed seed, so a failure repeats with the same bytes. The expected
// digest comes from the b3sum helper, not from the code under test.
TEST(FileDigest, EqualsB3sum) {
  TempDir dir;
  std::mt19937 rng(7);
  // The empty file, one byte, the three sizes around 64 KiB (65536) and one of 3 MiB plus 17
  // bytes: a read loop that drops or repeats a block at a boundary, or skips a short last block,
  // gives another digest or byte count here.
  for (std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 3u * 1024 * 1024 + 17}) {
    std::string content(size, '\0');
    for (char& c : content) c = static_cast<char>(rng());
    std::string path = dir.file("f" + std::to_string(size));
    write_file(path, content);
    auto digest = hash_file_blake3(path);
    ASSERT_TRUE(digest) << digest.error();
    EXPECT_EQ(digest->blake3, b3sum(path)) << size;
    EXPECT_EQ(digest->bytes, size);
  }
}

TEST(FileDigest, LinksFoldersAndMissingFilesAreNotRead) {
  TempDir dir;
  write_file(dir.file("real"), "x");
  fs::create_symlink(dir.file("real"), dir.file("link"));
  fs::create_directories(dir.file("folder"));
  // rfind with position 0 matches only at the start, so this pins the wording and the path of the
  // error but leaves the system's reason after the colon open.
  EXPECT_EQ(hash_file_blake3(dir.file("link"))
                .error()
                .rfind("Failed to open '" + dir.file("link") + "': ", 0),
            0u);
  EXPECT_FALSE(hash_file_blake3(dir.file("folder")));
  EXPECT_FALSE(hash_file_blake3(dir.file("none")));
  // "x" is no digest, yet the error is the one for a file that could not be read, not the mismatch
  // error: opening fails before any comparison counts.
  auto verified = verify_file_blake3(dir.file("link"), "x");
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message, "The launcher could not verify a downloaded file.");
}

TEST(FileDigest, ExpectedTextComparison) {
  TempDir dir;
  write_file(dir.file("f"), "content");
  std::string digest = hash_file_blake3(dir.file("f"))->blake3;
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Hex case does not matter in the expected digest. On a match the value is the number of bytes
  // hashed, 7 for "content".
  EXPECT_EQ(verify_file_blake3(dir.file("f"), upper).value(), 7u);
  // Only case is forgiven. The expected text is not trimmed, so one trailing space makes it a
  // mismatch.
  auto trailing = verify_file_blake3(dir.file("f"), digest + " ");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().code, "UPDATE_HASH_MISMATCH");
  EXPECT_EQ(trailing.error().message,
            "The launcher detected a corrupted update file and stopped the repair.");
}

// Each row stages a finished blob, a partial download or neither, and states how many bytes of the
// action count as already downloaded. A blob counts only if both its digest and its size fit;
// otherwise the part counts, up to the expected size.
TEST(StagedBytes, Table) {
  TempDir dir;
  std::string staging = dir.file("staging");
  auto digest_of = [&](const std::string& content) {
    // The scratch file lies beside the staging folder, not in it, so it cannot add to the counted
    // bytes.
    write_file(dir.file("tmp"), content);
    return hash_file_blake3(dir.file("tmp"))->blake3;
  };
  std::string good = digest_of("0123456789");
  std::string upper_good = good;
  for (char& c : upper_good) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string expected_blake3;
    std::uint64_t expected_size;
    std::optional<std::string> blob, part;
    std::uint64_t counted;
  };
  // In the fourth row "damaged!!!" has the expected 10 bytes, so only its digest rules it out, and
  // the 4 bytes of "abcd" count instead.
  const std::vector<Case> cases = {
      {good, 10, "0123456789", std::nullopt, 10},
      {upper_good, 10, "0123456789", std::nullopt, 10},  // case kept in the name
      {good, 11, "0123456789", "abc", 3},  // checked blob of another size: the part counts
      {good, 10, "damaged!!!", "abcd", 4},
      {good, 5, std::nullopt, "abcdefgh", 5},  // a longer part counts as the size
      {good, 10, std::nullopt, std::nullopt, 0},
      {"not-a-digest", 10, std::nullopt, "abc", 0},  // such a text names no staging file
      {std::string(63, 'a') + "g", 10, std::nullopt, "abc", 0},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Several rows share a digest and so a file name. Without a fresh folder the blob of the first
    // row would still be there for a later row that has only a part.
    fs::remove_all(staging);
    fs::create_directories(staging);
    auto blob = staging_file_name(c.expected_blake3, ".blob");
    auto part = staging_file_name(c.expected_blake3, ".part");
    // For a text that is no digest there is no name, so nothing is written and the expected count
    // is 0.
    if (c.blob && blob) write_file(staging + "/" + *blob, *c.blob);
    if (c.part && part) write_file(staging + "/" + *part, *c.part);
    ClientUpdateRepairActionOutput action;
    action.expected_blake3 = c.expected_blake3;
    action.expected_size = c.expected_size;
    // The folder passed in is the parent: the function finds "staging" below it by itself.
    EXPECT_EQ(staged_download_bytes(*files::Folder::open(dir.path()), {action}), c.counted)
        << "case " << i;
  }
  EXPECT_EQ(staging_file_name(upper_good, ".part"), upper_good + ".part");
  // "../" and 61 letters make 64 characters, the length of a real digest, so a check of length
  // alone would let this name climb out of the staging folder. The characters must be checked too.
  EXPECT_FALSE(staging_file_name("../" + std::string(61, 'a'), ".blob"));
}

// The last attempt's message is appended to the sentence with the path and the attempt count. Its
// code is passed on if it has one; an error without a code gets UPDATE_DOWNLOAD_FAILED.
TEST(DownloadFailure, KeepsTheLastCode) {
  AppError coded =
      download_failure_error("a.pak", 4, app_error("UPDATE_HASH_MISMATCH", "Corrupted."));
  EXPECT_EQ(coded.code, "UPDATE_HASH_MISMATCH");
  EXPECT_EQ(coded.message,
            "The launcher could not download 'a.pak' after 4 attempt(s). Corrupted.");
  AppError plain = download_failure_error("b", 1, app_error_without_code("Gone."));
  EXPECT_EQ(plain.code, "UPDATE_DOWNLOAD_FAILED");
  EXPECT_EQ(plain.message, "The launcher could not download 'b' after 1 attempt(s). Gone.");
}

// Jobs that run until the test ends them, one by one.
struct ControlledJobs {
  explicit ControlledJobs(asio::any_io_executor ex, int count) {
    // Each gate has room for one message, so end() may open it before the job has reached its
    // receive: the message waits there and is not lost.
    for (int i = 0; i < count; ++i) gates.push_back(std::make_unique<Gate>(ex, 1));
  }
  using Gate = asio::experimental::concurrent_channel<void(asio::error_code, int)>;
  std::vector<std::unique_ptr<Gate>> gates;
  // Guards started, finished, running and peak while jobs run. The tests read peak without it, but
  // only once the future is ready and no job is left to change it.
  std::mutex mu;
  std::vector<int> started;
  std::size_t finished = 0;
  int running = 0;
  int peak = 0;

  JobSequence<int> sequence() {
    // The counter is shared, so copies of the returned callable go on from the same place instead
    // of handing out job 0 again. It is a plain int, so calls must not overlap.
    auto next = std::make_shared<int>(0);
    return [this, next]() -> std::optional<Job<int>> {
      if (*next >= static_cast<int>(gates.size())) return std::nullopt;
      int i = (*next)++;
      return Job<int>([this, i]() -> asio::awaitable<int> {
        {
          std::lock_guard lock(mu);
          started.push_back(i);
          peak = std::max(peak, ++running);
        }
        // The lock is released before this wait. Held across it, it would block the test thread in
        // started_now() and end(), and the gate would never open.
        co_await gates[i]->async_receive(asio::use_awaitable);
        {
          std::lock_guard lock(mu);
          --running;
          ++finished;
        }
        co_return i;
      });
    };
  }
  std::vector<int> started_now() {
    std::lock_guard lock(mu);
    return started;
  }
  bool wait_started(std::size_t n) {
    // Waits up to 2000 times 10 ms, about 20 seconds, then gives up with false. More than n starts
    // also pass, so the tests compare the exact count themselves.
    for (int tries = 0; tries < 2000; ++tries) {
      if (started_now().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Ends the job and waits until it has returned, so that endings keep
  // the order in which the test gives them.
  bool end(int i) {
    // The count must be taken before the gate opens. Taken after, it could already include this
    // job, and the loop below would wait for an ending that never comes.
    std::size_t before;
    {
      std::lock_guard lock(mu);
      before = finished;
    }
    (void)gates[i]->try_send(asio::error_code{}, i);
    for (int tries = 0; tries < 2000; ++tries) {
      {
        std::lock_guard lock(mu);
        if (finished > before) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
};

TEST(DownloadJobs, AtMostNRunAndResultsComeInFinishingOrder) {
  // One thread: a job's ending and its report to the buffer are one handler,
  // so the endings reach the buffer in the order the test gives them.
  asio::thread_pool pool(1);
  ControlledJobs jobs(pool.get_executor(), 10);
  auto done = asio::co_spawn(pool, run_jobs_buffered<int>(jobs.sequence(), 4), asio::use_future);
  ASSERT_TRUE(jobs.wait_started(4));
  // wait_started(4) would also accept five, so this pause gives a job beyond the limit time to
  // show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(jobs.started_now(), (std::vector<int>{0, 1, 2, 3}));
  // Each job here has started by its turn: 0 to 3 run at first, ending 2 starts 4, 0 starts 5, 4
  // starts 6, 3 starts 7, 1 starts 8 and 8 starts 9. The last four endings start nothing.
  const std::vector<int> order = {2, 0, 4, 3, 1, 8, 5, 9, 6, 7};
  std::size_t expected_started = 4;
  for (int i : order) {
    std::vector<int> started = jobs.started_now();
    ASSERT_NE(std::find(started.begin(), started.end(), i), started.end()) << i;
    // The next one starts only when one ends.
    EXPECT_EQ(started.size(), expected_started);
    ASSERT_TRUE(jobs.end(i));
    // Stops at 10, the number of jobs: 4 at the start and one more for each of the first six
    // endings.
    expected_started = std::min<std::size_t>(10, expected_started + 1);
    ASSERT_TRUE(jobs.wait_started(expected_started));
  }
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(done.get(), order);
  EXPECT_LE(jobs.peak, 4);
}

// With a limit of one, finishing order is the order of the sequence, and a job starts only after
// the one before it has ended.
TEST(DownloadJobs, OneAtATimeRunsInOrder) {
  asio::thread_pool pool(1);
  ControlledJobs jobs(pool.get_executor(), 5);
  auto done = asio::co_spawn(pool, run_jobs_buffered<int>(jobs.sequence(), 1), asio::use_future);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(jobs.wait_started(static_cast<std::size_t>(i) + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(jobs.started_now().size(), static_cast<std::size_t>(i) + 1);
    ASSERT_TRUE(jobs.end(i));
  }
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(done.get(), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(jobs.peak, 1);
}

// Jobs on a pool of eight threads, as the launcher runs them, that end in
// bursts: most wait for the next tick of a shared 2 ms clock, so that up to
// eight end at the same moment on different threads while the buffer starts
// the next ones; every fifth ends at once. One job may throw.
struct BurstJobs {
  // The default of -1 equals no job index, so nothing throws unless a test asks for it.
  explicit BurstJobs(int jobs, int throwing_job = -1) : count(jobs), throwing(throwing_job) {}
  const int count;
  const int throwing;
  const std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
  std::atomic<int> started{0};
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> ended{0};
  std::atomic<int> started_when_thrown{-1};

  static std::string result_of(int i) {
    // At 48 characters or more the text exceeds the inline buffer of the common std::string
    // implementations, so each result owns heap memory while it passes between threads.
    return "result " + std::to_string(i) + std::string(40, '.');
  }

  JobSequence<std::string> sequence() {
    auto next = std::make_shared<int>(0);
    return [this, next]() -> std::optional<Job<std::string>> {
      if (*next >= count) return std::nullopt;
      int i = (*next)++;
      return Job<std::string>([this, i]() -> asio::awaitable<std::string> {
        ++started;
        int now = ++running;
        // Raises peak to now unless it is already as high. A failed exchange reloads seen, so a
        // higher value stored by another thread in between is kept, not overwritten.
        for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
        }
        if (i % 5 != 0) {
          constexpr std::chrono::milliseconds kTick{2};
          // Whole ticks since the epoch, plus one: at 5.3 ms the division gives 2, so the timer
          // ends at tick 3, 6 ms. All jobs that get here between 4 and 6 ms share that moment.
          auto ticks = (std::chrono::steady_clock::now() - epoch) / kTick + 1;
          asio::steady_timer timer(co_await asio::this_coro::executor, epoch + ticks * kTick);
          co_await timer.async_wait(asio::use_awaitable);
        }
        // Counted before the throw, so that a throwing job also leaves running and enters ended.
        --running;
        ++ended;
        if (i == throwing) {
          started_when_thrown = started.load();
          throw std::runtime_error("job " + std::to_string(i));
        }
        co_return result_of(i);
      });
    };
  }
};

TEST(DownloadJobs, OnEightThreadsEveryResultArrivesExactlyOnce) {
  asio::thread_pool pool(8);
  BurstJobs jobs(1000);
  auto done =
      asio::co_spawn(pool, run_jobs_buffered<std::string>(jobs.sequence(), 8), asio::use_future);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  std::vector<std::string> results = done.get();
  ASSERT_EQ(results.size(), 1000u);
  std::vector<std::string> expected;
  for (int i = 0; i < 1000; ++i) expected.push_back(BurstJobs::result_of(i));
  // Finishing order differs from run to run, so both lists are sorted. Equal lists then mean that
  // no result is lost, doubled or damaged.
  std::sort(results.begin(), results.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(results, expected);
  EXPECT_EQ(jobs.started.load(), 1000);
  EXPECT_LE(jobs.peak.load(), 8);
}

TEST(DownloadJobs, OnEightThreadsAThrowingJobStopsTheStartsAndIsRethrownAfterTheOthersEnd) {
  asio::thread_pool pool(8);
  // Indices count from 0, so job 301 is the 302nd handed out. It is no multiple of 5, so it throws
  // after a timer wait, when others may be ending on the same tick.
  BurstJobs jobs(1000, /*throwing=*/301);
  auto done =
      asio::co_spawn(pool, run_jobs_buffered<std::string>(jobs.sequence(), 8), asio::use_future);
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  try {
    done.get();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job 301");
  }
  // Nothing starts once the failure is seen. Between its end and that, only
  // the endings of the (at most seven) jobs that ran beside it can come
  // first, each starting one more. What had started has ended.
  EXPECT_GE(jobs.started_when_thrown.load(), 302);
  EXPECT_LE(jobs.started.load(), jobs.started_when_thrown.load() + 7);
  // Holds only if the buffer waits for the jobs still running before it rethrows; these jobs also
  // use this test's counters, which must outlive them.
  EXPECT_EQ(jobs.ended.load(), jobs.started.load());
  EXPECT_EQ(jobs.running.load(), 0);
}

TEST(DownloadJobs, SequenceCopiesEachActionAndStartsNothing) {
  auto client = api::build_security_api_client("http://127.0.0.1:9");
  LauncherState state = make_launcher_state(std::move(client).value());
  std::vector<ClientUpdateRepairActionOutput> actions(3);
  for (int i = 0; i < 3; ++i) actions[i].path = "p" + std::to_string(i);
  int calls = 0;
  // No job in this test touches the disk, so any folder that can be opened serves as staging.
  auto root = files::Folder::open("/");
  ASSERT_TRUE(root);
  auto staging = std::make_shared<const files::Folder>(std::move(*root));
  auto sequence = build_download_futures(
      actions, state, nullptr, staging,
      [&](LauncherState, std::shared_ptr<api::DownloadClient>, files::SharedFolder shared,
          ClientUpdateRepairActionOutput action) -> asio::awaitable<Result<StagedRepairFile>> {
        ++calls;
        EXPECT_EQ(shared, staging);
        co_return StagedRepairFile{action.path, "", "", "", 0};
      });
  // Draining the sequence only builds the jobs. None is run, so calls must still be 0 afterwards.
  std::vector<Job<Result<StagedRepairFile>>> made;
  while (auto job = sequence()) made.push_back(std::move(*job));
  EXPECT_EQ(made.size(), 3u);
  EXPECT_EQ(calls, 0);
  asio::thread_pool pool(1);
  // A second sequence is needed, as the first is used up. It runs one job at a time, so result i
  // belongs to action i.
  auto results =
      asio::co_spawn(
          pool,
          run_jobs_buffered<Result<StagedRepairFile>>(
              build_download_futures(actions, state, nullptr, staging,
                                     [](LauncherState, std::shared_ptr<api::DownloadClient>,
                                        files::SharedFolder, ClientUpdateRepairActionOutput action)
                                         -> asio::awaitable<Result<StagedRepairFile>> {
                                       co_return StagedRepairFile{action.path, "", "", "", 0};
                                     }),
              1),
          asio::use_future)
          .get();
  ASSERT_EQ(results.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(results[i]->path, "p" + std::to_string(i));
}

}  // namespace
}  // namespace pelmo::updater
