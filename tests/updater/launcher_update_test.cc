// The self-update's own pieces: the progress record, the configured signer
// and the installer start's failures. The whole road through the headless
// launcher is in headless_selfupdate_test.cc.
#include "updater/launcher_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "api/security_api_client.h"
#include "models/json/record.h"
#include "support/temp_dir.h"

namespace pelmo {
namespace {

using test::TempDir;

TEST(LauncherUpdate, TheBuildTrustsTheDevelopmentSigner) {
  ASSERT_TRUE(updater::configured_installer_signer());
}

TEST(LauncherUpdateRecord, SettersAndSnapshotShareOneRecord) {
  auto client = api::build_security_api_client("http://127.0.0.1:9");
  ASSERT_TRUE(client);
  LauncherState state = make_launcher_state(std::move(client).value());
  auto fresh = updater::launcher_update_progress_snapshot(state);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(json::to_json(*fresh),
            R"({"isActive":false,"phase":"idle","totalDownloadBytes":0,"downloadedBytes":0,"message":null})");
  ASSERT_TRUE(updater::report_launcher_update_download(state, 10, 4));
  EXPECT_EQ(json::to_json(*updater::launcher_update_progress_snapshot(state)),
            R"({"isActive":true,"phase":"downloading","totalDownloadBytes":10,"downloadedBytes":4,)"
            R"("message":"Downloading launcher update installer."})");
  poison_runtime_state_for_test(state);
  for (auto r : {updater::set_launcher_update_progress(state, {}), updater::report_launcher_update_download(state, 1, 1)}) {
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
    EXPECT_EQ(started.error().message.rfind("The launcher could not start the update installer: ", 0), 0u)
        << started.error().message;
    EXPECT_GT(started.error().message.size(), std::string("The launcher could not start the update installer: ").size());
  }
}

}  // namespace
}  // namespace pelmo
