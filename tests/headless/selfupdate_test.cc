// The launcher's self-update through the headless launcher, a real process,
// against the development service's installer on loopback, polling
// get_launcher_update_progress as the page does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "api/file_download.h"
#include "dev_service.h"
#include "support/children.h"
#include "support/headless.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace pelmo {
namespace {

using Json = nlohmann::json;
using InstallerMode = dev::DevSecurityService::InstallerMode;
using Clock = std::chrono::steady_clock;
using test::TempDir;

constexpr const char* kDownloadFailed = "The launcher update download failed: ";

// A path that cannot be read by stat counts as not executable, so the failure test accepts an
// installer that is gone as well as one left on disk with none of its three execute bits set.
bool executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0111) != 0;
}

// The type is checked first because get<std::string> throws on a null or other non-string value.
// With position 0, rfind can match only at the very start of the text.
bool starts_with(const Json& text, const std::string& prefix) {
  return text.is_string() && text.get<std::string>().rfind(prefix, 0) == 0;
}

// Keeping the send time next to each record lets a test work out the earliest moment at which the
// launcher can have moved on to the next phase.
struct Polled {
  nlohmann::json record;
  std::chrono::steady_clock::time_point asked;  // when the poll was sent
};

class SelfUpdateTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no launcher is started without a
  // service to talk to. Each test has its own fixture object and so its own service.
  void SetUp() override { ASSERT_GT(service_.start(), 0); }

  // The launcher's data folder is placed inside the test's temporary folder, which is why
  // installer() can predict the path of the staged file from the same TempDir.
  std::vector<std::string> env(const TempDir& dir) const {
    return {"LOCALAPPDATA=" + dir.path(), "LAUNCHER_SECURITY_API_BASE_URL=" + service_.base_url()};
  }
  static std::string installer(const TempDir& dir) {
    return dir.file("com.pelmoruvo.launcher/launcher-self-update/pelmo-ruvo-launcher-update.exe");
  }
  static Json progress(test::Headless& h) { return h.call("get_launcher_update_progress")["ok"]; }

  // Polls until the record says restarting or failed (or the polls run
  // out); every record seen, in order.
  static std::vector<Polled> poll_until_settled(test::Headless& h) {
    std::vector<Polled> seen;
    // The sleeps alone make 3000 x 10 ms = 30 s, to which the time of the calls is added. Running
    // out is not reported here, so callers must check the phase of the last record themselves.
    for (int polls = 0; polls < 3000; ++polls) {
      // Taken before the call, so the launcher cannot have made up its answer any earlier than
      // this.
      auto asked = Clock::now();
      seen.push_back({progress(h), asked});
      // This reference points into the vector and the next push_back may move the elements, so it
      // is taken afresh on each pass.
      const Json& phase = seen.back().record["phase"];
      if (phase == "restarting" || phase == "failed" || seen.back().record.is_null()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return seen;
  }

  dev::DevSecurityService service_;
};

// The phases in the order of the record table, the counters never going
// back; whether a download part-way through was seen.
bool check_order(const std::vector<Polled>& seen, std::uint64_t total_while_downloading) {
  // The index in this list is the rank of a phase. "failed" is left out on purpose of the check:
  // only runs that succeed may be passed in.
  const std::vector<std::string> order = {"idle", "downloading", "installing", "restarting"};
  std::size_t at = 0;
  std::uint64_t downloaded = 0;
  bool saw_part = false;
  for (const auto& p : seen) {
    const Json& r = p.record;
    // A phase that is not in the list gets position 4, the size of the list, and fails the next
    // check.
    auto pos = static_cast<std::size_t>(
        std::find(order.begin(), order.end(), r["phase"].get<std::string>()) - order.begin());
    EXPECT_LT(pos, order.size()) << r.dump();
    // Equal positions are fine because many polls fall in one phase, and gaps are fine because a
    // short phase can pass between two polls: 0 to 2 is accepted, 2 to 1 is not.
    EXPECT_GE(pos, at) << r.dump();
    at = std::max(at, pos);
    EXPECT_GE(r["downloadedBytes"].get<std::uint64_t>(), downloaded) << r.dump();
    downloaded = r["downloadedBytes"];
    if (r["phase"] == "idle") {
      EXPECT_EQ(
          r,
          Json::parse(
              R"({"isActive":false,"phase":"idle","totalDownloadBytes":0,"downloadedBytes":0,"message":null})"));
    }
    if (r["phase"] == "downloading") {
      EXPECT_EQ(r["isActive"], true);
      // The caller gives the real size when the server announces a length, and 0 when it does not.
      EXPECT_EQ(r["totalDownloadBytes"], total_while_downloading) << r.dump();
      EXPECT_EQ(r["message"], "Downloading launcher update installer.");
      // Uses the counter just stored from this same record. A downloading record that still shows
      // 0 bytes does not count as part-way.
      saw_part |= downloaded > 0;
    }
    if (r["phase"] == "installing") {
      EXPECT_EQ(r["message"], "Download complete. Starting the launcher installer.");
    }
  }
  return saw_part;
}

TEST_F(SelfUpdateTest, AGoodInstallerStartsDetachedAndTheLauncherExits) {
  TempDir dir;
  std::string record = dir.file("installer-record");
  service_.set_launcher_installer(InstallerMode::kSigned, record, 10);
  test::Headless h(env(dir));
  // Stands in as the lower bound for the exit check in case the very first poll already says
  // restarting.
  auto sent = Clock::now();
  // start_call hands back an id without waiting for the answer, which leaves the test free to poll
  // during the download. The blanks around the link must be trimmed by the launcher for this call
  // to succeed.
  int install = h.start_call("install_launcher_update",
                             {{"url", "  " + service_.launcher_installer_url() + " "}});
  std::vector<Polled> seen = poll_until_settled(h);
  Json answer = h.answer(install);
  // Success is an "ok" that is present and null. The default "absent" makes an answer without the
  // key, such as an error, fail instead of passing as null.
  EXPECT_EQ(answer.value("ok", Json("absent")), nullptr) << answer.dump();

  const Json& last = seen.back().record;
  ASSERT_EQ(last["phase"], "restarting") << last.dump();
  EXPECT_EQ(last["message"],
            "Installer started. The launcher will close and reopen automatically.");
  EXPECT_EQ(last["isActive"], true);
  std::uint64_t total = last["totalDownloadBytes"];
  EXPECT_EQ(total, std::filesystem::file_size(installer(dir)));
  EXPECT_EQ(last["downloadedBytes"], total);
  EXPECT_TRUE(check_order(seen, total)) << "no record of a download under way";

  // The exit is scheduled after the record says restarting, so no sooner
  // than the last poll that did not see it was sent.
  Clock::time_point before_restarting = sent;
  for (const auto& p : seen) {
    // With polls sent at 0, 10 and 20 ms and only the third saying restarting, this ends at 10 ms,
    // and the exit may then not be seen before 1210 ms.
    if (p.record["phase"] != "restarting") before_restarting = p.asked;
  }
  auto code = h.wait_for_exit();
  // Read after the exit was noticed, so a slow test machine can only lengthen the measured time
  // and never make the check below fail wrongly.
  auto exited = Clock::now();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_GE(exited - before_restarting, std::chrono::milliseconds(1200));
  // The installer keeps the launcher's error output open until it has
  // recorded, after the launcher has gone.
  h.finish(std::chrono::seconds(60));
  ASSERT_TRUE(
      test::eventually([&] { return std::ifstream(record).good(); }, std::chrono::seconds(30)));
  std::string text = test::read_file(record);
  // The count leaves out the program name: three arguments, in exactly this order.
  EXPECT_NE(text.find("argc=3\narg=/S\narg=/UPDATE\narg=/R\n"), std::string::npos) << text;
  EXPECT_NE(text.find("stdin=/dev/null"), std::string::npos) << text;
  EXPECT_NE(text.find("launcher=ended"), std::string::npos) << text;
  // Gives the value of the first "key=" in the record, or an empty string if there is none. For
  // "pid=42\n" at position 0 the value starts at 4 and its length is 6 - 0 - 3 - 1 = 2, giving
  // "42".
  auto line = [&](const std::string& key) {
    auto p = text.find(key + "=");
    if (p == std::string::npos) return std::string();
    return text.substr(p + key.size() + 1, text.find('\n', p) - p - key.size() - 1);
  };
  // Checked on its own because two missing values would both be empty and pass the comparison
  // below.
  EXPECT_FALSE(line("pid").empty()) << text;
  // A process that leads its own session has a session id equal to its process id.
  EXPECT_EQ(line("sid"), line("pid")) << "not in a session of its own\n" << text;
  // No working folder of its own: the launcher's, which is this test's.
  EXPECT_EQ(line("cwd"), std::filesystem::current_path().string()) << text;
  EXPECT_TRUE(executable(installer(dir)));
  // The download goes by way of a ".part" name next to the installer, and nothing must be left
  // under it once the installer has its final name.
  EXPECT_FALSE(std::filesystem::exists(installer(dir) + ".part"));
}

TEST_F(SelfUpdateTest, WithoutContentLengthTheTotalStaysZeroUntilTheEnd) {
  TempDir dir;
  service_.set_launcher_installer(InstallerMode::kNoContentLength);
  test::Headless h(env(dir));
  int install =
      h.start_call("install_launcher_update", {{"url", service_.launcher_installer_url()}});
  std::vector<Polled> seen = poll_until_settled(h);
  EXPECT_EQ(h.answer(install).value("ok", Json("absent")), nullptr);
  const Json& last = seen.back().record;
  ASSERT_EQ(last["phase"], "restarting") << last.dump();
  std::uint64_t written = std::filesystem::file_size(installer(dir));
  // The total is filled in from what was really written once the download is over, though it had
  // to read 0 before.
  EXPECT_EQ(last["totalDownloadBytes"], written);
  EXPECT_EQ(last["downloadedBytes"], written);
  EXPECT_TRUE(check_order(seen, 0)) << "no record of a download under way";
  auto code = h.wait_for_exit();
  // Comparing with an optional also fails when no exit code came at all.
  EXPECT_EQ(code, std::optional<int>(0));
  h.finish(std::chrono::seconds(60));
}

TEST_F(SelfUpdateTest, FailuresLeaveTheRecordTheTableNamesAndStartNothing) {
  // kReset expects the record back at its idle values; kFailed expects it to stay on "failed" with
  // the same message as the answer.
  enum class After { kReset, kFailed };
  // kShort: less than the total (what was read before the reset).
  enum class Counters { kNone, kNothingOfTotal, kShort, kWhole };
  struct Case {
    std::string name;
    InstallerMode mode;
    int redirects;
    std::string url;    // empty: the installer's link
    std::string error;  // empty: a download failure
    After after;
    Counters counters;
    // When not empty, this replaces env(dir) altogether rather than adding to it, so LOCALAPPDATA
    // no longer points at the temporary folder.
    std::vector<std::string> extra_env;
  };
  std::string refused = "http://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/x";
  // Failures with no final response from the server, or with no folder to stage in, expect a reset
  // record. Once a response has come, even a 404, the record stays failed and keeps its total.
  const std::vector<Case> cases = {
      {"404",
       InstallerMode::kNotFound,
       0,
       "",
       R"({"message":"The launcher update server returned 404 Not Found."})",
       After::kFailed,
       Counters::kNothingOfTotal,
       {}},
      {"refused", InstallerMode::kSigned, 0, refused, "", After::kReset, Counters::kNone, {}},
      {"11 redirects", InstallerMode::kSigned, 11, "", "", After::kReset, Counters::kNone, {}},
      {"reset mid-body",
       InstallerMode::kResetMidBody,
       0,
       "",
       "",
       After::kFailed,
       Counters::kShort,
       {}},
      {"unsigned",
       InstallerMode::kUnsigned,
       0,
       "",
       R"({"message":"The downloaded update installer is not signed, so the launcher did not start it."})",
       After::kFailed,
       Counters::kWhole,
       {}},
      {"other signer",
       InstallerMode::kOtherSigner,
       0,
       "",
       R"({"message":"The downloaded update installer is not signed by the launcher's publisher, so the launcher did not start it."})",
       After::kFailed,
       Counters::kWhole,
       {}},
      {"changed byte",
       InstallerMode::kChangedByte,
       0,
       "",
       R"({"message":"The downloaded update installer does not match its signature, so the launcher did not start it."})",
       After::kFailed,
       Counters::kWhole,
       {}},
      {"no data folder",
       InstallerMode::kSigned,
       0,
       "",
       R"({"message":"LOCALAPPDATA is not available, so the launcher cannot stage its update."})",
       After::kReset,
       Counters::kNone,
       {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}},
  };
  const Json reset = Json::parse(
      R"({"isActive":false,"phase":"idle","totalDownloadBytes":0,"downloadedBytes":0,"message":null})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Folder and launcher are new for each case, so neither a staged file nor a progress record
    // carries over. The service is shared, hence its mode is set again on every pass.
    TempDir dir;
    std::string record = dir.file("installer-record");
    service_.set_launcher_installer(c.mode, record, c.redirects);
    std::vector<std::string> e = c.extra_env.empty() ? env(dir) : c.extra_env;
    // The service address was part of env(dir), so it has to be put back when that list is
    // replaced.
    if (!c.extra_env.empty()) e.push_back("LAUNCHER_SECURITY_API_BASE_URL=" + service_.base_url());
    test::Headless h(e);
    // call waits for the answer, so the record read afterwards is that of a finished attempt.
    Json answer = h.call("install_launcher_update",
                         {{"url", c.url.empty() ? service_.launcher_installer_url() : c.url}});
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    if (!c.error.empty()) {
      // dump writes keys sorted and without spaces, so comparing the text also shows that the
      // error has no further field, such as a code.
      EXPECT_EQ(answer["error"].dump(), c.error);
    } else {
      EXPECT_TRUE(starts_with(answer["error"]["message"], kDownloadFailed)) << answer.dump();
      EXPECT_FALSE(answer["error"].contains("code")) << answer.dump();
    }
    Json after = progress(h);
    if (c.after == After::kReset) {
      EXPECT_EQ(after, reset);
    } else {
      EXPECT_EQ(after["phase"], "failed");
      EXPECT_EQ(after["isActive"], false);
      EXPECT_EQ(after["message"], answer["error"]["message"]);
      EXPECT_FALSE(executable(installer(dir)));
      std::uint64_t total = after["totalDownloadBytes"], downloaded = after["downloadedBytes"];
      // Holds for the 404 case too: a total is known there although no byte is counted as
      // downloaded.
      EXPECT_GT(total, 0u);
      if (c.counters == Counters::kNothingOfTotal) {
        EXPECT_EQ(downloaded, 0u);
      } else if (c.counters == Counters::kShort) {
        EXPECT_LT(downloaded, total) << after.dump();
      } else if (c.counters == Counters::kWhole) {
        EXPECT_EQ(downloaded, total);
      }
    }
    h.close_input();
    auto o = h.finish();
    EXPECT_EQ(o.code, 0) << o.err;
    // A started installer would have held the error output open until it
    // had recorded.
    EXPECT_FALSE(std::ifstream(record).good()) << "the installer ran";
  }
}

TEST_F(SelfUpdateTest, ABadLinkLeavesTheLastRecordAsItWas) {
  TempDir dir;
  service_.set_launcher_installer(InstallerMode::kNotFound);
  test::Headless h(env(dir));
  // Puts a failed record in place first. Against an idle record, a link that wrongly reset the
  // record would go unnoticed.
  h.call("install_launcher_update", {{"url", service_.launcher_installer_url()}});
  Json failed = progress(h);
  ASSERT_EQ(failed["phase"], "failed") << failed.dump();
  const std::string invalid =
      R"({"code":"EXTERNAL_URL_INVALID","message":"Only absolute http or https links can be opened in your default browser."})";
  struct Case {
    std::string url;
    std::string error;
  };
  // A link of blanks only counts as missing, like an empty one. The others are refused for an
  // upper-case scheme, a scheme other than http or https, and a single slash after the colon.
  for (const Case& c :
       std::vector<Case>{{" \t", R"({"message":"The launcher update link is missing."})"},
                         {"", R"({"message":"The launcher update link is missing."})"},
                         {"HTTP://127.0.0.1/x", invalid},
                         {"ftp://127.0.0.1/x", invalid},
                         {"http:/", invalid}}) {
    Json answer = h.call("install_launcher_update", {{"url", c.url}});
    EXPECT_EQ(answer["error"].dump(), c.error) << c.url;
    // The whole record is compared, so the message of the earlier failure must survive as well as
    // the phase and the counters.
    EXPECT_EQ(progress(h), failed) << c.url;
  }
  h.close_input();
  EXPECT_EQ(h.finish().code, 0);
}

TEST_F(SelfUpdateTest, ASecondCallIsRefusedAndAStallEndsByTheLowSpeedLimit) {
  TempDir dir;
  service_.set_launcher_installer(InstallerMode::kStall);
  std::vector<std::string> e = env(dir);
  // Lowers the time limit for a stalled transfer, so that the first call ends by itself while the
  // test waits for it.
  e.push_back(std::string(api::kLowSpeedTimeSeam) + "=1");
  test::Headless h(e);
  int first_call =
      h.start_call("install_launcher_update", {{"url", service_.launcher_installer_url()}});
  // Bytes must have arrived before the second call is made, otherwise the first download might not
  // yet be under way.
  ASSERT_TRUE(
      test::eventually([&] { return progress(h)["downloadedBytes"].get<std::uint64_t>() > 0; },
                       std::chrono::seconds(20)));
  Json before = progress(h);
  Json second = h.call("install_launcher_update", {{"url", service_.launcher_installer_url()}});
  EXPECT_EQ(second["error"].dump(), R"({"message":"A launcher update is already in progress."})");
  // Collected only after the refusal, which shows that the second call did not disturb the first:
  // that one still ends with its own download error.
  Json first = h.answer(first_call);
  EXPECT_TRUE(starts_with(first["error"]["message"], kDownloadFailed)) << first.dump();
  Json after = progress(h);
  EXPECT_EQ(after["phase"], "failed");
  // A failed download keeps the counters where they stopped instead of clearing them.
  EXPECT_EQ(after["totalDownloadBytes"], before["totalDownloadBytes"]);
  EXPECT_EQ(after["downloadedBytes"], before["downloadedBytes"]);
  EXPECT_EQ(after["message"], first["error"]["message"]);
  EXPECT_FALSE(std::filesystem::exists(installer(dir) + ".part"));
  h.close_input();
  h.finish();
}

// A reset of the runtime record while the first download runs must not let a
// second one rewrite the installer that the first is about to check and start.
TEST_F(SelfUpdateTest, AResetDuringADownloadDoesNotLetASecondOneStart) {
  TempDir dir;
  service_.set_launcher_installer(InstallerMode::kStall);
  std::vector<std::string> e = env(dir);
  // Twice the value of the test above, which leaves more room for the reset and the second call
  // before the first download gives up.
  e.push_back(std::string(api::kLowSpeedTimeSeam) + "=2");
  test::Headless h(e);
  int first_call =
      h.start_call("install_launcher_update", {{"url", service_.launcher_installer_url()}});
  ASSERT_TRUE(
      test::eventually([&] { return progress(h)["downloadedBytes"].get<std::uint64_t>() > 0; },
                       std::chrono::seconds(20)));
  Json reset = h.call("reset_runtime_state");
  EXPECT_TRUE(reset.contains("ok") && reset["ok"].is_null()) << reset.dump();
  Json second = h.call("install_launcher_update", {{"url", service_.launcher_installer_url()}});
  // The refusal has to hold although the record was just reset, so it cannot rest on the phase
  // that the record shows.
  EXPECT_EQ(second["error"].dump(), R"({"message":"A launcher update is already in progress."})");
  // One request in all: the second call was turned down before it reached the service.
  EXPECT_EQ(service_.requests_to("GET", "/downloads/launcher-installer").size(), 1u);
  Json first = h.answer(first_call);
  EXPECT_TRUE(starts_with(first["error"]["message"], kDownloadFailed)) << first.dump();
  h.close_input();
  h.finish();
}

}  // namespace
}  // namespace pelmo
