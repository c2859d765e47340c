// The first steps that prepare_client_update and apply_client_update share:
// the game folder's check, the start line, the verification slot (waiting
// while another flow holds it), and the fetch of the channel state and the
// manifest with their log lines. Each command passes its own texts.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "core/state.h"
#include "models/app_error.h"
#include "models/update_manifest.h"
#include "updater/progress.h"
#include "updater/update_folders.h"

namespace pelmo::updater {

struct UpdateFlowTexts {
  const char* command;       // "<command> started for '<folder>'"
  const char* waiting_line;  // once per refusal of the slot
};

struct UpdateFlowStart {
  // The canonical game folder and its workspace, opened once for the whole
  // command.
  UpdateFolders folders;
  VerificationSlot slot;
};

// The folder's error is returned before anything is logged; the slot's
// errors after the start line. The slot is held on success. A workspace that
// cannot be opened is no error here: the command meets it at its workspace
// step (prepare_updater_workspace), and nothing is logged meanwhile.
asio::awaitable<Result<UpdateFlowStart>> start_update_flow(LauncherState state,
                                                           std::string game_working_directory,
                                                           UpdateFlowTexts texts);

struct FetchedRelease {
  UpdateChannelStateOutput channel_state;
  // Shared read-only: an unchanged release is the manifest kept from an
  // earlier fetch.
  std::shared_ptr<const UpdateManifestOutput> manifest;
  // The entity tag the service gave for this manifest, if any.
  std::optional<std::string> manifest_tag;
};

struct ReleaseFetchSteps {
  bool report_progress = false;  // "Fetching ..." into the progress record first
  bool log_base_url = false;     // the "Fetched manifest ..." line naming the blob base
};

// GET /updates/state, then GET /updates/manifest, each between its started
// line and its succeeded or failed line. A failure is returned after its
// failed line.
asio::awaitable<Result<FetchedRelease>> fetch_release(LauncherState state,
                                                      const UpdateFolders& folders,
                                                      ReleaseFetchSteps steps);

}  // namespace pelmo::updater
