// prepare_client_update through the headless launcher, against the
// development service publishing a small release and the real quillet.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "dev_service.h"
#include "support/headless.h"
#include "support/temp_dir.h"

namespace pelmo {
namespace {

using test::Headless;
using test::read_file;
using test::TempDir;

namespace fs = std::filesystem;

// Every test starts from a published release of four files and a game folder equal to it, so a
// first check has nothing to repair. The log and the stored plan lie inside the game folder and
// outlive a launcher, which lets a test start several launchers in turn and judge them by what
// they left there.
class PrepareCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(service.start(), 0);
    write("release/a.bin", "first file");
    write("release/Data/b.bin", "second file");
    write("release/Data/Deep/c.bin", "third file");
    write("release/system.cfg", "defaults");
    ASSERT_TRUE(service.publish_release_from_folder(dir.file("release")));
    // The game folder is a copy, not the release folder itself: a test can later rewrite and
    // publish a release file while the game keeps the old one, and so gets exactly one repair.
    fs::copy(dir.file("release"), game(), fs::copy_options::recursive);
  }

  // The stream is a temporary, closed at the end of its statement, so the content is on disk
  // before a publish reads it.
  void write(const std::string& relative, const std::string& content) {
    fs::create_directories(fs::path(dir.file(relative)).parent_path());
    std::ofstream(dir.file(relative), std::ios::trunc) << content;
  }
  std::string game() const { return dir.file("game"); }
  std::string workspace() const { return game() + "/.pelmo-updater"; }
  std::string log() const { return read_file(workspace() + "/client-verification.log"); }
  // The log is read afresh on each call and is added to by every launcher of the test, so the
  // result is a total since SetUp, not the count of the latest launcher or command.
  std::size_t count(const std::string& text) const {
    std::string l = log();
    std::size_t n = 0;
    for (std::size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
    return n;
  }

  Headless launcher(std::vector<std::string> extra = {}) {
    std::vector<std::string> env = {"LAUNCHER_SECURITY_API_BASE_URL=" + service.base_url(),
                                    "LOCALAPPDATA=" + dir.file("local"),
                                    "LAUNCHER_QUILLET_PATH=" + std::string(PELMO_QUILLET_PATH)};
    env.insert(env.end(), extra.begin(), extra.end());
    return Headless(env);
  }
  // The whole answer is returned unchecked, since some tests expect an error in it.
  nlohmann::json prepare(Headless& h, const std::string& folder) {
    return h.call("prepare_client_update", {{"payload", {{"gameWorkingDirectory", folder}}}},
                  std::chrono::seconds(60));
  }

  TempDir dir;
  dev::DevSecurityService service;
};

// Texts of the service reach the log: a line break in them stays inside the
// one line of its entry.
TEST_F(PrepareCommand, ALineBreakFromTheServiceForgesNoLogLine) {
  // The real manifest is fetched and one field replaced, so everything else in it stays acceptable
  // to the launcher.
  httplib::Client client("127.0.0.1", service.port());
  auto published = client.Get("/updates/manifest");
  ASSERT_TRUE(published && published->status == 200);
  nlohmann::json manifest = nlohmann::json::parse(published->body);
  // The value holds a CRLF, a lone CR and a lone LF, and after the CRLF a text shaped like the
  // start of a log entry.
  manifest["releaseVersion"] = "1.0.9\r\n[2099-01-01T00:00:00+00:00] forged\rline\nend";
  service.script_always("GET", "/updates/manifest",
                        dev::reply(200, manifest.dump(), {{"Content-Type", "application/json"}}));
  Headless h = launcher();
  prepare(h, game());
  std::string text = log();
  ASSERT_FALSE(text.empty());
  ASSERT_TRUE(text.ends_with("\r\n"));
  // This walks the entries by their CRLF ends. The check above that the log ends with one makes
  // sure no unfinished tail is skipped.
  for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    std::string line = text.substr(start, end - start);
    // The split has already used up every CRLF, so what this can still find is a lone CR or LF
    // within an entry.
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    EXPECT_FALSE(line.starts_with("[2099")) << line;
  }
  // Each CR and each LF turns into one space: the CRLF after 1.0.9 leaves two spaces, and the
  // single breaks in the forged text leave one each.
  EXPECT_EQ(count("] Security API GET /updates/manifest succeeded: release='1.0.9  "
                  "[2099-01-01T00:00:00+00:00] "
                  "forged line end' channel='live' files=4\r\n"),
            1u)
      << text;
}

