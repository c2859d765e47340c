// The self-update's own pieces: the progress record, the configured signer
// and the installer start's failures. The whole road through the headless
// launcher is in headless/selfupdate_test.cc.
#include "updater/launcher_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "api/file_download.h"
#include "api/security_api_client.h"
#include "common/base/unique_fd.h"
#include "common/json/record.h"
#include "dev_service.h"
#include "support/async.h"
#include "support/children.h"
#include "support/temp_dir.h"

namespace pelmo {
namespace {

using test::TempDir;

// installer_signer_for_build falls back to this key when a development build configures none, and
// refuses it in a release build even when it is configured.
constexpr std::string_view kDevelopmentSigner =
    "c6f1f39eb4cf0db52b1263bfc9db46b03410440854f7a3c48f6f0994f07a47f6";
constexpr std::string_view kPublisherSigner =
    "0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";

// The tests are a development build.
TEST(LauncherUpdate, TheBuildTrustsTheDevelopmentSigner) {
  // Asserted on its own because two absent signers would also compare equal below.
  ASSERT_TRUE(updater::configured_installer_signer());
  EXPECT_EQ(updater::configured_installer_signer(),
            platform::parse_installer_signer(kDevelopmentSigner));
}

// The configured text and the build kind are plain arguments here, so this development build can
// check the release answers as well.
TEST(LauncherUpdate, AReleaseBuildTrustsNoSignerUntilItsPublisherIsSet) {
  struct Case {
    std::string_view configured;
    bool development;
    std::string_view trusted;  // empty: none
  };
  const Case cases[] = {
      {"", false, ""},
      // Named by a stale setting, the development signer is still refused.
      {kDevelopmentSigner, false, ""},
      {kPublisherSigner, false, kPublisherSigner},
      {"", true, kDevelopmentSigner},
      {kPublisherSigner, true, kPublisherSigner},
  };
  for (const Case& c : cases) {
    auto signer = updater::installer_signer_for_build(c.configured, c.development);
    if (c.trusted.empty()) {
      EXPECT_FALSE(signer) << c.configured << " development=" << c.development;
    } else {
      EXPECT_EQ(signer, platform::parse_installer_signer(c.trusted))
          << c.configured << " development=" << c.development;
    }
  }
}

// Runs a whole download against a local service. Members initialize in the order they are
// declared, so dir has to stand before local, which reads its path.
class InstallerDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client is built after start(), since it needs the base URL of the running service. A
    // failed assertion here keeps the test body from running.
    ASSERT_GT(service.start(), 0);
    state = make_launcher_state(api::build_security_api_client(service.base_url()).value());
  }
  // Where the download lands below LOCALAPPDATA. The cap test checks that nothing exists here,
  // which proves something only while this name matches the updater's; the stat in the release
  // test holds the two together.
  std::string installer() const {
    return dir.file("com.pelmoruvo.launcher/launcher-self-update/pelmo-ruvo-launcher-update.exe");
  }
  Result<Unit> install(std::optional<platform::InstallerSignerKey> signer,
                       std::uint64_t max_bytes = updater::kMaxInstallerBytes) {
    return test::run_coroutine(updater::download_and_start_launcher_installer(
        state, service.launcher_installer_url(), api::default_file_download_settings(), signer,
        max_bytes));
  }

  TempDir dir;
  test::ScopedEnv local{"LOCALAPPDATA", dir.path()};
  dev::DevSecurityService service;
  // make_launcher_state takes a client, so this one gets a fixed local address; SetUp replaces the
  // state before a test uses it.
  LauncherState state =
      make_launcher_state(api::build_security_api_client("http://127.0.0.1:9").value());
};

