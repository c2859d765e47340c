// The client progress record, the verification slot and the in-memory plan.
#include "updater/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/json/record.h"
#include "core/state.h"

namespace pelmo::updater {
namespace {

// Checks the progress record, the single verification slot and the prepared plan, which share one
// LauncherState. The progress tests write the record through set, report, fail and reset calls and
// compare its JSON text, so field names, order and nulls count as well. The slot tests take the
// slot with begin_client_verification and give it back through end() or by destroying the holder.
// Record and slot are tied: an active record refuses the slot even when nobody holds it. The plan
// tests pass in their own clock times, so that age limits are exact.
LauncherState new_state() {
  auto client = api::build_security_api_client("http://127.0.0.1:9");
  // EXPECT is used because a fatal ASSERT returns without a value and cannot stand in a function
  // that returns one.
  EXPECT_TRUE(client);
  return make_launcher_state(std::move(client).value());
}

std::string progress_json(const LauncherState& s) {
  return json::to_json(client_update_progress_snapshot(s).value());
}

TEST(ClientProgress, DefaultsAndFailure) {
  LauncherState s = new_state();
  EXPECT_EQ(
      progress_json(s),
      R"({"isActive":false,"phase":"idle","currentFilePath":null,"totalFiles":0,"repairedFiles":0,)"
      R"("processedFiles":0,"totalDownloadBytes":0,"downloadedBytes":0,"etaSeconds":null,"elapsedSeconds":0,)"
      R"("message":null})");
  ClientUpdateProgressOutput p;
  p.is_active = true;
  p.phase = ClientUpdatePhase::kDownloading;
  p.current_file_path = "a.pak";
  p.total_files = 3;
  p.eta_seconds = 9;
  p.downloaded_bytes = 5;
  ASSERT_TRUE(set_client_update_progress(s, p));
  // Failing turns the activity flag off, drops the current file and sets phase and message. The
  // figures stay as they were: 3 files, 5 bytes, 9 seconds.
  ASSERT_TRUE(fail_client_update(s, "Broken."));
  EXPECT_EQ(
      progress_json(s),
      R"({"isActive":false,"phase":"failed","currentFilePath":null,"totalFiles":3,"repairedFiles":0,)"
      R"("processedFiles":0,"totalDownloadBytes":0,"downloadedBytes":5,"etaSeconds":9,"elapsedSeconds":0,)"
      R"("message":"Broken."})");
  // A reset also clears the figures that the failure kept, so the record equals a default one.
  ASSERT_TRUE(reset_client_update_progress(s));
  EXPECT_EQ(progress_json(s), json::to_json(ClientUpdateProgressOutput{}));
}

// The whole record is compared after each report, so a field changed by mistake shows up as well
// as one that was not set.
TEST(ClientProgress, ReportsChangeOnlyTheirFields) {
  struct Case {
    std::function<Result<Unit>(const LauncherState&)> report;
    std::string expected;  // the record after the report, from the base below
  };
  const std::string head = R"({"isActive":true,"phase":")";
  // The base holds 90 of 100 bytes. Adding 25 would give 115 and is held at 100. Adding UINT64_MAX
  // would wrap round to 89 in plain 64-bit arithmetic, so the limit must also hold when the sum
  // itself overflows.
  const std::vector<Case> cases =
      {
          {report_fetching_channel_state,
           head +
               R"(preparing","currentFilePath":"f","totalFiles":10,"repairedFiles":1,"processedFiles":2,"totalDownloadBytes":100,"downloadedBytes":90,"etaSeconds":7,"elapsedSeconds":3,"message":"Fetching update channel state."})"},
          {report_fetching_manifest,
           head +
               R"(preparing","currentFilePath":"f","totalFiles":10,"repairedFiles":1,"processedFiles":2,"totalDownloadBytes":100,"downloadedBytes":90,"etaSeconds":7,"elapsedSeconds":3,"message":"Fetching update manifest."})"},
          {[](const LauncherState& s) { return report_scan_started(s, 42, "/g"); },
           head +
               R"(verifying","currentFilePath":"/g/.pelmo-updater/client-verification.log","totalFiles":42,"repairedFiles":1,"processedFiles":2,"totalDownloadBytes":100,"downloadedBytes":90,"etaSeconds":7,"elapsedSeconds":3,"message":"Scanning local client files with quillet. Debug log: /g/.pelmo-updater/client-verification.log"})"},
          {[](const LauncherState& s) {
             // The empty first value comes out as a null etaSeconds: a scan report replaces the
             // old estimate of 7 and does not keep it when there is no new one.
             return report_scan_progress(s, {std::nullopt, "/l", "m", 20, 5, 11});
           },
           head +
               R"(verifying","currentFilePath":"/l","totalFiles":20,"repairedFiles":1,"processedFiles":5,"totalDownloadBytes":100,"downloadedBytes":90,"etaSeconds":null,"elapsedSeconds":11,"message":"m"})"},
          {[](const LauncherState& s) { return report_scan_still_running(s, "/l", 61); },
           head +
               R"(verifying","currentFilePath":"/l","totalFiles":10,"repairedFiles":1,"processedFiles":2,"totalDownloadBytes":100,"downloadedBytes":90,"etaSeconds":7,"elapsedSeconds":61,"message":"Still scanning local client files... 61s elapsed."})"},
          {report_scan_cache_reset,
           head +
               R"(verifying","currentFilePath":"f","totalFiles":10,"repairedFiles":1,"processedFiles":2,"totalDownloadBytes":100,"downloadedBytes":90,"etaSeconds":7,"elapsedSeconds":3,"message":"Client verification cache was reset. Retrying local file scan."})"},
          {[](const LauncherState& s) { return report_repair_download_started(s, "x/y.pak"); },
           head +
               R"(downloading","currentFilePath":"x/y.pak","totalFiles":10,"repairedFiles":1,"processedFiles":2,"totalDownloadBytes":100,"downloadedBytes":90,"etaSeconds":7,"elapsedSeconds":3,"message":"Downloading client repair data."})"},
          // Past the total: stops at the total.
          {[](const LauncherState& s) { return report_repair_download_bytes(s, "x", 25); },
           head +
               R"(downloading","currentFilePath":"x","totalFiles":10,"repairedFiles":1,"processedFiles":2,"totalDownloadBytes":100,"downloadedBytes":100,"etaSeconds":7,"elapsedSeconds":3,"message":"Downloading client repair data."})"},
          {[](const LauncherState& s) { return report_repair_download_bytes(s, "x", UINT64_MAX); },
           head +
               R"(downloading","currentFilePath":"x","totalFiles":10,"repairedFiles":1,"processedFiles":2,"totalDownloadBytes":100,"downloadedBytes":100,"etaSeconds":7,"elapsedSeconds":3,"message":"Downloading client repair data."})"},
          {[](const LauncherState& s) { return report_download_retry(s, "x", 2); }, head +
                                                                                        R"(downloading","currentFilePath":"x","totalFiles":10,"repairedFiles":1,"processedFiles":2,"totalDownloadBytes":100,"downloadedBytes":90,"etaSeconds":7,"elapsedSeconds":3,"message":"Retrying 'x' (2/4)."})"},
          {report_applying_repairs,
           head +
               R"(applying","currentFilePath":null,"totalFiles":10,"repairedFiles":1,"processedFiles":2,"totalDownloadBytes":100,"downloadedBytes":90,"etaSeconds":7,"elapsedSeconds":3,"message":"Applying repaired files."})"},
          {[](const LauncherState& s) { return report_applying_repaired_file(s, "z", 4); },
           head +
               R"(applying","currentFilePath":"z","totalFiles":10,"repairedFiles":4,"processedFiles":2,"totalDownloadBytes":100,"downloadedBytes":90,"etaSeconds":7,"elapsedSeconds":3,"message":"Applying repaired files."})"},
          {report_finalizing_repairs,
           head +
               R"(verifying","currentFilePath":null,"totalFiles":10,"repairedFiles":1,"processedFiles":2,"totalDownloadBytes":100,"downloadedBytes":90,"etaSeconds":7,"elapsedSeconds":3,"message":"Finalizing repaired files."})"},
      };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    LauncherState s = new_state();
    // The numbers all differ, so a report that writes into the wrong field cannot go unnoticed.
    ClientUpdateProgressOutput base{
        true, ClientUpdatePhase::kPreparing, "f", 10, 1, 2, 100, 90, 7, 3, "old"};
    ASSERT_TRUE(set_client_update_progress(s, base));
    ASSERT_TRUE(cases[i].report(s));
    EXPECT_EQ(progress_json(s), cases[i].expected) << "case " << i;
  }
  // With no total, nothing is counted.
  LauncherState s = new_state();
  // A new record has a total of 0, so the 10 bytes are cut down to 0 by the same limit.
  ASSERT_TRUE(report_repair_download_bytes(s, "x", 10));
  EXPECT_EQ(client_update_progress_snapshot(s)->downloaded_bytes, 0u);
}

