// The download stage against the development service's blobs: resuming,
// restarting, reusing, retrying and checking one file, and running many at
// once within the parallelism.
#include "updater/repair_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>

#include "api/security_api_client.h"
#include "dev_service.h"
#include "support/async.h"
#include "support/temp_dir.h"
#include "updater/file_checks.h"
#include "updater/progress.h"

namespace pelmo::updater {
namespace {

namespace fs = std::filesystem;
using dev::BlobScript;
using test::TempDir;
using test::write_file;

// Runs downloads against a local HTTP service that serves random blobs from a temporary folder,
// and compares what ends up in staging with the bytes kept in memory. A test makes its actions
// with blob(), scripts the service's replies, then calls download_one or download_all, which open
// the staging folder first. Afterwards it reads the staged files, the recorded range headers, the
// wanted pauses and the progress count. Scripts and leftover staging files have to be in place
// before the download starts, and counters must be cleared between rounds that share a fixture.
constexpr std::uint64_t kTotal = std::uint64_t{1} << 40;

// The same size and seed give the same bytes again. Tests rely on differing seeds for differing
// digests, since staging names come from the digest.
std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string read(const std::string& path) { return test::read_file(path); }

// Changes ASCII letters only, 'a' (97) to 'A' (65), so the digits of a hex digest stay as they
// are.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

class RepairDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service.start(), 0);
    service.set_blob_folder(blobs.path());
    // The address is known only once the service has started, so the state is built again here
    // with a client for it.
    state = make_launcher_state(api::build_security_api_client(service.base_url()).value());
    // Records the pause the stage asks for and hands back 1 ms in its place. A case that fails
    // four times would otherwise ask for 800 + 1600 + 3200 = 5600 ms.
    set_download_retry_pause_seam([this](std::chrono::milliseconds wanted) {
      std::lock_guard lock(mu);
      pauses.push_back(wanted.count());
      return std::chrono::milliseconds(1);
    });
  }
  void TearDown() override {
    // The seam holds a lambda that captured this fixture, so it has to be cleared before the
    // fixture is destroyed.
    set_download_retry_pause_seam(nullptr);
    service.stop();
  }

  // A blob of random bytes served at /blobs/<name>, and an action for it.
  ClientUpdateRepairActionOutput blob(const std::string& name, std::size_t size, std::uint32_t seed,
                                      const std::string& path = "") {
    std::string bytes = random_bytes(size, seed);
    write_file(blobs.file(name), bytes);
    contents[name] = bytes;
    ClientUpdateRepairActionOutput a;
    a.path = path.empty() ? "data/" + name + ".pak" : path;
    a.expected_size = size;
    // The digest is taken from the file as written, so an unscripted reply matches the action.
    // Tests that want a mismatch change the reply or the action afterwards.
    a.expected_blake3 = hash_file_blake3(blobs.file(name))->blake3;
    a.blob_path = name;
    a.download_url = service.base_url() + "/blobs/" + name;
    return a;
  }

  std::string staging() const { return workspace.file("staging"); }
  // Staging names depend on the digest alone, not on the action's path or link. Two actions with
  // one digest therefore meet at the same .part and .blob.
  std::string staged(const ClientUpdateRepairActionOutput& a, const char* ext) const {
    return staging() + "/" + a.expected_blake3 + ext;
  }

  // The total of 2^40 bytes is far above the sizes used here. Tests that read downloaded() call
  // this first, so that the count starts from a known number.
  void start_progress(std::uint64_t downloaded) {
    ClientUpdateProgressOutput p;
    p.is_active = true;
    p.total_download_bytes = kTotal;
    p.downloaded_bytes = downloaded;
    ASSERT_TRUE(set_client_update_progress(state, p));
  }
  std::uint64_t downloaded() { return client_update_progress_snapshot(state)->downloaded_bytes; }

  // A request without a range header shows up as an empty string, so the length of the list is
  // also the number of requests.
  std::vector<std::string> ranges() {
    std::vector<std::string> out;
    for (const auto& r : service.blob_counters().requests) out.push_back(r.range);
    return out;
  }

  // The staging folder as the apply opens it, below the workspace.
  Result<files::SharedFolder> open_staging() const {
    auto folder = files::Folder::open(workspace.path());
    EXPECT_TRUE(folder);
    return open_staging_folder(*folder);
  }

  Result<StagedRepairFile> download_one(const ClientUpdateRepairActionOutput& a) {
    auto client = api::DownloadClient::create();
    EXPECT_TRUE(client);
    auto folder = open_staging();
    // A staging folder that cannot be opened comes back as the download's own error, so a test
    // checks both kinds of failure in the same way.
    if (!folder) return unexpected(folder.error());
    // The download works on its own copy of the state, while downloaded() reads through the
    // fixture's. The checks on the count need both to see the same progress.
    return test::run_on_runtime(
        download_repair_file(copy_launcher_state(state), *client, *folder, a));
  }

  Result<std::vector<StagedRepairFile>> download_all(
      std::vector<ClientUpdateRepairActionOutput> actions, std::size_t parallelism) {
    auto folder = open_staging();
    if (!folder) return unexpected(folder.error());
    return test::run_on_runtime(download_repair_files(copy_launcher_state(state), *folder,
                                                      std::move(actions), parallelism));
  }

  dev::DevSecurityService service;
  TempDir blobs;
  TempDir workspace;
  // Only a placeholder so that the member can be initialised; SetUp replaces it before a test body
  // runs.
  LauncherState state =
      make_launcher_state(api::build_security_api_client("http://127.0.0.1:9").value());
  // Blob name to the bytes it was made from, the reference for comparing staged files.
  std::map<std::string, std::string> contents;
  std::mutex mu;
  // In milliseconds, in the order asked for; guarded by mu because the seam appends while a
  // download runs.
  std::vector<long> pauses;
};

