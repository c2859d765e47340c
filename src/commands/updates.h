// The update commands: the channel state and the manifest as the service
// publishes them, and the client and launcher update progress the page
// polls.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "core/state.h"
#include "models/app_error.h"
#include "models/update_manifest.h"
#include "models/update_plan.h"
#include "models/update_progress.h"

namespace pelmo::commands {

asio::awaitable<Result<UpdateChannelStateOutput>> get_update_channel_state(LauncherState state);
asio::awaitable<Result<UpdateManifestOutput>> get_update_manifest(LauncherState state);
// The plan is the one the launcher keeps, shared rather than copied.
asio::awaitable<Result<std::shared_ptr<const ClientUpdatePlanOutput>>> prepare_client_update(
    LauncherState state, PrepareClientUpdateInput payload);
asio::awaitable<Result<ApplyClientUpdateOutput>> apply_client_update(
    LauncherState state, ApplyClientUpdateInput payload);
Result<ClientUpdateProgressOutput> get_client_update_progress(LauncherState state);
Result<LauncherUpdateProgressOutput> get_launcher_update_progress(LauncherState state);

}  // namespace pelmo::commands
