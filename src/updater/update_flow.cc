/*
 * Takes an update command from a folder path to a fetched release, logging its steps. The first
 * coroutine checks the folder, opens it with its workspace and then alternates between asking for
 * the verification slot and waiting until it gets one; its result carries the folders and the
 * slot, which the caller keeps. The second needs those open folders for its log lines, fetches the
 * channel state before the manifest, and stops at the first error.
 */
#include "updater/update_flow.h"

#include <optional>
#include <utility>

#include "api/update_requests.h"
#include "core/tasks.h"
#include "updater/path_rules.h"
#include "updater/verification.h"
#include "updater/verification_log.h"
#include "updater/workspace.h"

namespace pelmo::updater {

namespace {

// One GET of the service between its started line and, on failure, its
// failed line; the caller writes the success line.
template <class T>
asio::awaitable<Result<T>> logged_get(const UpdateFolders& folder, const char* path,
                                      asio::awaitable<Result<T>> get) {
  // The request passed in is an awaitable that has not begun, so this line is written before
  // anything is sent.
  append_verification_log(folder, std::string("Security API GET ") + path + " started.");
  Result<T> result = co_await std::move(get);
  if (!result) {
    append_verification_log(folder, std::string("Security API GET ") + path +
                                        " failed: " + format_error_for_log(result.error()));
  }
  co_return result;
}

}  // namespace

asio::awaitable<Result<UpdateFlowStart>> start_update_flow(LauncherState state,
                                                           std::string game_working_directory,
                                                           UpdateFlowTexts texts) {
  // The lambda refers to this coroutine's locals, which stay alive because the coroutine is
  // suspended until the blocking pool has run it.
  auto checked = co_await TaskRuntime::instance().run_blocking(
      [&] { return check_game_folder_for_update(game_working_directory); });
  PELMO_CO_TRY(checked);
  auto folders = co_await TaskRuntime::instance().run_blocking(
      [&] { return UpdateFolders::open(std::move(checked).value()); });
  // Refers into the opened folders, so it must not be used once they are moved into the result.
  const std::string& folder = folders.path();
  append_verification_log(folders, std::string(texts.command) + " started for '" + folder + "'");

  for (;;) {
    auto begun = begin_client_verification(state, folder);
    PELMO_CO_TRY(begun);
    // No slot and no error means that another flow holds it. The wait below ends without taking
    // the slot, so a third flow may get in first; hence the loop asks again.
    if (*begun) co_return UpdateFlowStart{std::move(folders), std::move(**begun)};
    append_verification_log(folders, texts.waiting_line);
    auto waited = co_await wait_for_verification_slot(state, folder);
    PELMO_CO_TRY(waited);
  }
}

asio::awaitable<Result<FetchedRelease>> fetch_release(LauncherState state,
                                                      const UpdateFolders& folder,
                                                      ReleaseFetchSteps steps) {
  if (steps.report_progress) {
    PELMO_CO_TRY(report_fetching_channel_state(state));
  }
  auto state_get = api::fetch_update_channel_state(state.client);
  auto channel_state = co_await logged_get(folder, "/updates/state", std::move(state_get));
  PELMO_CO_TRY(channel_state);
  append_verification_log(folder, "Security API GET /updates/state succeeded.");

  if (steps.report_progress) {
    PELMO_CO_TRY(report_fetching_manifest(state));
  }
  auto manifest_get = api::fetch_update_manifest(state.client, *state.kept_manifest);
  auto manifest = co_await logged_get(folder, "/updates/manifest", std::move(manifest_get));
  PELMO_CO_TRY(manifest);
  // Refers to the shared manifest itself, which stays alive when the pointer to it is moved into
  // the result.
  const UpdateManifestOutput& fetched = *manifest->manifest;
  std::string files = std::to_string(fetched.files.size());
  append_verification_log(folder, "Security API GET /updates/manifest succeeded: release='" +
                                      fetched.release_version + "' channel='" + fetched.channel +
                                      "' files=" + files);
  if (steps.log_base_url) {
    append_verification_log(folder, "Fetched manifest release='" + fetched.release_version +
                                        "' channel='" + fetched.channel + "' files=" + files +
                                        " base_url='" + fetched.download_base_url + "'");
  }
  // Whatever the road to a plan, a manifest that names one file twice has
  // none that holds.
  PELMO_CO_TRY(check_manifest_names_each_file_once(fetched));
  co_return FetchedRelease{std::move(channel_state).value(), std::move(manifest->manifest),
                           std::move(manifest->tag)};
}

}  // namespace pelmo::updater