TEST_F(InstallerDownload, AReleaseBuildRefusesTheDevelopmentServicesInstaller) {
  service.set_launcher_installer(dev::DevSecurityService::InstallerMode::kSigned);
  auto installed = install(updater::installer_signer_for_build("", false));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message,
            "This launcher build trusts no installer signer, so it cannot install its update.");
  auto record = updater::launcher_update_progress_snapshot(state);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->phase, LauncherUpdatePhase::kFailed);
  // Downloaded, but never made runnable.
  struct stat st {};
  // The mask 0111 covers the execute bits of owner, group and others: a mode of 0600 gives 0,
  // while 0700 gives 0100 and fails.
  ASSERT_EQ(::stat(installer().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST_F(InstallerDownload, TheDownloadStopsAtTheCapWhateverTheServerAnnounces) {
  using Mode = dev::DevSecurityService::InstallerMode;
  struct Case {
    const char* name;
    Mode mode;
  };
  // Without an announced length the excess shows only as bytes arrive; with one it can be known
  // beforehand. Both must end in the same message and leave no file.
  for (Case c : {Case{"no length announced", Mode::kNoContentLength},
                 Case{"a length above the cap", Mode::kSigned}}) {
    service.set_launcher_installer(c.mode);
    // A trusted signer is passed so that the size is the only ground for refusal.
    auto installed = install(updater::configured_installer_signer(), 100);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error().message,
              "The launcher update download failed: the installer is larger than 100 bytes.")
        << c.name;
    auto record = updater::launcher_update_progress_snapshot(state);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->phase, LauncherUpdatePhase::kFailed) << c.name;
    // The count may stop anywhere from 0 to 100, but a chunk that crosses the cap must not be
    // reported.
    EXPECT_LE(record->downloaded_bytes, 100u) << c.name;
    EXPECT_FALSE(std::filesystem::exists(installer())) << c.name;
    EXPECT_FALSE(std::filesystem::exists(installer() + ".part")) << c.name;
  }
}

TEST(LauncherUpdateRecord, SettersAndSnapshotShareOneRecord) {
  auto client = api::build_security_api_client("http://127.0.0.1:9");
  ASSERT_TRUE(client);
  LauncherState state = make_launcher_state(std::move(client).value());
  auto fresh = updater::launcher_update_progress_snapshot(state);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(
      json::to_json(*fresh),
      R"({"isActive":false,"phase":"idle","totalDownloadBytes":0,"downloadedBytes":0,"message":null})");
  ASSERT_TRUE(updater::report_launcher_update_download(state, 10, 4));
  EXPECT_EQ(json::to_json(*updater::launcher_update_progress_snapshot(state)),
            R"({"isActive":true,"phase":"downloading","totalDownloadBytes":10,"downloadedBytes":4,)"
            R"("message":"Downloading launcher update installer."})");
  // Comes last because later calls on this state are expected to fail, setters and snapshot alike.
  poison_runtime_state_for_test(state);
  for (auto r : {updater::set_launcher_update_progress(state, {}),
                 updater::report_launcher_update_download(state, 1, 1)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "LAUNCHER_RUNTIME_UNAVAILABLE");
  }
  EXPECT_FALSE(updater::launcher_update_progress_snapshot(state));
}

TEST(LauncherInstallerStart, AMissingOrNonExecutableInstallerGivesTheSystemsText) {
  TempDir dir;
  std::string plain = dir.file("plain");
  std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
  ASSERT_EQ(::chmod(plain.c_str(), 0600), 0);
  for (const std::string& path : {dir.file("missing"), plain}) {
    auto started = updater::start_launcher_installer(path);
    ASSERT_FALSE(started) << path;
    EXPECT_FALSE(started.error().code) << path;
    // rfind at position 0 matches only there, so this tests for a prefix; the size check below
    // demands the system's text after it.
    EXPECT_EQ(
        started.error().message.rfind("The launcher could not start the update installer: ", 0), 0u)
        << started.error().message;
    EXPECT_GT(started.error().message.size(),
              std::string("The launcher could not start the update installer: ").size());
  }
}

// What runs is the file that was opened (and checked), not what its name
// names by the time of the start.
TEST(LauncherInstallerStart, TheOpenedFileRunsEvenWhenItsNameIsGivenToAnother) {
  TempDir dir;
  std::string path = dir.file("installer"), record = dir.file("record");
  // The script writes to a .tmp name and renames it, so the record exists only once it is complete
  // and the wait below cannot read half a line. $# is the number of arguments the installer was
  // started with.
  auto script = [&](const std::string& word) {
    return "#!/bin/sh\necho \"" + word + " $#\" > '" + record + ".tmp' && mv '" + record +
           ".tmp' '" + record + "'\n";
  };
  std::ofstream(path) << script("checked");
  ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
  // Taken before the rename, the descriptor keeps referring to the first script's inode. The open
  // is read-only because Linux refuses to execute a file that is open for writing.
  UniqueFd opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(opened);
  std::string other = dir.file("other");
  std::ofstream(other) << script("swapped");
  ASSERT_EQ(::chmod(other.c_str(), 0700), 0);
  ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);

  ASSERT_TRUE(updater::start_launcher_installer(opened.get(), path));
  ASSERT_TRUE(
      test::eventually([&] { return std::filesystem::exists(record); }, std::chrono::seconds(10)));
  EXPECT_EQ(test::read_file(record), "checked 3\n");
}

}  // namespace
}  // namespace pelmo
