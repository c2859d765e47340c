// The repair run in process, against the development service's release
// blobs, on the runtime's pool of worker threads: the plan roads (full
// repair, kept plan, nothing to do), the download parallelism, what a failed
// download or placement leaves, and files whose letter case on disk differs
// from the manifest's.
#include "updater/apply.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "api/security_api_client.h"
#include "dev_service.h"
#include "support/async.h"
#include "support/repair_fixture.h"
#include "updater/prepare.h"
#include "updater/progress.h"
#include "updater/repair_download.h"

namespace pelmo::updater {
namespace {

namespace fs = std::filesystem;
using test::b3sum;
using test::read_file;
using test::RepairFixture;

class ApplyRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service.start(), 0);
    fixture.publish_and_copy();
    state = make_launcher_state(api::build_security_api_client(service.base_url()).value());
    set_download_retry_pause_seam(
        [](std::chrono::milliseconds) { return std::chrono::milliseconds(1); });
    // The hasher's progress is polled more often; its deadlines stay far.
    VerificationTimings timings;
    timings.second = std::chrono::milliseconds(200);
    set_verification_timings(timings);
  }
  void TearDown() override {
    set_download_retry_pause_seam(nullptr);
    set_verification_timings(VerificationTimings{});
  }

  QuilletSearch quillet() const {
    QuilletSearch s;
    s.override_path = PELMO_QUILLET_PATH;
    return s;
  }
  Result<ClientUpdatePlanOutput> prepare() { return prepare_in(state, fixture.game()); }
  Result<ClientUpdatePlanOutput> prepare_in(const LauncherState& in, const std::string& game) {
    auto plan = test::run_on_runtime(
        prepare_client_update(copy_launcher_state(in), PrepareClientUpdateInput{game}, quillet()));
    if (!plan) return unexpected(std::move(plan).error());
    return **plan;
  }
  Result<ApplyClientUpdateOutput> apply(ApplyClientUpdateInput input,
                                        RepairRunOptions options = {}) {
    if (input.game_working_directory.empty()) input.game_working_directory = fixture.game();
    options.search = quillet();
    return test::run_on_runtime(
        run_client_repair(copy_launcher_state(state), std::move(input), std::move(options)));
  }
  ApplyClientUpdateInput full_repair(
      std::optional<std::uint32_t> parallelism = std::nullopt) const {
    return ApplyClientUpdateInput{"", parallelism, true};
  }
  ClientUpdateProgressOutput progress() { return client_update_progress_snapshot(state).value(); }
  std::shared_ptr<const ClientUpdatePlanOutput> kept_plan() {
    return take_recent_prepared_plan(state, fixture.game(), std::nullopt).value();
  }
  std::size_t count(const std::string& text) const { return count_in(fixture.log(), text); }
  static std::size_t count_in(const std::string& l, const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
    return n;
  }
  // The client files' bytes, by path.
  std::map<std::string, std::string> client_files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(fixture.game())) {
      std::string relative = fs::relative(e.path(), fixture.game()).generic_string();
      if (e.is_regular_file() && relative.rfind(".pelmo-updater", 0) != 0)
        out[relative] = read_file(e.path().string());
    }
    return out;
  }

  // The failure path: the error as it came, the record failed with its
  // message, the log's last line, and no plan kept in memory.
  void expect_failed_run(const Result<ApplyClientUpdateOutput>& applied, const std::string& code,
                         const std::string& message) {
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().code, code);
    EXPECT_EQ(applied.error().message, message);
    auto p = progress();
    EXPECT_FALSE(p.is_active);
    EXPECT_EQ(p.phase, ClientUpdatePhase::kFailed);
    EXPECT_EQ(p.message, message);
    EXPECT_EQ(kept_plan(), nullptr);
    std::string l = fixture.log();
    const std::string last = "apply_client_update failed: " + message + "\r\n";
    EXPECT_TRUE(l.size() >= last.size() &&
                l.compare(l.size() - last.size(), last.size(), last) == 0)
        << l;
  }

  dev::DevSecurityService service;
  RepairFixture fixture{service};
  LauncherState state =
      make_launcher_state(api::build_security_api_client("http://127.0.0.1:9").value());
};

TEST(RepairDownloadParallelism, ClampsTheWish) {
  struct Case {
    std::optional<std::uint32_t> wanted;
    std::size_t parallelism;
  };
  for (const Case& c : std::vector<Case>{
           {std::nullopt, 4}, {0, 1}, {1, 1}, {3, 3}, {8, 8}, {9, 8}, {UINT32_MAX, 8}}) {
    EXPECT_EQ(repair_download_parallelism(c.wanted), c.parallelism) << c.wanted.value_or(12345);
  }
}

