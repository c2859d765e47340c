// prepared-plan.json in the updater workspace: a plan that survives a
// restart of the launcher.
#pragma once

#include <optional>
#include <string>

#include "models/app_error.h"
#include "models/json/date_time.h"
#include "models/update_plan.h"

namespace pelmo::updater {

// Writes the document (indented) to prepared-plan.json.tmp, flushes it and
// renames it over prepared-plan.json; the old file is never deleted first,
// so a failure at any step leaves it readable. UPDATE_PLAN_PREPARATION_FAILED
// with the message of the failed step.
Result<Unit> save_prepared_plan(const std::string& workspace, const ClientUpdatePlanOutput& plan,
                                UtcDateTime now = UtcDateTime::now());

// The stored plan, of any age; none when the file is missing, unreadable,
// not such a document or of another schema.
std::optional<ClientUpdatePlanOutput> load_prepared_plan(const std::string& workspace);

}  // namespace pelmo::updater