// What staging holds before the download. The wrong blob has the right size, so only its digest
// can give it away.
enum class Before { kNothing, kPartPrefix, kPartTooLong, kValidBlob, kWrongBlob };

struct DownloadCase {
  const char* name;
  std::size_t size;
  Before before;
  std::size_t part_bytes;  // of kPartPrefix
  // One reply per request, in order; once they are used up the service answers in the plain way.
  std::vector<BlobScript> next;
  // Shapes the reply to each request for the blob, for cases where the retries must fail too.
  std::optional<BlobScript> always;
  std::vector<std::string> ranges;  // of every request, in order
  std::optional<std::string> code;  // none: success
  std::string message;              // "<path>" stands for the action's path
  bool part_kept = false;           // on failure: the .part still holds its bytes
  // One fewer than the attempts when all of them fail, as no pause follows the last.
  std::vector<long> pauses;
};

// A script with one change from the plain way.
template <class F>
BlobScript script(F change) {
  BlobScript s;
  change(s);
  return s;
}
BlobScript status(int code) {
  // Capturing by reference works because script() calls the lambda before it returns, while code
  // still exists.
  return script([&](BlobScript& s) { s.status = code; });
}

// The search goes on behind the inserted path, so a path that itself held the marker could not
// loop forever. With "'<path>'" and "data/case6.pak", the marker at 1 is replaced and the next
// search starts at 1 + 14 = 15.
std::string replace_path(std::string text, const std::string& path) {
  for (auto at = text.find("<path>"); at != std::string::npos;
       at = text.find("<path>", at + path.size())) {
    text.replace(at, 6, path);
  }
  return text;
}