TEST_F(PrepareCommand, ScansThenReusesThenPlansTheReleaseDelta) {
  {
    Headless h = launcher();
    auto first = prepare(h, game());
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    EXPECT_EQ(first["ok"]["summary"]["expectedFiles"], 4);
    EXPECT_EQ(first["ok"]["repairActions"].size(), 0u);
    EXPECT_EQ(first["ok"]["manifest"]["releaseVersion"], "1.0.1");
    // The steps in order.
    std::string l = log();
    std::size_t at = 0;
    for (const char* line :
         {"prepare_client_update started for '", "Security API GET /updates/state started.",
          "Security API GET /updates/state succeeded.",
          "Security API GET /updates/manifest started.",
          "Security API GET /updates/manifest succeeded: release='1.0.1' channel='live' files=4",
          "Fetched manifest release='1.0.1' channel='live' files=4 base_url='",
          "Starting quillet exe='", "quillet exited after ", "Hasher summary expected_files=4",
          "Prepared verification plan repairs=0 bytes_to_download=0 can_launch=true"}) {
      // The search resumes where the previous line was found, so the list checks order while other
      // entries may lie in between. A line that is present but too early fails as well.
      std::size_t found = l.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << l;
      at = found;
    }
    auto progress = h.call("get_client_update_progress");
    EXPECT_EQ(progress["ok"]["phase"], "completed");
    EXPECT_EQ(progress["ok"]["isActive"], false);
    EXPECT_EQ(progress["ok"]["totalFiles"], 4);
    EXPECT_EQ(progress["ok"]["message"], "Client verification completed. Repairs needed: 0.");
    ASSERT_TRUE(fs::exists(workspace() + "/prepared-plan.json"));

    // The stored plan's bytes are kept to show below that a reused plan is not written again.
    std::string stored = read_file(workspace() + "/prepared-plan.json");
    auto second = prepare(h, game());
    ASSERT_TRUE(second.contains("ok")) << second.dump();
    // Still one start, the first prepare's: the second was answered without running the hasher.
    EXPECT_EQ(count("Starting quillet"), 1u);
    EXPECT_EQ(count("Reused cached client verification plan for release='1.0.1' repairs=0 "
                    "critical_mismatches=0"),
              1u);
    EXPECT_EQ(read_file(workspace() + "/prepared-plan.json"), stored);
    EXPECT_EQ(h.call("get_client_update_progress")["ok"]["message"],
              "Client verification completed using cached scan results. Repairs needed: 0.");
  }
  {
    // A new launcher has no plan in memory: the stored one is reused.
    Headless h = launcher();
    ASSERT_TRUE(prepare(h, game()).contains("ok"));
    // The totals span both launchers: the single hasher run belongs to the first, and each of them
    // reused the plan once.
    EXPECT_EQ(count("Starting quillet"), 1u);
    EXPECT_EQ(count("Reused cached client verification plan"), 2u);

    // A new release changes one file: only it is looked at.
    write("release/Data/b.bin", "second file, new content");
    // Publishing again makes release 1.0.2 while the game keeps its old file: 11 bytes against the
    // 24 now expected, hence a size mismatch.
    ASSERT_TRUE(service.publish_release_from_folder(dir.file("release")));
    auto delta = prepare(h, game());
    ASSERT_TRUE(delta.contains("ok")) << delta.dump();
    ASSERT_EQ(delta["ok"]["repairActions"].size(), 1u);
    EXPECT_EQ(delta["ok"]["repairActions"][0]["path"], "Data/b.bin");
    EXPECT_EQ(delta["ok"]["repairActions"][0]["reason"], "size_mismatch");
    // The delta did not need the hasher either.
    EXPECT_EQ(count("Starting quillet"), 1u);
    EXPECT_EQ(
        count("Prepared delta verification plan from release='1.0.1' to release='1.0.2' repairs=1"),
        1u)
        << log();
    EXPECT_EQ(h.call("get_client_update_progress")["ok"]["message"],
              "Client verification completed using release delta. Repairs needed: 1.");
  }
}

