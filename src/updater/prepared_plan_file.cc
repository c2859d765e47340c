#include "updater/prepared_plan_file.h"

#include "platform/atomic_file.h"
#include "platform/local_data.h"
#include "updater/workspace.h"

namespace pelmo::updater {

namespace {

constexpr const char* kLabel = "prepared verification cache";

}  // namespace

Result<Unit> save_prepared_plan(const std::string& workspace, const ClientUpdatePlanOutput& plan, UtcDateTime now) {
  std::string target = platform::join_path(workspace, "prepared-plan.json");
  PersistedPreparedClientUpdateDocument document{std::string(kPreparedClientUpdateSchemaVersion), now, plan};
  return save_workspace_document(target, files::with_extension(target, "json.tmp"), json::to_json_indented(document),
                                 kLabel, "UPDATE_PLAN_PREPARATION_FAILED");
}

std::optional<ClientUpdatePlanOutput> load_prepared_plan(const std::string& workspace) {
  std::string path = platform::join_path(workspace, "prepared-plan.json");
  if (!platform::is_regular_file(path)) return std::nullopt;
  auto text = platform::read_text_file(path);
  if (!text) return std::nullopt;
  auto document = json::from_text<PersistedPreparedClientUpdateDocument>(*text);
  if (!document || document->schema_version != kPreparedClientUpdateSchemaVersion) return std::nullopt;
  return std::move(document->plan);
}

}  // namespace pelmo::updater