TEST_F(RepairDownload, CasesOfOneFile) {
  constexpr std::size_t kSize = 300000;
  constexpr std::uint64_t kOverlong = std::uint64_t{64} << 20;
  // Four attempts, each without a range: a file of wrong size or digest is thrown away, so the
  // next attempt has nothing to continue.
  const std::vector<std::string> four_full = {"", "", "", ""};
  // The 404 row differs from the other failures: no blob bytes arrive, so the 1000 staged bytes
  // stay good and each of its four requests asks for "bytes=1000-".
  const std::vector<DownloadCase> cases = {
      {"resume asks for the rest",
       kSize,
       Before::kPartPrefix,
       100000,
       {},
       {},
       {"bytes=100000-"},
       {},
       "",
       false,
       {}},
      {"a 200 to a range rewrites from 0",
       kSize,
       Before::kPartPrefix,
       100000,
       {},
       script([](BlobScript& s) { s.ignore_range = true; }),
       {"bytes=100000-"},
       {},
       "",
       false,
       {}},
      {"a 206 to a request without range is written from 0",
       kSize,
       Before::kNothing,
       0,
       {},
       script([](BlobScript& s) { s.partial_without_range = true; }),
       {""},
       {},
       "",
       false,
       {}},
      {"a .part longer than the file is not continued",
       kSize,
       Before::kPartTooLong,
       0,
       {},
       {},
       {""},
       {},
       "",
       false,
       {}},
      {"a valid .blob is reused without a request",
       kSize,
       Before::kValidBlob,
       0,
       {},
       {},
       {},
       {},
       "",
       false,
       {}},
      {"a wrong .blob is fetched again",
       kSize,
       Before::kWrongBlob,
       0,
       {},
       {},
       {""},
       {},
       "",
       false,
       {}},
      {"404 on every attempt keeps the .part",
       kSize,
       Before::kPartPrefix,
       1000,
       {status(404), status(404), status(404), status(404)},
       {},
       {"bytes=1000-", "bytes=1000-", "bytes=1000-", "bytes=1000-"},
       "UPDATE_DOWNLOAD_FAILED",
       "The launcher could not download '<path>' after 4 attempt(s). The launcher could not "
       "download '<path>'. "
       "The update server returned 404 Not Found.",
       true,
       {800, 1600, 3200}},
      {"a digest that never matches leaves no staging file",
       kSize,
       Before::kNothing,
       0,
       {},
       script([](BlobScript& s) { s.wrong_bytes = true; }),
       four_full,
       "UPDATE_HASH_MISMATCH",
       "The launcher could not download '<path>' after 4 attempt(s). The launcher detected a "
       "corrupted update "
       "file and stopped the repair.",
       false,
       {800, 1600, 3200}},
      {"an overlong body stops at the expected size",
       kSize,
       Before::kNothing,
       0,
       {},
       script([](BlobScript& s) { s.extra_bytes = kOverlong; }),
       four_full,
       "UPDATE_HASH_MISMATCH",
       "The launcher could not download '<path>' after 4 attempt(s). The downloaded file '<path>' "
       "does not match "
       "the expected size.",
       false,
       {800, 1600, 3200}},
      {"an empty file", 0, Before::kNothing, 0, {}, {}, {""}, {}, "", false, {}},
  };
  int index = 0;
  for (const DownloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(staging());
    // The leftovers are written below before the stage opens the folder, so it has to exist
    // already.
    fs::create_directories(staging());
    service.clear_blob_scripts();
    service.clear_blob_counters();
    {
      std::lock_guard lock(mu);
      pauses.clear();
    }
    const std::string name = "case" + std::to_string(index);
    // Each case gets its own blob name and seed, hence its own digest. The first is "case0" with
    // seed 100; index moves on only after the name is built.
    ClientUpdateRepairActionOutput a =
        blob(name, c.size, static_cast<std::uint32_t>(100 + index++));
    const std::string& bytes = contents[name];
    switch (c.before) {
      case Before::kNothing:
        break;
      case Before::kPartPrefix:
        write_file(staged(a, ".part"), bytes.substr(0, c.part_bytes));
        break;
      case Before::kPartTooLong:
        // Ten bytes past the end, 300010 in all. The beginning is correct, so only the length
        // shows that the file cannot be continued.
        write_file(staged(a, ".part"), bytes + "0123456789");
        break;
      case Before::kValidBlob:
        write_file(staged(a, ".blob"), bytes);
        break;
      case Before::kWrongBlob:
        write_file(staged(a, ".blob"), random_bytes(c.size, 7));
        break;
    }
    if (!c.next.empty()) service.script_blob(name, c.next);
    if (c.always) service.script_blob_always(name, *c.always);
    // The stage starts from the bytes already staged, as the apply counts them.
    const std::uint64_t staged_before =
        staged_download_bytes(*files::Folder::open(workspace.path()), {a});
    // The count must include leftovers from the start: in the 404 case it begins at 1000 and has
    // to end there, although nothing was downloaded.
    start_progress(staged_before);

    auto result = download_one(a);

    // An empty list means that no request was made, as for the valid .blob; a list holding one
    // empty string means one request for the whole file.
    EXPECT_EQ(ranges(), c.ranges);
    {
      std::lock_guard lock(mu);
      EXPECT_EQ(pauses, c.pauses);
    }
    if (!c.code) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(*result, (StagedRepairFile{a.path, a.expected_blake3, a.download_url,
                                           staged(a, ".blob"), c.size}));
      EXPECT_EQ(read(staged(a, ".blob")), bytes);
      EXPECT_FALSE(fs::exists(staged(a, ".part")));
      // Whatever was thrown away on the way, the count ends at what is staged.
      EXPECT_EQ(downloaded(), c.size);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().message, replace_path(c.message, a.path));
    EXPECT_FALSE(fs::exists(staged(a, ".blob")));
    if (c.part_kept) {
      EXPECT_EQ(read(staged(a, ".part")), bytes.substr(0, c.part_bytes));
      // Nothing of the kept file was thrown away: the count still shows it.
      EXPECT_EQ(downloaded(), c.part_bytes);
    } else {
      EXPECT_FALSE(fs::exists(staged(a, ".part")));
      // Bytes counted during the failed attempts must be taken off again when their file is thrown
      // away, or the progress would show data that is no longer staged.
      EXPECT_EQ(downloaded(), 0u);
    }
    if (c.always && c.always->extra_bytes > 0) {
      // Each attempt stopped near the expected size, not at the body's end.
      EXPECT_LT(service.blob_counters().bytes_sent, 4 * (c.size + (std::uint64_t{16} << 20)));
    }
  }
}