TEST_F(PrepareCommand, ASecondPrepareWaitsThenReuses) {
  // The hasher takes a while, so the second prepare surely finds the first
  // one running.
  nlohmann::json script = {
      {"runs", {{{"snapshots", 4}, {"interval_ms", 400}, {"exec", PELMO_QUILLET_PATH}}}}};
  // The launcher helper has already put a LAUNCHER_QUILLET_PATH in the list; this test counts on
  // the later entry, the fake hasher, taking effect.
  Headless h = launcher({"LAUNCHER_QUILLET_PATH=" + std::string(PELMO_FAKE_HASHER_PATH),
                         "FAKE_HASHER_SCRIPT=" + script.dump()});
  nlohmann::json args = {{"payload", {{"gameWorkingDirectory", game()}}}};
  // Both commands go out in one write. Using call would wait for the first answer, and the two
  // prepares would never overlap.
  h.send(nlohmann::json{{"id", 1}, {"cmd", "prepare_client_update"}, {"args", args}}.dump() + "\n" +
         nlohmann::json{{"id", 2}, {"cmd", "prepare_client_update"}, {"args", args}}.dump() + "\n");
  // Closing the input does not cut off work in progress: both commands are still answered before
  // the launcher ends.
  h.close_input();
  auto outcome = h.finish(std::chrono::seconds(60));
  ASSERT_EQ(outcome.lines.size(), 2u) << outcome.err;
  for (const auto& line : outcome.lines) EXPECT_TRUE(line.contains("ok")) << line.dump();
  // Both prepares log their start, also the one that then has to wait, so the count is two
  // although the hasher runs once.
  EXPECT_EQ(count("prepare_client_update started for '"), 2u);
  EXPECT_EQ(
      count("prepare_client_update is waiting for an existing client verification to finish."), 1u)
      << log();
  EXPECT_EQ(count("Starting quillet"), 1u);
  EXPECT_EQ(count("Reused cached client verification plan"), 1u);
  // The counts above prove that both texts are present, so neither position is npos here.
  EXPECT_LT(log().find("is waiting for"), log().find("Reused cached"));
}

TEST_F(PrepareCommand, FailuresBeforeAndAfterTheSlot) {
  Headless h = launcher();
  // A folder of nothing but spaces counts as none chosen. It is refused before any progress is
  // recorded, which is why the phase below is still idle rather than failed.
  auto blank = prepare(h, "   ");
  EXPECT_EQ(blank["error"]["code"], "UPDATE_PLAN_PREPARATION_FAILED");
  EXPECT_EQ(blank["error"]["message"],
            "Please choose the game folder before checking for updates.");
  EXPECT_EQ(h.call("get_client_update_progress")["ok"]["phase"], "idle");

  // Only one answer is scripted. The failing prepare uses it up, and the last prepare of the test
  // gets the service's normal one; a silent retry of the 503 would therefore have succeeded and
  // broken the next check.
  service.script(
      "GET", "/updates/state",
      {dev::reply(503, R"({"error":{"code":"UPDATES_CLOSED","message":"Come back later."}})")});
  auto failed = prepare(h, game());
  EXPECT_EQ(failed["error"]["code"], "UPDATES_CLOSED") << failed.dump();
  std::string l = log();
  std::size_t request =
      l.find("Security API GET /updates/state failed: [UPDATES_CLOSED] Come back later.\r\n");
  ASSERT_NE(request, std::string::npos) << l;
  // Searching from the request's own failure shows the order: first the request is logged as
  // failed, then the command with the same code and text.
  EXPECT_NE(l.find("prepare_client_update failed: [UPDATES_CLOSED] Come back later.\r\n", request),
            std::string::npos);
  // The progress carries the service's message without the code, and is no longer active, so a
  // page that polls it can stop.
  auto progress = h.call("get_client_update_progress")["ok"];
  EXPECT_EQ(progress["phase"], "failed");
  EXPECT_EQ(progress["isActive"], false);
  EXPECT_EQ(progress["message"], "Come back later.");
  // The slot is free again.
  EXPECT_TRUE(prepare(h, game()).contains("ok"));
}

