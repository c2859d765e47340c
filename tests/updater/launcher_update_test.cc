// The launcher's self-update: the installer's signature check, and the whole
// road through the headless launcher against the development service.
#include "updater/launcher_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "dev_service.h"
#include "models/json/record.h"
#include "support/children.h"
#include "support/headless.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace pelmo {
namespace {

using json = nlohmann::json;
using Mode = dev::DevSecurityService::InstallerMode;
using test::TempDir;

constexpr std::array<std::uint8_t, 32> kSeedA{1, 2, 3};
constexpr std::array<std::uint8_t, 32> kSeedB{9, 9, 9};

std::string write(const TempDir& dir, const std::string& name, const std::string& bytes) {
  std::string path = dir.file(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

platform::InstallerSignerKey signer_of(const std::array<std::uint8_t, 32>& seed) {
  std::string trailer = platform::installer_signature_trailer("", seed);
  platform::InstallerSignerKey key{};
  std::copy_n(trailer.begin() + 64, 32, key.begin());
  return key;
}

TEST(InstallerTrust, OnlyTheConfiguredSignersIntactFilePasses) {
  TempDir dir;
  const std::string content = "#!/bin/sh\nexit 0\n";
  std::string good = content + platform::installer_signature_trailer(content, kSeedA);
  std::string changed = good;
  changed[3] = 'X';
  std::string bad_magic = good;
  bad_magic.back() = '?';
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<platform::InstallerSignerKey> signer;
    std::optional<platform::InstallerTrust> failure;
  };
  const std::vector<Case> cases = {
      {"good", good, signer_of(kSeedA), std::nullopt},
      {"empty content signed", platform::installer_signature_trailer("", kSeedA), signer_of(kSeedA), std::nullopt},
      {"no trailer", content, signer_of(kSeedA), platform::InstallerTrust::kUnsigned},
      {"empty file", "", signer_of(kSeedA), platform::InstallerTrust::kUnsigned},
      {"bad magic", bad_magic, signer_of(kSeedA), platform::InstallerTrust::kUnsigned},
      {"other signer", good, signer_of(kSeedB), platform::InstallerTrust::kOtherSigner},
      {"changed byte", changed, signer_of(kSeedA), platform::InstallerTrust::kBadSignature},
      {"no signer configured", good, std::nullopt, platform::InstallerTrust::kNoSignerConfigured},
  };
  for (const Case& c : cases) {
    auto r = platform::verify_installer_signature(write(dir, "f", c.bytes), c.signer);
    if (!c.failure) {
      EXPECT_TRUE(r) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().reason, *c.failure) << c.name;
    }
  }
  auto missing = platform::verify_installer_signature(dir.file("none"), signer_of(kSeedA));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().reason, platform::InstallerTrust::kUnreadable);
  EXPECT_FALSE(platform::parse_installer_signer(""));
  EXPECT_FALSE(platform::parse_installer_signer(std::string(64, 'g')));
}

TEST(InstallerTrust, TheBuildTrustsTheDevelopmentSigner) {
  ASSERT_TRUE(updater::configured_installer_signer());
}

TEST(LauncherUpdateRecord, SettersAndSnapshotShareOneRecord) {
  auto client = api::build_security_api_client("http://127.0.0.1:9");
  ASSERT_TRUE(client);
  LauncherState state = make_launcher_state(std::move(client).value());
  auto fresh = updater::launcher_update_progress_snapshot(state);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(pelmo::json::to_json(*fresh), R"({"isActive":false,"phase":"idle","totalDownloadBytes":0,"downloadedBytes":0,"message":null})");
  ASSERT_TRUE(updater::report_launcher_update_download(state, 10, 4));
  EXPECT_EQ(pelmo::json::to_json(*updater::launcher_update_progress_snapshot(state)),
            R"({"isActive":true,"phase":"downloading","totalDownloadBytes":10,"downloadedBytes":4,"message":"Downloading launcher update installer."})");
  poison_runtime_state_for_test(state);
  for (auto r : {updater::set_launcher_update_progress(state, {}), updater::report_launcher_update_download(state, 1, 1)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "LAUNCHER_RUNTIME_UNAVAILABLE");
  }
  EXPECT_FALSE(updater::launcher_update_progress_snapshot(state));
}

