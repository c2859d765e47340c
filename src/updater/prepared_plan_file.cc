#include "updater/prepared_plan_file.h"

#include <algorithm>

#include "platform/atomic_file.h"
#include "platform/local_data.h"
#include "updater/hash_cache.h"
#include "updater/workspace.h"

namespace pelmo::updater {

namespace {

constexpr const char* kLabel = "prepared verification cache";
constexpr const char* kTagFile = "prepared-plan-manifest-tag.json";

}  // namespace

Result<Unit> save_prepared_plan(const std::string& workspace, const ClientUpdatePlanOutput& plan, UtcDateTime now,
                                const std::optional<std::string>& manifest_tag) {
  std::string target = platform::join_path(workspace, "prepared-plan.json");
  std::string tag_path = platform::join_path(workspace, kTagFile);
  // Whatever fails below, the tag file never names a plan it was not
  // written for.
  (void)platform::remove_file(tag_path);
  PersistedPreparedClientUpdateDocument document{std::string(kPreparedClientUpdateSchemaVersion), now, plan};
  auto saved = save_workspace_document(target, files::with_extension(target, "json.tmp"),
                                       json::to_json_indented(document), kLabel, "UPDATE_PLAN_PREPARATION_FAILED");
  if (!saved || !manifest_tag) return saved;
  PreparedPlanManifestTagDocument tag{*manifest_tag, manifest_signature_key(plan.manifest)};
  (void)save_workspace_document(tag_path, files::with_extension(tag_path, "json.tmp"), json::to_json_indented(tag),
                                kLabel, "UPDATE_PLAN_PREPARATION_FAILED");
  return saved;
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

std::optional<PreparedPlanManifestTagDocument> load_prepared_plan_manifest_tag(const std::string& workspace) {
  std::string path = platform::join_path(workspace, kTagFile);
  if (!platform::is_regular_file(path)) return std::nullopt;
  auto text = platform::read_text_file(path);
  if (!text) return std::nullopt;
  auto document = json::from_text<PreparedPlanManifestTagDocument>(*text);
  if (!document || document->manifest_tag.empty()) return std::nullopt;
  // The tag goes into a request header as it is.
  bool sendable = std::all_of(document->manifest_tag.begin(), document->manifest_tag.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte != 0x7f;
  });
  if (!sendable) return std::nullopt;
  return std::move(document).value();
}

bool manifest_tag_fits(const PreparedPlanManifestTagDocument& tag, const ClientUpdatePlanOutput& plan) {
  return tag.manifest_signature == manifest_signature_key(plan.manifest);
}

}  // namespace pelmo::updater