TEST(ClientProgress, BrokenLockFailsEveryOperation) {
  LauncherState s = new_state();
  poison_runtime_state_for_test(s);
  EXPECT_EQ(client_update_progress_snapshot(s).error().code, "LAUNCHER_RUNTIME_UNAVAILABLE");
  EXPECT_FALSE(report_fetching_manifest(s));
  // False means here that the call failed. A slot that is merely taken gives a successful result
  // holding nothing.
  EXPECT_FALSE(begin_client_verification(s, "/g"));
  EXPECT_FALSE(store_prepared_plan(s, "/g", {}));
}

TEST(VerificationSlot, OneHolderAtATime) {
  // With one folder the eight threads compete for the same path; with two, even and odd threads
  // name different paths and must still shut each other out.
  for (int folders : {1, 2}) {
    LauncherState s = new_state();
    std::atomic<int> holders{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        std::string folder = "/games/" + std::to_string(t % folders);
        for (int round = 0; round < 10000; ++round) {
          auto slot = begin_client_verification(s, folder);
          ASSERT_TRUE(slot);
          // An empty slot means another thread holds it. That is an expected answer, so the thread
          // goes on to its next round.
          if (!*slot) continue;
          // fetch_add returns the value before the addition: 0 for a lone holder, anything else
          // when a second one is inside.
          if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
          taken.fetch_add(1);
          // Another folder is refused while this one holds the slot.
          if (folders == 2) {
            auto other = begin_client_verification(s, "/games/other");
            if (other && *other) overlaps.fetch_add(1);
          }
          // The count must drop before the slot is given up. The other way round, the next holder
          // could enter, still see 1 and report an overlap that never happened.
          holders.fetch_sub(1);
          ASSERT_TRUE((*slot)->end());
        }
      });
    }
    // The threads use the counters and the state by reference, so they must finish before these
    // are read or go out of scope.
    for (auto& th : threads) th.join();
    EXPECT_EQ(overlaps.load(), 0) << folders << " folder(s)";
    // A slot that refused everybody would show no overlaps either, so some rounds must have
    // succeeded.
    EXPECT_GT(taken.load(), 0);
    EXPECT_FALSE(is_client_verification_running(s, "/games/0").value());
  }
}

