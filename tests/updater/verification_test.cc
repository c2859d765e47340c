// The hasher's supervision with a scripted stand-in, finding the hasher,
// resetting its cache, the progress texts, and one real quillet scan.
#include "updater/verification.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/async.h"
#include "support/client_fixture.h"
#include "support/temp_dir.h"
#include "updater/progress.h"
#include "updater/repair_plan.h"

namespace pelmo::updater {
namespace {

using test::ClientFixture;
using test::read_file;
using test::run_coroutine;
using test::ScopedEnv;
using test::TempDir;

TEST(VerificationTexts, EstimatesAndTheirForm) {
  // The snapshot's own elapsed time defaults to 0 here, so unless a case sets it, the second
  // argument of scan_eta_seconds is the base of the estimate.
  auto snap = [](std::uint64_t p, std::uint64_t t, double secs = 0, bool started = true,
                 bool finished = false) {
    HasherProgressSnapshot s;
    s.files_processed = p;
    s.files_total = t;
    s.elapsed_seconds = secs;
    s.started = started;
    s.finished = finished;
    return s;
  };
  // No estimate is given at 49 of 100 files, and one is from 50. The estimate is the base times
  // the files left over the files done: 10 s for 50 files, with 50 left, gives 10 s more.
  EXPECT_EQ(scan_eta_seconds(snap(49, 100), 10), std::nullopt);
  EXPECT_EQ(scan_eta_seconds(snap(50, 100), 10), 10u);
  EXPECT_EQ(scan_eta_seconds(snap(50, 100, 20), 10), 20u);      // the larger base
  EXPECT_EQ(scan_eta_seconds(snap(50, 100), 2), std::nullopt);  // base below 3 s
  // Nothing left to do, a scan not yet started and a finished one each leave the estimate out,
  // although the base of 10 s would be long enough.
  EXPECT_EQ(scan_eta_seconds(snap(100, 100), 10), std::nullopt);
  EXPECT_EQ(scan_eta_seconds(snap(60, 100, 0, false), 10), std::nullopt);
  EXPECT_EQ(scan_eta_seconds(snap(60, 100, 0, true, true), 10), std::nullopt);
  EXPECT_EQ(scan_eta_seconds(snap(80, 100, 3.0), 0), 1u);  // 0.75 rounds up
  // The values sit on both sides of each change of unit. Seconds stand alone below 60, minutes
  // carry two-digit seconds below 3600, and from there hours carry minutes and the seconds are
  // dropped, not rounded: 7199 is 1h 59m 59s and reads "1h 59m".
  const std::pair<std::uint64_t, const char*> forms[] = {
      {0, "0s"},         {59, "59s"},      {60, "1m 00s"},  {61, "1m 01s"},
      {3599, "59m 59s"}, {3660, "1h 01m"}, {7199, "1h 59m"}};
  for (const auto& [secs, text] : forms) EXPECT_EQ(format_eta(secs), text) << secs;
  EXPECT_EQ(scan_progress_text(50, 100, 61), "Verifying 50 / 100 files (ETA 1m 01s)");
  // A total of 0 means the total is not known yet, so the text names the processed count alone.
  EXPECT_EQ(scan_progress_text(7, 0, std::nullopt), "Verifying 7 files");
  EXPECT_EQ(exit_status_text(2, std::nullopt), "exit code: 2");
  // When both a code and a signal are given, the signal is the one reported.
  EXPECT_EQ(exit_status_text(1, 9), "signal: 9 (SIGKILL)");
  // The phrase is found in any letter case and with other text around it. A failure to encode the
  // cache does not count, so it brings no reset.
  EXPECT_TRUE(is_recoverable_cache_error("x. Failed to Parse Cache 'y'"));
  EXPECT_FALSE(is_recoverable_cache_error("Failed to encode cache"));
}

TEST(FindQuillet, OverrideThenCandidatesInOrder) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("app/tools"));
  // Empty files without an execute bit are enough throughout this test: the search asks whether a
  // file is there and does not try to run it.
  std::ofstream(dir.file("app/pelmo-ruvo")) << "";
  QuilletSearch search;
  search.launcher_path = dir.file("app/pelmo-ruvo");
  search.working_folder = dir.file("checkout");
  auto none = find_quillet(search);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "QUILLET_NOT_FOUND");
  EXPECT_EQ(
      none.error().message,
      "The launcher could not find its client verification tool. Build or ship quillet.exe first.");
  // A release never looks in the working folder.
  std::filesystem::create_directories(dir.file("checkout/bin"));
  // The candidates are created from the lowest rank to the highest, and the earlier ones stay in
  // place. Each later expectation therefore proves that the new file wins over those already
  // there; creating them in another order would prove nothing about rank.
  std::ofstream(dir.file("checkout/bin/quillet")) << "";
  EXPECT_FALSE(find_quillet(search));
  search.development = true;
  EXPECT_EQ(*find_quillet(search), dir.file("checkout/bin/quillet"));
  std::ofstream(dir.file("app/tools/quillet")) << "";
  EXPECT_EQ(*find_quillet(search), dir.file("app/tools/quillet"));
  std::ofstream(dir.file("app/quillet-x86_64-unknown-linux-gnu")) << "";
  EXPECT_EQ(*find_quillet(search), dir.file("app/quillet-x86_64-unknown-linux-gnu"));
  // A folder, a path that does not exist and an empty text are no usable override. The search then
  // goes on to the candidates as if none were set, instead of failing.
  for (const std::string& bad : {dir.file("app/tools"), dir.file("missing"), std::string()}) {
    search.override_path = bad;
    EXPECT_EQ(*find_quillet(search), dir.file("app/quillet-x86_64-unknown-linux-gnu")) << bad;
  }
  // An override that names an existing file wins over all the candidates created above, whatever
  // the file is called.
  search.override_path = dir.file("app/pelmo-ruvo");
  EXPECT_EQ(*find_quillet(search), dir.file("app/pelmo-ruvo"));
}