TEST_F(RepairDownload, DigestThatNamesNoFileFailsWithoutTouchingStaging) {
  ClientUpdateRepairActionOutput a = blob("x", 1000, 1);
  // The digest becomes a file name in staging, so one with path parts must be refused before a
  // file or request is made from it.
  a.expected_blake3 = "../../escape";
  auto result = download_one(a);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "UPDATE_DOWNLOAD_FAILED");
  // Searching backwards from position 0 tests for a prefix. It fixes the attempt count at 1, so
  // this error is not retried, and leaves the reason after it open.
  EXPECT_EQ(result.error().message.rfind(
                "The launcher could not download 'data/x.pak' after 1 attempt(s). ", 0),
            0u)
      << result.error().message;
  EXPECT_TRUE(fs::is_empty(staging()));
  // The one entry is the staging folder itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(workspace.path()), fs::directory_iterator()), 1);
  EXPECT_TRUE(service.blob_counters().requests.empty());
}

TEST_F(RepairDownload, PeakInFlightIsTheParallelismOrTheDownloads) {
  std::vector<ClientUpdateRepairActionOutput> actions;
  for (int i = 0; i < 6; ++i) {
    actions.push_back(blob("p" + std::to_string(i), 20000, static_cast<std::uint32_t>(i)));
    BlobScript slow;
    // Holding back each reply keeps the requests open long enough to overlap, so the peak shows
    // the real parallelism.
    slow.delay_before_head = std::chrono::milliseconds(250);
    service.script_blob_always("p" + std::to_string(i), slow);
  }
  for (std::size_t n : {1u, 4u, 8u}) {
    SCOPED_TRACE(n);
    // Without this the second round would find valid .blob files and send no requests.
    fs::remove_all(staging());
    service.clear_blob_counters();
    auto result = download_all(actions, n);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->size(), 6u);
    auto counters = service.blob_counters();
    EXPECT_EQ(counters.requests.size(), 6u);
    // For 1, 4 and 8 the peak is 1, 4 and 6, as there are only six downloads to run.
    EXPECT_EQ(counters.peak_in_flight, std::min<std::size_t>(n, 6));
  }
}