TEST(VerificationSlot, ReportsBusyForEveryFolderAndSurvivesAReset) {
  LauncherState s = new_state();
  auto slot = begin_client_verification(s, "/games/a").value();
  ASSERT_TRUE(slot);
  // The lock is held by a temporary that ends with this statement, which leaves the state free for
  // the calls below.
  EXPECT_EQ(lock_runtime_state(s).value()->client_update_folder, "/games/a");
  // The same path, another case, a closing slash and another folder get the same answer: the slot
  // belongs to the state as a whole, not to a folder.
  for (const char* folder : {"/games/a", "/games/A", "/games/a/", "/games/b"}) {
    EXPECT_TRUE(is_client_verification_running(s, folder).value()) << folder;
    EXPECT_FALSE(begin_client_verification(s, folder).value()) << folder;
  }
  // Resetting the runtime must not free the slot, since its holder still exists and a second
  // verification could start beside it.
  ASSERT_TRUE(reset_launcher_runtime(s));
  EXPECT_TRUE(is_client_verification_running(s, "/games/b").value());
  EXPECT_FALSE(begin_client_verification(s, "/games/b").value());
  slot.reset();  // the holder's scope ends
  EXPECT_FALSE(is_client_verification_running(s, "/games/b").value());
  auto next = begin_client_verification(s, "/games/b").value();
  EXPECT_TRUE(next);

  // An active record alone refuses too, and a failure frees it again.
  next.reset();
  ClientUpdateProgressOutput active;
  active.is_active = true;
  // The slot was given back just before, so the refusals below can come only from the record's
  // is_active flag.
  ASSERT_TRUE(set_client_update_progress(s, active));
  EXPECT_TRUE(is_client_verification_running(s, "/x").value());
  EXPECT_FALSE(begin_client_verification(s, "/x").value());
  ASSERT_TRUE(fail_client_update(s, "m"));
  EXPECT_TRUE(begin_client_verification(s, "/x").value());
}