TEST(ResetHashCache, ReadOnlyCacheMovesToItsBackupName) {
  TempDir dir;
  std::string cache = dir.file("hash-cache.json");
  auto workspace = files::Folder::open(dir.path());
  ASSERT_TRUE(workspace);
  // A cache that does not exist is already reset, so this reports success.
  EXPECT_TRUE(reset_hash_cache(*workspace));  // nothing there
  std::ofstream(cache) << "first";
  ::chmod(cache.c_str(), 0444);
  // Moving a file needs write access to its folder, not to the file, so mode 0444 does not stop
  // the reset. The backup name takes the whole seconds of the given time and leaves out the
  // nanoseconds.
  ASSERT_TRUE(reset_hash_cache(*workspace, UtcDateTime{1700000000, 5}));
  EXPECT_FALSE(std::filesystem::exists(cache));
  EXPECT_EQ(read_file(dir.file("hash-cache.json.corrupt-1700000000")), "first");
  // The second reset falls in the same second, 1700000000, and so gets the same backup name. It
  // replaces the first backup instead of failing, and only the later content is left.
  std::ofstream(cache) << "second";
  ASSERT_TRUE(reset_hash_cache(*workspace, UtcDateTime{1700000000, 9}));
  EXPECT_EQ(read_file(dir.file("hash-cache.json.corrupt-1700000000")), "second");
}

// The supervision on a short clock: one second of its texts lasts 10 ms.
class Supervision : public ::testing::Test {
 protected:
  Supervision()
      : state(make_launcher_state(api::build_security_api_client("http://127.0.0.1:9").value())) {
    // The timings are set for the whole process, not for this state, which is why the destructor
    // puts the defaults back. Without that, later tests in the same program would run on the short
    // clock.
    VerificationTimings t;
    t.second = std::chrono::milliseconds(10);
    set_verification_timings(t);
    std::filesystem::create_directories(c.workspace());
  }
  ~Supervision() override { set_verification_timings(VerificationTimings{}); }