TEST_F(RepairDownload, DigestTwinsNeverRunTogether) {
  // One file behind two links: two downloads with the same staging names.
  ClientUpdateRepairActionOutput first = blob("twin", 200000, 5, "a/first.pak");
  ClientUpdateRepairActionOutput second = first;
  second.path = "b/second.pak";
  // The differing link keeps the twins from being merged into one download, while the equal digest
  // gives them the same .part.
  second.download_url = service.base_url() + "/blobs/twin-copy";
  service.serve_blob("twin-copy", blobs.file("twin"));
  ClientUpdateRepairActionOutput other = blob("other", 200000, 6, "c/other.pak");
  BlobScript slow;
  slow.delay_before_head = std::chrono::milliseconds(250);
  for (const char* b : {"twin", "twin-copy", "other"}) service.script_blob_always(b, slow);

  // Parallelism 4 would let all three run at once, so a peak of 2 can only come from holding one
  // twin back. The input is out of order on purpose: results come back sorted by path.
  auto result = download_all({second, other, first}, 4);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(result->size(), 3u);
  EXPECT_EQ((*result)[0].path, "a/first.pak");
  EXPECT_EQ((*result)[1].path, "b/second.pak");
  EXPECT_EQ((*result)[2].path, "c/other.pak");
  EXPECT_EQ(read((*result)[0].staged_path), contents["twin"]);
  EXPECT_EQ(read((*result)[1].staged_path), contents["twin"]);
  // The other file ran beside one twin, never beside both.
  EXPECT_EQ(service.blob_counters().peak_in_flight, 2u);
}

TEST_F(RepairDownload, TwoActionsOfOneKeyShareOneDownload) {
  ClientUpdateRepairActionOutput a = blob("shared", 50000, 9, "z/last.pak");
  ClientUpdateRepairActionOutput b = a;
  b.path = "a/first.pak";
  // Digests are compared without regard to case, so this spelling still shares the download.
  b.expected_blake3 = upper(a.expected_blake3);
  auto result = download_all({a, b}, 4);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(service.blob_counters().requests.size(), 1u);
  ASSERT_EQ(result->size(), 2u);
  // Each action gets its own result with its own path and digest spelling, but both point to the
  // one staged file, named in lower case.
  EXPECT_EQ((*result)[0], (StagedRepairFile{b.path, b.expected_blake3, b.download_url,
                                            staged(a, ".blob"), 50000}));
  EXPECT_EQ((*result)[1], (StagedRepairFile{a.path, a.expected_blake3, a.download_url,
                                            staged(a, ".blob"), 50000}));
}

TEST_F(RepairDownload, AFileInPlaceOfTheStagingFolderStartsNothing) {
  ClientUpdateRepairActionOutput a = blob("s", 1000, 3);
  write_file(staging(), "not a folder");
  // The failure comes from opening the staging folder inside download_all, before the actions are
  // handed to the download stage.
  auto result = download_all({a}, 4);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "UPDATE_DOWNLOAD_FAILED");
  // One sentence, ending with the system's own text.
  EXPECT_EQ(result.error().message,
            "The launcher could not prepare its temporary download cache at '" + staging() +
                "': Not a directory (os error 20)");
  EXPECT_EQ(read(staging()), "not a folder");
  EXPECT_TRUE(service.blob_counters().requests.empty());
}

// The .part file's name is known in advance (the digest the manifest
// publishes): a link planted there, whether the download would begin the file
// or continue it, is removed itself and the file it points to stays as it is.
TEST_F(RepairDownload, ALinkPlantedAtThePartFileIsNeverWrittenThrough) {
  TempDir elsewhere;
  const std::string victim = elsewhere.file("victim.bin");
  // Against a blob of 4000 bytes, a target of 0 looks like a fresh start, 100 like a file to
  // continue and 5000 like one that is too long.
  for (std::size_t victim_size : {std::size_t{0}, std::size_t{100}, std::size_t{5000}}) {
    const std::string kept = random_bytes(victim_size, 9);
    write_file(victim, kept);
    ClientUpdateRepairActionOutput a = blob("p" + std::to_string(victim_size), 4000, 5);
    // All three blobs have the same size and seed, hence the same digest. Without clearing, later
    // rounds would reuse the first round's .blob and not meet the link.
    fs::remove_all(staging());
    fs::create_directories(staging());
    fs::create_symlink(victim, staged(a, ".part"));
    auto result = download_one(a);
    ASSERT_TRUE(result) << victim_size << ": " << result.error().message;
    EXPECT_EQ(read(victim), kept) << victim_size;
    EXPECT_EQ(read(staged(a, ".blob")), contents[a.blob_path]) << victim_size;
    EXPECT_FALSE(fs::is_symlink(staged(a, ".part"))) << victim_size;
  }
}