TEST_F(ApplyRepair, AFullRepairReplacesEveryIncludedFileButTheProtectedOneThePlayerHas) {
  fixture.damage();
  // Healthy files too are downloaded; a protected file the folder lacks is
  // restored.
  RepairFixture::write(fixture.release("pub.key"), "release key");
  ASSERT_TRUE(service.publish_release_from_folder(fixture.release()));
  auto applied = apply(full_repair());
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ(applied->updated_paths,
            (std::vector<std::string>{"Data/Deep/c.bin", "Data/b.bin", "Shared/Two.pak",
                                      "Shared/one.pak", "a.bin", "d.bin", "pub.key"}));
  EXPECT_EQ(applied->release_version, "1.0.2");
  EXPECT_EQ(applied->summary.expected_files, 8u);
  fixture.expect_repaired();
  EXPECT_EQ(read_file(fixture.game("pub.key")), "release key");
  // No scan: the manifest alone made the plan.
  EXPECT_EQ(count("Starting quillet"), 0u);
  EXPECT_EQ(count("Applying repair plan files=7 unique_downloads=6 "), 1u) << fixture.log();
  EXPECT_EQ(service.blob_counters().requests.size(), 6u);
}

TEST_F(ApplyRepair, TheLogLineNamesTheParallelism) {
  struct Case {
    std::optional<std::uint32_t> wanted;
    const char* line_end;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, " parallelism=4\r\n"},
                                         {0, " parallelism=1\r\n"},
                                         {3, " parallelism=3\r\n"},
                                         {9, " parallelism=8\r\n"}}) {
    std::size_t before = count(c.line_end);
    ASSERT_TRUE(apply(full_repair(c.wanted)));
    EXPECT_EQ(count(c.line_end), before + 1) << c.line_end << fixture.log();
  }
}

TEST_F(ApplyRepair, AKeptPlanIsAppliedWithoutAScanAndANoOpLeavesTheRecordIdle) {
  fixture.damage();
  // A file of another size is never hashed, so no cache entry vouches for
  // it and a kept plan naming it cannot be shown to fit: same size here.
  RepairFixture::write(fixture.game("Data/b.bin"),
                       RepairFixture::random_bytes(RepairFixture::kSizeB, 9));
  ASSERT_TRUE(prepare());
  auto applied = apply({});
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ(applied->updated_paths, RepairFixture::kRepaired);
  EXPECT_EQ(count("Starting quillet"), 1u);
  fixture.expect_repaired();

  // The clean plan is kept: nothing to do now.
  auto noop = apply({});
  ASSERT_TRUE(noop) << noop.error().message;
  EXPECT_EQ(noop->updated_files, 0u);
  EXPECT_EQ(noop->downloaded_bytes, 0u);
  EXPECT_TRUE(noop->updated_paths.empty());
  EXPECT_TRUE(noop->can_launch);
  EXPECT_EQ(noop->summary.healthy_files, RepairFixture::kManifestFiles);
  auto idle = progress();
  EXPECT_FALSE(idle.is_active);
  EXPECT_EQ(idle.phase, ClientUpdatePhase::kIdle);
  EXPECT_EQ(
      idle.total_files + idle.repaired_files + idle.total_download_bytes + idle.downloaded_bytes,
      0u);
  EXPECT_FALSE(idle.message);
  EXPECT_EQ(count("Starting quillet"), 1u);
}

TEST_F(ApplyRepair, AFailedPlacementStopsWithTheFilesBeforeItInPlace) {
  fixture.damage();
  ASSERT_TRUE(prepare());
  auto before = client_files();
  std::atomic<int> calls{0};
  RepairRunOptions options;
  options.place = [&](const UpdateFolders& folders, const files::Folder& staging,
                      const StagedRepairFile& file) {
    if (++calls == 3) return Result<struct stat>(unexpected(update_file_error(file.path, EACCES)));
    return replace_repaired_file(folders, staging, file);
  };
  expect_failed_run(
      apply({}, options), "UPDATE_FILE_REPLACE_FAILED",
      "The launcher could not update 'Shared/Two.pak' because Windows denied access. Please close "
      "the game and any tools using the client folder, then try again.");
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(progress().repaired_files, 2u);

  auto after = client_files();
  for (const char* placed : {"Data/Deep/c.bin", "Data/b.bin"}) {
    EXPECT_EQ(b3sum(fixture.game(placed)), b3sum(fixture.release(placed))) << placed;
  }
  for (const char* untouched : {"Shared/Two.pak", "d.bin", "system.cfg"}) {
    EXPECT_EQ(after[untouched], before[untouched]) << untouched;
  }
  EXPECT_FALSE(after.contains("Shared/one.pak"));
  EXPECT_FALSE(after.contains("a.bin"));

  // Each backup went once its file was in place; the staged files stay.
  std::size_t backups = 0;
  for (const auto& e : fs::recursive_directory_iterator(fixture.workspace("backup")))
    backups += e.is_regular_file();
  EXPECT_EQ(backups, 0u);
  EXPECT_TRUE(fs::exists(fixture.workspace("staging")));

  // The slot is free and the next run starts clean: a fresh scan, then the
  // rest placed.
  auto again = apply({});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->updated_paths,
            (std::vector<std::string>{"Shared/Two.pak", "Shared/one.pak", "a.bin"}));
  fixture.expect_repaired();
}