  Result<QuilletOutput> run(const nlohmann::json& script) {
    // The hasher reads its script from the environment it inherits, so the variable has to be set
    // before the process starts and has to stay until the coroutine is done.
    ScopedEnv env("FAKE_HASHER_SCRIPT", script.dump());
    return run_coroutine(run_quillet_process(state, c.folders(), PELMO_FAKE_HASHER_PATH));
  }
  std::string log() const { return read_file(c.workspace() + "/client-verification.log"); }
  // The lock is held for this one read only, so another thread may poll this while run() is under
  // way.
  std::optional<std::uint32_t> tracked() const {
    return (*lock_runtime_state(state))->tracked_hasher_pid;
  }

  // Members are built in this order and destroyed in reverse, so the folders that a run uses
  // outlive the launcher state.
  ClientFixture c;
  LauncherState state;
};

// An empty result that the parser accepts: the summary and both lists are present. FailedExits
// shows that a bare "{}" is refused.
const char* kResult = R"({"files":[],"summary":{"expectedFiles":0,"healthyFiles":0,"missingFiles":0,
  "modifiedFiles":0,"criticalMismatches":0},"repairActions":[]})";

TEST_F(Supervision, ResultAfterProgress) {
  // Each snapshot stands for many polls, so the last one is seen even when
  // the machine is slow.
  auto out = run(
      {{"runs", {{{"snapshots", 3}, {"total", 120}, {"interval_ms", 100}, {"result", kResult}}}}});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_NE(log().find("with status=exit code: 0"), std::string::npos) << log();
  EXPECT_NE(log().find("quillet output file='" + c.workspace() + "/scan-result.json' bytes="),
            std::string::npos);
  // Once the process has ended, its pid is no longer tracked and its progress file is gone, while
  // the last progress stays readable in the launcher state.
  EXPECT_EQ(tracked(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(c.workspace() + "/hasher-progress.json"));
  auto progress = *client_update_progress_snapshot(state);
  EXPECT_EQ(progress.total_files, 120u);
  // Three processed files are too few for an estimate, so the text carries no ETA.
  EXPECT_EQ(progress.message, "Verifying 3 / 120 files");
}

TEST_F(Supervision, FailedExits) {
  // With nothing on stderr, the message falls back to a fixed sentence; the exit code is not part
  // of it.
  auto empty = run({{"runs", {{{"exit_code", 2}}}}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, "QUILLET_FAILED");
  EXPECT_EQ(empty.error().message,
            "The launcher could not verify the client files. Client verification failed.");

  // Exit code 0 alone is not success: the result file must be there as well. The message names its
  // path.
  auto no_result = run({{"runs", {{{"exit_code", 0}}}}});
  ASSERT_FALSE(no_result);
  EXPECT_EQ(no_result.error().message,
            "The launcher could not read the client verification result at '" + c.workspace() +
                "/scan-result.json'.");

  // "{}" is valid JSON but lacks the fields of a result, which gives a different message from a
  // missing file.
  auto unreadable = run({{"runs", {{{"result", "{}"}}}}});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message,
            "The launcher received an unreadable client verification result.");

  // The error carries all 5000 characters, while the log line keeps the first 4000 and marks the
  // cut.
  auto long_text = run({{"runs", {{{"exit_code", 1}, {"stderr_bytes", 5000}}}}});
  ASSERT_FALSE(long_text);
  EXPECT_EQ(long_text.error().message,
            "The launcher could not verify the client files. " + std::string(5000, 'e'));
  EXPECT_NE(log().find("quillet stderr: " + std::string(4000, 'e') + "...(truncated)\r\n"),
            std::string::npos);

  // Far more than a pipe holds: drained as it comes, the first MiB kept.
  auto flood = run({{"runs", {{{"exit_code", 1}, {"stderr_bytes", 2 * 1024 * 1024}}}}});
  ASSERT_FALSE(flood);
  EXPECT_EQ(flood.error().message.size(),
            std::string("The launcher could not verify the client files. ").size() + 1024 * 1024);
}

TEST_F(Supervision, StallsAndTheCeiling) {
  auto never = run({{"runs", {{{"then", "hang"}}}}});
  ASSERT_FALSE(never);
  EXPECT_TRUE(
      never.error().message.starts_with("Client verification appears to be stuck: the verification "
                                        "tool never reported a startup signal."))
      << never.error().message;
  // Only the first digits are matched, since the time of the poll that notices the stall may vary.
  // On the short clock, 180 seconds pass in 1.8 s.
  EXPECT_NE(log().find("quillet inactivity timeout after 18"), std::string::npos) << log();
  EXPECT_EQ(tracked(), std::nullopt);

  auto stopped = run(
      {{"runs",
        {{{"snapshots", 5}, {"interval_ms", 40}, {"then", "hang"}, {"break_progress", true}}}}});
  ASSERT_FALSE(stopped);
  // A hasher that did report gets the other wording, and the last count that was read, 5 of 100,
  // is still named after the reports stop.
  EXPECT_NE(stopped.error().message.find("stuck: no file processed for "), std::string::npos)
      << stopped.error().message;
  EXPECT_NE(stopped.error().message.find("(last progress 5/100)"), std::string::npos)
      << stopped.error().message;

  // A snapshot on every poll: only the ceiling stops it.
  VerificationTimings t = verification_timings();
  t.ceiling = 60;
  t.stall_limit = 30;
  set_verification_timings(t);
  auto busy = run({{"runs", {{{"snapshots", 100000}, {"interval_ms", 5}, {"total", 1000000}}}}});
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().message.starts_with(
      "Client verification exceeded the 1 minute ceiling (last progress "))
      << busy.error().message;
  EXPECT_NE(log().find("quillet hard timeout after 6"), std::string::npos);
  EXPECT_NE(log().find("progress=Some(("), std::string::npos);
}

