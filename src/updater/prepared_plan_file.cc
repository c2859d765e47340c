#include "updater/prepared_plan_file.h"

#include <filesystem>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/local_data.h"

namespace pelmo::updater {

namespace {

constexpr const char* kLabel = "prepared verification cache";

AppError save_error(std::string message) {
  return app_error_with_message("UPDATE_PLAN_PREPARATION_FAILED", std::move(message));
}

}  // namespace

Result<Unit> save_prepared_plan(const std::string& workspace, const ClientUpdatePlanOutput& plan, UtcDateTime now) {
  std::string target = platform::join_path(workspace, "prepared-plan.json");
  PersistedPreparedClientUpdateDocument document{std::string(kPreparedClientUpdateSchemaVersion), now, plan};
  std::string folder = platform::parent_folder(target);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    return unexpected(save_error(std::string("The launcher could not prepare the ") + kLabel + " directory '" +
                                 folder + "' : " + files::error_text(ec.value())));
  }
  std::string encoded = json::to_json_indented(document);
  std::string temporary = files::with_extension(target, "json.tmp");
  auto replaced = platform::replace_file_through(target, temporary, encoded);
  if (!replaced) {
    if (replaced.error().stage == files::ReplaceStage::kWrite) {
      return unexpected(save_error(std::string("The launcher could not write its ") + kLabel + " to '" + temporary +
                                   "': " + replaced.error().text));
    }
    return unexpected(save_error(std::string("The launcher could not finalize its ") + kLabel + " at '" + target +
                                 "': " + replaced.error().text));
  }
  return Unit{};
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
