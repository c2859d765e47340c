// The launcher's self-update: the record the page polls while it runs, where
// the installer lies, how it is checked and started, and the download that
// brings it.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/file_download.h"
#include "core/state.h"
#include "models/app_error.h"
#include "models/update_progress.h"
#include "platform/trust_verification.h"

namespace pelmo::updater {

inline constexpr std::string_view kLauncherUpdateFolderName = "launcher-self-update";
inline constexpr std::string_view kLauncherInstallerFileName = "pelmo-ruvo-launcher-update.exe";
// Beside the installer while it downloads; renamed over it once whole.
inline constexpr std::string_view kLauncherInstallerPartSuffix = ".part";

inline constexpr std::string_view kDownloadingInstallerMessage =
    "Downloading launcher update installer.";

// ---- The self-update progress record (each one locked step) ----

Result<LauncherUpdateProgressOutput> launcher_update_progress_snapshot(const LauncherState& state);
Result<Unit> set_launcher_update_progress(const LauncherState& state,
                                          LauncherUpdateProgressOutput progress);
// Active, downloading, these counters, the downloading message.
Result<Unit> report_launcher_update_download(const LauncherState& state, std::uint64_t total,
                                             std::uint64_t downloaded);

// ---- The installer ----

// <launcher data folder>/launcher-self-update/pelmo-ruvo-launcher-update.exe;
// touches nothing on disk.
Result<std::string> launcher_update_installer_path();

// The signer every installer must carry, as this build was configured.
std::optional<platform::InstallerSignerKey> configured_installer_signer();
// The signer a build trusts: the configured one, or with none configured the
// development signer in a development build and no signer in a release. A
// release never trusts the development signer, whose secret is public.
std::optional<platform::InstallerSignerKey> installer_signer_for_build(std::string_view configured,
                                                                       bool development_build);

// The most an installer download may bring, whatever the server announces;
// far above any real installer.
inline constexpr std::uint64_t kMaxInstallerBytes = std::uint64_t{1} << 30;

// Starts the installer with "/S", "/UPDATE", "/R" in a session of its own
// and lets go of it; never waits for it.
Result<Unit> start_launcher_installer(const std::string& installer_path);
// The same for the installer open at `installer_fd`: what runs is that very
// file, whatever lies at its path by now. The path is its name in the
// command line.
Result<Unit> start_launcher_installer(int installer_fd, const std::string& installer_path);

// ---- The self-update ----

// Everything of the update after the link has been checked: resets the
// record, downloads `link` into the installer's place (no more than the
// reply announces, and no more than `max_bytes`), checks the file's
// signature against `signer` and starts exactly the checked bytes. Returns
// once the installer runs (the record then says restarting); the caller ends
// the launcher. Refused, changing nothing, while another self-update is
// under way, also after a reset of the runtime record.
asio::awaitable<Result<Unit>> download_and_start_launcher_installer(
    LauncherState state, std::string link, api::FileDownloadSettings settings,
    std::optional<platform::InstallerSignerKey> signer,
    std::uint64_t max_bytes = kMaxInstallerBytes);

}  // namespace pelmo::updater