// ---- Through the headless launcher ----

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(service_.start(), 0); }

  std::vector<std::string> env(const TempDir& dir) {
    return {"LOCALAPPDATA=" + dir.path(), "LAUNCHER_SECURITY_API_BASE_URL=" + service_.base_url()};
  }
  static std::string installer(const TempDir& dir) {
    return dir.file("com.pelmoruvo.launcher/launcher-self-update/pelmo-ruvo-launcher-update.exe");
  }
  static json progress(test::Headless& h, int id) {
    return h.call(id, "get_launcher_update_progress", json::object())["ok"];
  }

  dev::DevSecurityService service_;
};

bool executable(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0111) != 0;
}

TEST_F(SelfUpdateTest, AGoodInstallerStartsDetachedAndTheLauncherExits) {
  TempDir dir;
  std::string record = dir.file("installer-record");
  service_.set_launcher_installer(Mode::kSigned, record, 10);
  test::Headless h(env(dir));
  json install = {{"url", "  " + service_.launcher_installer_url() + " "}};
  h.send(json{{"id", 1}, {"cmd", "install_launcher_update"}, {"args", install}}.dump() + "\n");
  // The body pauses in its middle: the page sees the download move.
  std::vector<json> seen;
  for (int id = 100; id < 2000; ++id) {
    seen.push_back(progress(h, id));
    if (seen.back()["phase"] == "restarting" || seen.back()["phase"] == "failed") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(h.answer(1).dump(), R"({"id":1,"ok":null})");
  auto answered = std::chrono::steady_clock::now();
  json last = progress(h, 5000);
  EXPECT_EQ(last["phase"], "restarting");
  EXPECT_EQ(last["message"], "Installer started. The launcher will close and reopen automatically.");
  EXPECT_EQ(last["isActive"], true);
  std::uint64_t total = last["totalDownloadBytes"];
  EXPECT_GT(total, 0u);
  EXPECT_EQ(last["downloadedBytes"], total);
  // The phases in the table's order, the counters never going back.
  const std::vector<std::string> order = {"idle", "downloading", "installing", "restarting"};
  std::size_t at = 0;
  std::uint64_t downloaded = 0;
  bool saw_part = false;
  for (const json& p : seen) {
    auto pos = std::find(order.begin(), order.end(), p["phase"].get<std::string>()) - order.begin();
    ASSERT_GE(static_cast<std::size_t>(pos), at) << p.dump();
    at = static_cast<std::size_t>(pos);
    ASSERT_GE(p["downloadedBytes"].get<std::uint64_t>(), downloaded) << p.dump();
    downloaded = p["downloadedBytes"];
    if (p["phase"] == "downloading") {
      EXPECT_EQ(p["totalDownloadBytes"], total);
      EXPECT_EQ(p["message"], "Downloading launcher update installer.");
      saw_part |= downloaded > 0 && downloaded < total;
    }
  }
  EXPECT_TRUE(saw_part);

  auto code = h.wait_for_exit();
  auto exited = std::chrono::steady_clock::now();
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_GE(exited - answered, std::chrono::milliseconds(900));
  EXPECT_FALSE(std::ifstream(record).good()) << "the installer recorded before the launcher ended";
  h.finish(std::chrono::seconds(60));  // ends once the installer lets go of the error output
  ASSERT_TRUE(test::eventually([&] { return std::ifstream(record).good(); }, std::chrono::seconds(30)));
  std::string text = test::read_file(record);
  EXPECT_NE(text.find("argc=3\narg=/S\narg=/UPDATE\narg=/R\n"), std::string::npos) << text;
  EXPECT_NE(text.find("stdin=/dev/null"), std::string::npos) << text;
  EXPECT_NE(text.find("launcher=ended"), std::string::npos) << text;
  auto line = [&](const std::string& key) {
    auto p = text.find(key + "=");
    return text.substr(p + key.size() + 1, text.find('\n', p) - p - key.size() - 1);
  };
  EXPECT_EQ(line("sid"), line("pid")) << text;
  EXPECT_TRUE(executable(installer(dir)));
}

TEST_F(SelfUpdateTest, FailuresLeaveTheRecordTheTableNamesAndStartNothing) {
  struct Case {
    std::string name;
    Mode mode;
    int redirects;
    std::string url;  // empty: the installer's link
    std::string error;
    std::string record;  // the record afterwards; "" for the start record
    std::vector<std::string> extra_env;
  };
  std::string refused = "http://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/x";
  const std::string reset = R"({"isActive":false,"phase":"idle","totalDownloadBytes":0,"downloadedBytes":0,"message":null})";
  std::vector<Case> cases = {
      {"404", Mode::kNotFound, 0, "", R"({"message":"The launcher update server returned 404 Not Found."})", "", {}},
      {"blank", Mode::kSigned, 0, " \t", R"({"message":"The launcher update link is missing."})", reset, {}},
      {"upper-case scheme", Mode::kSigned, 0, "HTTP://127.0.0.1/x",
       R"({"code":"EXTERNAL_URL_INVALID","message":"Only absolute http or https links can be opened in your default browser."})",
       reset, {}},
      {"refused", Mode::kSigned, 0, refused, "", reset, {}},
      {"11 redirects", Mode::kSigned, 11, "", "", reset, {}},
      {"unsigned", Mode::kUnsigned, 0, "", R"({"message":"The downloaded update installer is not signed, so the launcher did not start it."})", "", {}},
      {"other signer", Mode::kOtherSigner, 0, "",
       R"({"message":"The downloaded update installer is not signed by the launcher's publisher, so the launcher did not start it."})", "", {}},
      {"changed byte", Mode::kChangedByte, 0, "",
       R"({"message":"The downloaded update installer does not match its signature, so the launcher did not start it."})", "", {}},
      {"no data folder", Mode::kSigned, 0, "",
       R"({"message":"LOCALAPPDATA is not available, so the launcher cannot stage its update."})", reset,
       {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string record = dir.file("installer-record");
    service_.set_launcher_installer(c.mode, record, c.redirects);
    std::vector<std::string> e = env(dir);
    for (const auto& x : c.extra_env) e.push_back(x);
    if (!c.extra_env.empty()) e.erase(e.begin());
    test::Headless h(e);
    json answer = h.call(1, "install_launcher_update",
                         {{"url", c.url.empty() ? service_.launcher_installer_url() : c.url}});
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    if (!c.error.empty()) {
      EXPECT_EQ(answer["error"].dump(), c.error);
    } else {
      EXPECT_EQ(answer["error"]["message"].get<std::string>().rfind("The launcher update download failed: ", 0), 0u)
          << answer.dump();
    }
    json after = progress(h, 2);
    if (!c.record.empty()) {
      EXPECT_EQ(after, json::parse(c.record));
    } else {
      EXPECT_EQ(after["phase"], "failed");
      EXPECT_EQ(after["isActive"], false);
      EXPECT_EQ(after["message"], answer["error"]["message"]);
      EXPECT_FALSE(executable(installer(dir)));
    }
    h.close_input();
    auto o = h.finish();
    EXPECT_EQ(o.code, 0) << o.err;
    // A started installer would have held the error output open until it
    // had recorded.
    EXPECT_FALSE(std::ifstream(record).good()) << "the installer ran";
  }
}

TEST_F(SelfUpdateTest, ASecondCallIsRefusedAndAStallEndsByTheLowSpeedLimit) {
  TempDir dir;
  service_.set_launcher_installer(Mode::kStall);
  std::vector<std::string> e = env(dir);
  e.push_back(std::string(api::kLowSpeedTimeSeam) + "=1");
  test::Headless h(e);
  h.send(json{{"id", 1}, {"cmd", "install_launcher_update"}, {"args", {{"url", service_.launcher_installer_url()}}}}.dump() + "\n");
  ASSERT_TRUE(test::eventually([&] { return progress(h, 2)["downloadedBytes"].get<std::uint64_t>() > 0; },
                               std::chrono::seconds(20)));
  json before = progress(h, 3);
  json second = h.call(4, "install_launcher_update", {{"url", service_.launcher_installer_url()}});
  EXPECT_EQ(second.dump(), R"({"error":{"message":"A launcher update is already in progress."},"id":4})");
  json first = h.answer(1);
  EXPECT_EQ(first["error"]["message"].get<std::string>().rfind("The launcher update download failed: ", 0), 0u)
      << first.dump();
  json after = progress(h, 6);
  EXPECT_EQ(after["phase"], "failed");
  EXPECT_EQ(after["totalDownloadBytes"], before["totalDownloadBytes"]);
  EXPECT_EQ(after["downloadedBytes"], before["downloadedBytes"]);
  EXPECT_EQ(after["message"].get<std::string>().rfind("The launcher update download failed: ", 0), 0u) << after.dump();
  h.close_input();
  h.finish();
}

}  // namespace
}  // namespace pelmo
