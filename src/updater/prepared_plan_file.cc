#include "updater/prepared_plan_file.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/files/replace_file.h"
#include "platform/local_data.h"
#include "updater/hash_cache.h"
#include "updater/workspace.h"

namespace pelmo::updater {

namespace {

constexpr const char* kPlanFileLabel = "prepared verification cache";
constexpr const char* kPlanFile = "prepared-plan.json";
constexpr const char* kTagFile = "prepared-plan-manifest-tag.json";

// Both files of the workspace are written the one way: beside, then over.
template <typename Document>
Result<Unit> write_document(const files::Folder& workspace, const std::string& name,
                            const Document& document) {
  return save_workspace_document(workspace, name, files::with_extension(name, "json.tmp"),
                                 json::to_json_indented(document), kPlanFileLabel,
                                 "UPDATE_PLAN_PREPARATION_FAILED");
}

// None when the file is missing, unreadable or not such a document.
template <typename Document>
std::optional<Document> read_document(const files::Folder& workspace, const std::string& name) {
  auto text = read_workspace_file(workspace, name);
  if (!text) return std::nullopt;
  auto document = json::from_text<Document>(*text);
  if (!document) return std::nullopt;
  return std::move(document).value();
}

}  // namespace

Result<Unit> save_prepared_plan(const files::Folder& workspace, const ClientUpdatePlanOutput& plan,
                                UtcDateTime now, const std::optional<std::string>& manifest_tag) {
  // Whatever fails below, the tag file never names a plan it was not
  // written for.
  remove_workspace_entry(workspace, kTagFile);
  PersistedPreparedClientUpdateDocument document{std::string(kPreparedClientUpdateSchemaVersion),
                                                 now, plan};
  auto saved = write_document(workspace, kPlanFile, document);
  if (!saved || !manifest_tag) return saved;
  (void)write_document(
      workspace, kTagFile,
      PreparedPlanManifestTagDocument{*manifest_tag, manifest_signature_key(plan.manifest)});
  return saved;
}

void forget_prepared_plan(const files::Folder& workspace) {
  // The plan first: a tag file alone never names a plan.
  remove_workspace_entry(workspace, kPlanFile);
  remove_workspace_entry(workspace, kTagFile);
}

std::optional<ClientUpdatePlanOutput> load_prepared_plan(const files::Folder& workspace) {
  auto document = read_document<PersistedPreparedClientUpdateDocument>(workspace, kPlanFile);
  if (!document || document->schema_version != kPreparedClientUpdateSchemaVersion)
    return std::nullopt;
  return std::move(document->plan);
}

std::optional<PreparedPlanManifestTagDocument> load_prepared_plan_manifest_tag(
    const files::Folder& workspace) {
  auto document = read_document<PreparedPlanManifestTagDocument>(workspace, kTagFile);
  if (!document || document->manifest_tag.empty()) return std::nullopt;
  // The tag goes into a request header as it is.
  bool sendable =
      std::all_of(document->manifest_tag.begin(), document->manifest_tag.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte != 0x7f;
      });
  if (!sendable) return std::nullopt;
  return std::move(document).value();
}

bool manifest_tag_fits(const PreparedPlanManifestTagDocument& tag,
                       const ClientUpdatePlanOutput& plan) {
  return tag.manifest_signature == manifest_signature_key(plan.manifest);
}

}  // namespace pelmo::updater