TEST(VerificationSlot, OnlyItsTakerFreesIt) {
  LauncherState s = new_state();
  auto first = begin_client_verification(s, "/g").value();
  ASSERT_TRUE(first);
  // end() frees the slot while the holder object lives on, which makes the late second call below
  // possible.
  ASSERT_TRUE(first->end());
  auto second = begin_client_verification(s, "/g").value();
  ASSERT_TRUE(second);
  // A second end of the first holder does not free the second's slot.
  ASSERT_TRUE(first->end());
  EXPECT_TRUE(is_client_verification_running(s, "/g").value());
  // Both holders name the same folder, so comparing folder names could not tell them apart. A late
  // end must leave the recorded folder alone too.
  EXPECT_EQ(lock_runtime_state(s).value()->client_update_folder, "/g");
}

TEST(PreparedPlanInMemory, AgeFolderAndClearing) {
  LauncherState s = new_state();
  ClientUpdatePlanOutput plan;
  // A value other than the default makes sure that the comparison below finds this plan and not an
  // empty one.
  plan.summary.expected_files = 7;
  SteadyTime t0{std::chrono::seconds(1000)};
  ASSERT_TRUE(store_prepared_plan(s, "/g", plan, t0));
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  // An empty maximum means no age limit. The current time is passed in, so the test neither waits
  // nor depends on the real clock.
  auto at = [&](const std::string& folder, std::optional<nanoseconds> max, SteadyTime now) {
    return take_recent_prepared_plan(s, folder, max, now).value();
  };
  ASSERT_TRUE(at("/g", seconds(300), t0 + seconds(300)));
  // The same plan comes back on a second call: taking it hands out the plan without removing it.
  EXPECT_EQ(*at("/g", seconds(300), t0 + seconds(300)), plan);
  // The limit is inclusive: an age of exactly 300 seconds passes, and one nanosecond more is
  // refused.
  EXPECT_FALSE(at("/g", seconds(300), t0 + seconds(300) + nanoseconds(1)));
  // The plan is still found after the refusal above, so a lookup that finds it too old does not
  // discard it.
  EXPECT_TRUE(at("/g", std::nullopt, t0 + seconds(86400 * 365)));
  // The folder must match character for character; another case or a closing slash makes it a
  // different folder.
  EXPECT_FALSE(at("/G", std::nullopt, t0));
  EXPECT_FALSE(at("/g/", std::nullopt, t0));
  // Looking for another folder keeps the stored plan.
  EXPECT_TRUE(at("/g", std::nullopt, t0));
  ASSERT_TRUE(clear_prepared_plan(s));
  // Same folder, no age limit and age zero: the clearing is the one thing that can make this
  // lookup come back empty.
  EXPECT_FALSE(at("/g", std::nullopt, t0));
}

}  // namespace
}  // namespace pelmo::updater