TEST_F(RepairDownload, ConnectionResetsResumeWhereThePartFileEnds) {
  // A fixed seed and plain remainders, rather than a library distribution, repeat the same sizes
  // and resets on each run.
  std::mt19937 rng(20261216);
  std::vector<ClientUpdateRepairActionOutput> actions;
  std::map<std::string, std::string> part_of;  // blob -> .part path
  std::map<std::string, int> resets_of;
  for (int i = 0; i < 10; ++i) {
    std::string name = "r" + std::to_string(i);
    std::size_t size = 200000 + rng() % 600000;
    actions.push_back(blob(name, size, static_cast<std::uint32_t>(1000 + i)));
    part_of[name] = staged(actions.back(), ".part");
  }
  // 20 resets, at most 3 a file, each after some bytes of its reply.
  for (int placed = 0; placed < 20;) {
    std::size_t i = rng() % actions.size();
    std::string name = actions[i].blob_path;
    if (resets_of[name] == 3) continue;
    ++resets_of[name];
    ++placed;
  }
  for (const auto& a : actions) {
    std::vector<BlobScript> resets;
    for (int k = 0; k < resets_of[a.blob_path]; ++k) {
      BlobScript s;
      // Between 1 byte and a quarter of the file: for 200000 bytes at most 50000, so three resets
      // reach 150000 and cannot complete it. At least one byte arrives, so the next attempt has
      // something to continue.
      s.reset_after_bytes = 1 + rng() % (a.expected_size / 4);
      resets.push_back(s);
    }
    service.script_blob(a.blob_path, resets);
  }
  struct Seen {
    std::string blob, range;
    std::uint64_t part_length;
  };
  std::mutex seen_mu;
  std::vector<Seen> seen;
  // Notes how long the .part is when the request comes in, with a missing file as 0. Requests run
  // in parallel, so the list needs the lock.
  service.set_blob_request_observer([&](const std::string& b, const std::string& range) {
    const std::string& part = part_of.at(b);
    std::uint64_t length = fs::exists(part) ? fs::file_size(part) : 0;
    std::lock_guard lock(seen_mu);
    seen.push_back({b, range, length});
  });

  start_progress(0);
  auto result = download_all(actions, 4);
  // The observer refers to locals of this test, so it is removed before the assertion below can
  // leave the function.
  service.set_blob_request_observer(nullptr);
  ASSERT_TRUE(result) << result.error().message;
  for (const auto& f : *result) {
    auto it = std::find_if(actions.begin(), actions.end(),
                           [&](const auto& a) { return a.path == f.path; });
    ASSERT_NE(it, actions.end());
    EXPECT_EQ(read(f.staged_path), contents[it->blob_path]) << f.path;
  }
  std::lock_guard lock(seen_mu);
  // 20 replies cut off and 10 that finish their file.
  EXPECT_EQ(seen.size(), 30u);
  std::map<std::string, int> from_zero;
  for (const Seen& s : seen) {
    if (s.part_length == 0) {
      EXPECT_EQ(s.range, "") << s.blob;
      ++from_zero[s.blob];
    } else {
      // The range must start exactly at the end of the file: 1234 staged bytes ask for
      // "bytes=1234-". A lower start would repeat bytes, a higher one leave a gap.
      EXPECT_EQ(s.range, "bytes=" + std::to_string(s.part_length) + "-") << s.blob;
    }
  }
  // A second start from zero would mean that a reset threw away bytes already received.
  for (const auto& a : actions) EXPECT_EQ(from_zero[a.blob_path], 1) << a.blob_path;
  std::uint64_t total = 0;
  for (const auto& a : actions) total += a.expected_size;
  // Resumed parts add up to each file's size once, with nothing counted twice across the resets.
  EXPECT_EQ(downloaded(), total);
}

}  // namespace
}  // namespace pelmo::updater