TEST_F(Supervision, RuntimeResetEndsTheHasher) {
  // run() blocks the test's own thread, so the reset has to come from another. It waits until the
  // pid is tracked, for at least 15 s if need be, because an earlier reset would find no process
  // to end.
  std::thread resetter([this] {
    for (int i = 0; i < 3000 && !tracked(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)reset_launcher_runtime(state);
  });
  VerificationTimings t = verification_timings();
  t.second = std::chrono::seconds(1);  // only a reset can end it in time
  set_verification_timings(t);
  auto started = std::chrono::steady_clock::now();
  auto out = run({{"runs", {{{"snapshots", 1}, {"then", "hang"}}}}});
  // The join comes before the first assertion: a failed ASSERT returns at once, and destroying a
  // thread that is still joinable ends the whole program.
  resetter.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message,
            "The launcher could not verify the client files. Client verification failed.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_NE(log().find("with status=signal: 9 (SIGKILL)"), std::string::npos) << log();
}

TEST_F(Supervision, OneResetAndOneRerunAfterACacheFailure) {
  std::string count = c.workspace() + "/runs";
  // Gives the reset a cache file to move away.
  std::ofstream(c.cache_path()) << "{}";
  QuilletSearch search;
  search.override_path = PELMO_FAKE_HASHER_PATH;
  // The count file gets one line for each start of the hasher. Removing it first lets each call of
  // verify count from zero.
  auto verify = [&](const nlohmann::json& runs) {
    std::filesystem::remove(count);
    ScopedEnv env("FAKE_HASHER_SCRIPT", nlohmann::json{{"count", count}, {"runs", runs}}.dump());
    return run_coroutine(
        run_client_verification(state, c.folders(), ClientFixture::manifest({}), search));
  };
  nlohmann::json cache_failure = {{"exit_code", 1},
                                  {"stderr", "Failed to read cache '/x': denied"}};
  // The first run fails on the cache and the second gives a result, so the caller sees only the
  // success. No cache is left because the scripted second run writes none.
  auto recovered = verify({cache_failure, {{"result", kResult}}});
  ASSERT_TRUE(recovered) << recovered.error().message;
  EXPECT_EQ(read_file(count), "run\nrun\n");
  EXPECT_FALSE(std::filesystem::exists(c.cache_path()));
  bool backup = false;
  // The backup name ends in the time of the reset, which the test does not choose, so only its
  // beginning is compared.
  for (const auto& e : std::filesystem::directory_iterator(c.workspace())) {
    backup |= e.path().filename().string().starts_with("hash-cache.json.corrupt-");
  }
  EXPECT_TRUE(backup);
  EXPECT_NE(
      log().find(
          "Recoverable hasher cache error detected, resetting cache '" + c.cache_path() +
          "': The launcher could not verify the client files. Failed to read cache '/x': denied"),
      std::string::npos);

  // The single entry answers both runs, so the rerun fails the same way. Two lines in the count
  // file prove that there is no third try, and the caller gets the hasher's error. The explicit
  // array() is needed because braces around one json value may copy it instead of making a list.
  auto twice = verify(nlohmann::json::array({cache_failure}));
  ASSERT_FALSE(twice);
  EXPECT_EQ(read_file(count), "run\nrun\n");
  EXPECT_EQ(twice.error().message,
            "The launcher could not verify the client files. Failed to read cache '/x': denied");
}

// The real hasher on a small client: every kind of file the plan must tell apart.
TEST_F(Supervision, RealQuilletScanGivesAConsistentPlan) {
  // The real hasher works in real time, so the short clock of the fixture would run out on it too
  // early.
  set_verification_timings(VerificationTimings{});
  c.write("healthy.bin", "healthy");
  c.write("Data/Case.BIN", "case variant");
  c.write("size.bin", "xx");
  c.write("hash.bin", "wrong!");
  c.write("pub.key", "player key");
  c.write("log.txt", "the game's log");
  c.write("textures/guildemblem/e.dds", "emblem");
  auto healthy = c.entry("healthy.bin");
  // The manifest spells the path in lower case while the disk has "Data/Case.BIN". The two must be
  // matched without regard to case, or the file would show up as missing.
  auto variant = c.entry("Data/Case.BIN");
  variant.path = "data/case.bin";
  // The file holds 2 bytes and the manifest now asks for 3, so the size alone gives it away.
  auto size = c.entry("size.bin");
  size.size = 3;
  // The size stays right, so only the hash can tell this file apart. Its critical policy is what
  // makes critical_mismatches 1 and forbids the launch below.
  auto hash = c.entry("hash.bin");
  hash.blake3 = std::string(64, 'b');
  hash.policy = ClientFilePolicy::kCritical;
  // pub.key has the wrong hash, system.cfg is not on disk, and log.txt and the emblem are there
  // under entries made by absent(). None of the four may appear among the repair actions.
  auto key = c.entry("pub.key");
  key.blake3 = std::string(64, 'c');
  auto manifest = ClientFixture::manifest(
      {healthy, variant, size, hash, ClientFixture::absent("missing.bin"), key,
       ClientFixture::absent("system.cfg"), ClientFixture::absent("log.txt"),
       ClientFixture::absent("textures/guildemblem/e.dds")});
  QuilletSearch search;
  search.override_path = PELMO_QUILLET_PATH;
  auto scan = run_coroutine(run_client_verification(state, c.folders(), manifest, search));
  ASSERT_TRUE(scan) << scan.error().message;
  auto plan =
      build_plan_from_scan(c.folders().game(), ClientFixture::channel_state(), manifest, *scan);
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_TRUE(check_plan_consistency(*plan));
  // Keyed by path, so the comparison does not depend on the order of the actions in the plan.
  std::map<std::string, RepairReason> actions;
  for (const auto& a : plan->repair_actions) actions[a.path] = a.reason;
  EXPECT_EQ(actions,
            (std::map<std::string, RepairReason>{{"hash.bin", RepairReason::kHashMismatch},
                                                 {"missing.bin", RepairReason::kMissing},
                                                 {"size.bin", RepairReason::kSizeMismatch}}));
  EXPECT_EQ(plan->summary.critical_mismatches, 1u);
  EXPECT_FALSE(plan->can_launch);
  EXPECT_NE(log().find("Starting quillet exe='" + std::string(PELMO_QUILLET_PATH) + "'"),
            std::string::npos);
  // The hasher names the release exactly as the launcher does.
  auto cache = nlohmann::json::parse(read_file(c.cache_path()));
  EXPECT_EQ(cache["manifestSignature"], manifest_signature_key(manifest));
}

}  // namespace
}  // namespace pelmo::updater
