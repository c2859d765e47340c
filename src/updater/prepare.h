// prepare_client_update: whether the game folder matches the current
// release, as a repair plan. Tried in order: a kept plan that still fits,
// a plan from the release delta, a full scan by quillet.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "core/state.h"
#include "models/app_error.h"
#include "models/update_plan.h"
#include "models/update_progress.h"
#include "updater/verification.h"

namespace pelmo::updater {

asio::awaitable<Result<std::shared_ptr<const ClientUpdatePlanOutput>>> prepare_client_update(
    LauncherState state, PrepareClientUpdateInput input,
    QuilletSearch search = current_quillet_search());

}  // namespace pelmo::updater