TEST_F(ApplyRepair, AFailedDownloadChangesNoClientFileAndKeepsTheOtherBlobs) {
  fixture.damage();
  ASSERT_TRUE(prepare());
  auto before = client_files();
  dev::BlobScript broken;
  broken.status = 500;
  service.script_blob_always(service.release_blob_path("a.bin").value(), broken);

  expect_failed_run(
      apply({}), "UPDATE_DOWNLOAD_FAILED",
      "The launcher could not download 'a.bin' after 4 attempt(s). The launcher could not download "
      "'a.bin'. The update server returned 500 Internal Server Error.");
  EXPECT_EQ(client_files(), before);
  std::size_t blobs = 0;
  for (const auto& e : fs::directory_iterator(fixture.workspace("staging"))) {
    blobs += e.path().extension() == ".blob";
  }
  EXPECT_EQ(blobs, 3u);
}

// A damaged file that lies on disk in another letter case than the manifest
// writes its path is repaired under its own name, and the hash cache
// records it as it lies: the next prepare, and the one after a restart,
// reuse the clean plan without a scan.
TEST_F(ApplyRepair, AFileInAnotherLetterCaseIsRepairedInPlaceAndTheCleanPlanIsReused) {
  struct Case {
    std::string manifest_path;
    std::string disk_path;
  };
  const Case cases[] = {
      {"data/x.pak", "Data/X.pak"},           {"Data/X.pak", "data/x.pak"},
      {"data/deep/x.pak", "DATA/Deep/x.PAK"}, {"X.pak", "x.pak"},
      {"data/x.pak", "data/x.pak"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.disk_path);
    test::TempDir dir;
    const std::string release = dir.file("release"), game = dir.file("game");
    const std::string wanted =
        RepairFixture::random_bytes(60000, static_cast<std::uint32_t>(10 + i));
    RepairFixture::write(release + "/" + c.manifest_path, wanted);
    RepairFixture::write(release + "/healthy.bin", "healthy");
    ASSERT_TRUE(service.publish_release_from_folder(release));
    RepairFixture::write(game + "/healthy.bin", "healthy");
    // Damaged at its own size, long ago, so that the placed file's time
    // differs from the scanned one.
    std::string damaged = wanted;
    damaged[100] = static_cast<char>(~damaged[100]);
    RepairFixture::write(game + "/" + c.disk_path, damaged);
    fs::last_write_time(game + "/" + c.disk_path,
                        fs::file_time_type::clock::now() - std::chrono::hours(48));

    auto planned = prepare_in(state, game);
    ASSERT_TRUE(planned) << planned.error().message;
    ASSERT_EQ(planned->repair_actions.size(), 1u);
    auto applied = apply(ApplyClientUpdateInput{game, std::nullopt, std::nullopt});
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(applied->updated_paths, std::vector<std::string>{c.manifest_path});

    // In place under its own spelling, and no second file beside it.
    EXPECT_EQ(read_file(game + "/" + c.disk_path), wanted);
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(game)) {
      files += e.is_regular_file() &&
               fs::relative(e.path(), game).generic_string().rfind(".pelmo-updater", 0) != 0;
    }
    EXPECT_EQ(files, 2u);
    const std::string log_path = game + "/.pelmo-updater/client-verification.log";
    EXPECT_EQ(count_in(read_file(log_path), "Failed to refresh the persisted hash cache"), 0u);

    LauncherState restarted =
        make_launcher_state(api::build_security_api_client(service.base_url()).value());
    for (const LauncherState* s : {&state, &restarted}) {
      auto again = prepare_in(*s, game);
      ASSERT_TRUE(again) << again.error().message;
      EXPECT_TRUE(again->repair_actions.empty());
      EXPECT_TRUE(again->can_launch);
    }
    const std::string log = read_file(log_path);
    EXPECT_EQ(count_in(log, "Starting quillet"), 1u) << log;
    EXPECT_EQ(count_in(log, "Reused cached client verification plan"), 2u) << log;
    EXPECT_EQ(count_in(log, "Prepared delta verification plan"), 0u) << log;
  }
}

}  // namespace
}  // namespace pelmo::updater
