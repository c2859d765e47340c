// prepared-plan.json in the updater workspace: a plan that survives a
// restart of the launcher; and beside it prepared-plan-manifest-tag.json, the
// entity tag of that plan's manifest, so that after a restart an unchanged
// release can be asked about conditionally, as an HTTP cache would.
#pragma once

#include <optional>
#include <string>

#include "common/base/date_time.h"
#include "common/files/folder.h"
#include "models/app_error.h"
#include "models/update_plan.h"

namespace pelmo::updater {

// Writes the document (indented) to prepared-plan.json.tmp, flushes it and
// renames it over prepared-plan.json; the old file is never deleted first,
// so a failure at any step leaves it readable. UPDATE_PLAN_PREPARATION_FAILED
// with the message of the failed step.
//
// `manifest_tag` is the tag the service sent with the plan's manifest (that
// very record). The tag file is removed before the plan is written and
// written again, the same way, only once the plan is in place and only with
// a tag; its own failures are not the plan's.
Result<Unit> save_prepared_plan(const files::Folder& workspace, const ClientUpdatePlanOutput& plan,
                                UtcDateTime now = UtcDateTime::now(),
                                const std::optional<std::string>& manifest_tag = std::nullopt);

// Removes the stored plan and its tag file; a missing one is nothing to do.
void forget_prepared_plan(const files::Folder& workspace);

// The stored plan, of any age; none when the file is missing, unreadable,
// not such a document or of another schema.
std::optional<ClientUpdatePlanOutput> load_prepared_plan(const files::Folder& workspace);

// The stored tag file; none when it is missing, unreadable, not such a
// document, or its tag is empty or could not be sent in a header.
std::optional<PreparedPlanManifestTagDocument> load_prepared_plan_manifest_tag(
    const files::Folder& workspace);

// Whether the tag file was written for `plan` (the same release key); a tag
// file left from another plan is not.
bool manifest_tag_fits(const PreparedPlanManifestTagDocument& tag,
                       const ClientUpdatePlanOutput& plan);

}  // namespace pelmo::updater