// After a restart the stored plan's manifest is asked about by the tag kept
// beside it: an unchanged release is not sent again, and the answer is a
// full fetch's. A tag file that names another plan, or is damaged, gets a
// full fetch and the same answer.
TEST_F(PrepareCommand, AfterARestartAnUnchangedReleaseIsAskedAboutByItsTag) {
  const std::string tag_file = workspace() + "/prepared-plan-manifest-tag.json";
  nlohmann::json scanned;
  {
    Headless h = launcher();
    scanned = prepare(h, game());
    ASSERT_TRUE(scanned.contains("ok")) << scanned.dump();
  }
  // The file's content as the launcher wrote it is kept, both to derive the altered cases and to
  // put it back before the new release.
  const std::string written = read_file(tag_file);
  // The tag as the file keeps it, a JSON text with the tag's quotes escaped.
  auto kept = [](const std::string& tag) { return nlohmann::json(tag).dump(); };
  const std::string first_tag = service.update_manifest_tag().value();
  ASSERT_NE(written.find(kept(first_tag)), std::string::npos) << written;
  // Only the release in the signature changes, from 1.0.1 to 1.0.0; the tag beside it remains the
  // right one. The launcher must thus turn the file down for its signature, not for a bad tag.
  const std::string another =
      std::regex_replace(written, std::regex(R"re("manifestSignature": "live:1\.0\.1:)re"),
                         R"("manifestSignature": "live:1.0.0:)");
  // If the file's format changed, the pattern would match nothing and this case would quietly
  // repeat the first one.
  ASSERT_NE(another, written);
  struct Case {
    const char* name;
    std::optional<std::string> tag_file;  // none: removed
    std::string asked;                    // If-None-Match of the manifest request
  };
  // An empty last field expects a request that carries no tag.
  const std::vector<Case> cases = {
      {"as written", written, first_tag},
      {"another plan's", another, ""},
      {"damaged", "{\"manifestTag\":", ""},
      {"removed", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case sets the file anew, so it does not depend on what the launcher of the case before
    // left there.
    if (c.tag_file) {
      std::ofstream(tag_file, std::ios::trunc) << *c.tag_file;
    } else {
      fs::remove(tag_file);
    }
    // Forgetting the earlier requests makes the count of one below belong to this case alone.
    service.clear_requests();
    Headless h = launcher();
    auto answer = prepare(h, game());
    // The whole answer is compared, so a plan rebuilt from the stored files may not differ from
    // the scanned one in any field.
    EXPECT_EQ(answer, scanned);
    auto manifest_requests = service.requests_to("GET", "/updates/manifest");
    ASSERT_EQ(manifest_requests.size(), 1u);
    EXPECT_EQ(manifest_requests[0].header("If-None-Match"), c.asked);
  }
  // The one hasher run is that of the first launcher. All four cases reused its plan, even those
  // without a usable tag: losing the tag costs a manifest download, not a new scan.
  EXPECT_EQ(count("Starting quillet"), 1u);
  EXPECT_EQ(count("Reused cached client verification plan for release='1.0.1'"), cases.size());

  // A release published while the launcher was away is fetched in full
  // (asked about by the old tag); its delta plan takes the new tag.
  std::ofstream(tag_file, std::ios::trunc) << written;
  write("release/Data/b.bin", "second file, new content");
  ASSERT_TRUE(service.publish_release_from_folder(dir.file("release")));
  service.clear_requests();
  {
    Headless h = launcher();
    auto delta = prepare(h, game());
    ASSERT_TRUE(delta.contains("ok")) << delta.dump();
    EXPECT_EQ(delta["ok"]["manifest"]["releaseVersion"], "1.0.2");
    ASSERT_EQ(delta["ok"]["repairActions"].size(), 1u);
    EXPECT_EQ(delta["ok"]["repairActions"][0]["path"], "Data/b.bin");
  }
  auto manifest_requests = service.requests_to("GET", "/updates/manifest");
  // One request is enough: the old tag no longer matches, so the same request that asks about it
  // brings the new manifest.
  ASSERT_EQ(manifest_requests.size(), 1u);
  EXPECT_EQ(manifest_requests[0].header("If-None-Match"), first_tag);
  const std::string second_tag = service.update_manifest_tag().value();
  // Were the two tags equal, finding the second in the file would not show that the file had been
  // rewritten.
  EXPECT_NE(second_tag, first_tag);
  EXPECT_NE(read_file(tag_file).find(kept(second_tag)), std::string::npos) << read_file(tag_file);
}

}  // namespace
}  // namespace pelmo
