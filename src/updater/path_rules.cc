/*
 * Decides, for each path of an update manifest, whether it takes part in verification and repair
 * and whether it names one of a few protected files at the client root. A path is first brought to
 * its key form, then compared with the fixed tables below and, for inclusion, with the manifest's
 * own excluded paths. The functions ending in `_key` expect that form already and compare bytes
 * exactly, so a raw path given to them can slip past a rule. The manifest functions build on these
 * tests, and only the two presence checks look at the disk.
 */
#include "updater/path_rules.h"

#include <sys/stat.h>

#include "common/files/folder.h"
#include "platform/local_data.h"
#include "updater/placing.h"
#include "updater/update_folders.h"
#include "updater/verification_log.h"

namespace pelmo::updater {

namespace {

// Folders excluded with everything below them.
constexpr std::string_view kExcludedFolders[] = {".pelmo-updater", "$recycle.bin",
                                                 "system volume information"};
// Besides the programs (files::kProgramFileKeys).
constexpr std::string_view kExcludedFiles[] = {"data/guild_emblem.xml", "log.txt"};
constexpr std::string_view kGuildEmblemPrefix = "textures/guildemblem/";

struct ProtectedFile {
  std::string_view name;
  // Read by repair_if_missing_set: false keeps the file out of the set even when the manifest asks
  // for it.
  bool restorable;
};
// In the order the inspection reports them.
constexpr ProtectedFile kProtectedRootFiles[] = {
    {"system.cfg", true},
    {"systemoptiongraphics.cfg", true},
    {"clientinfo1223465.ini", false},
    {"chat.log", false},
    {"pub.key", true},
};

const ProtectedFile* protected_entry(std::string_view key) {
  // Protection holds only at the root: "pub.key" matches, while "data/pub.key" is an ordinary
  // file.
  if (key.find('/') != std::string_view::npos) return nullptr;
  for (const ProtectedFile& f : kProtectedRootFiles) {
    if (key == f.name) return &f;
  }
  return nullptr;
}

// Whether anything (followed through a link) lies at the root-level name,
// matched in any ASCII letter case as the game's own file system would.
bool exists_at_root(const files::Folder& client_folder, const std::string& name) {
  // With flags 0 a link is followed, so a link whose target is gone counts as absent, as does any
  // other failure of the lookup.
  struct stat st {};
  return ::fstatat(client_folder.fd(), client_folder.entry_name(name).c_str(), &st, 0) == 0;
}

}  // namespace

bool is_excluded_update_path(std::string_view path) {
  return is_excluded_key(normalize_client_path(path));
}

bool is_excluded_key(std::string_view key) {
  for (std::string_view folder : kExcludedFolders) {
    // The slash test stops a longer sibling name from matching: ".pelmo-updater/a" has '/' at
    // index 14 and is excluded, ".pelmo-updater2" has '2' there and is not. The size test keeps
    // that index in range.
    if (key == folder ||
        (key.size() > folder.size() && key.starts_with(folder) && key[folder.size()] == '/')) {
      return true;
    }
  }
  // The prefix ends in a slash, so it covers what lies below the folder but not the folder's own
  // name.
  if (key.starts_with(kGuildEmblemPrefix)) return true;
  for (std::string_view file : kExcludedFiles) {
    if (key == file) return true;
  }
  for (std::string_view program : files::kProgramFileKeys) {
    if (key == program) return true;
  }
  return false;
}

ComparePathSet compare_path_set(const std::vector<std::string>& paths) {
  ComparePathSet out;
  for (const std::string& p : paths) out.insert(normalize_client_path(p));
  return out;
}

namespace {

bool is_included_key(const ComparePathSet& excluded, std::string_view key) {
  // The manifest's list is matched by whole key: an entry naming a folder does not exclude the
  // files below it.
  return !excluded.contains(key) && !is_excluded_key(key);
}

}  // namespace

bool is_included_update_path(const ComparePathSet& excluded, std::string_view path) {
  return is_included_key(excluded, normalize_client_path(path));
}

std::vector<const UpdateManifestFileOutput*> included_manifest_files(
    const UpdateManifestOutput& manifest) {
  ComparePathSet excluded = compare_path_set(manifest.excluded_paths);
  std::vector<const UpdateManifestFileOutput*> out;
  out.reserve(manifest.files.size());
  for (const UpdateManifestFileOutput& f : manifest.files) {
    // The pointers lead into `manifest.files`, so the result is usable only while the manifest
    // lives and that vector is unchanged.
    if (is_included_update_path(excluded, f.path)) out.push_back(&f);
  }
  return out;
}

std::vector<IncludedManifestFile> included_manifest_file_keys(
    const UpdateManifestOutput& manifest) {
  ComparePathSet excluded = compare_path_set(manifest.excluded_paths);
  std::vector<IncludedManifestFile> out;
  out.reserve(manifest.files.size());
  for (const UpdateManifestFileOutput& f : manifest.files) {
    std::string key = normalize_client_path(f.path);
    // The key is tested before it is moved into the result; `file` points into the manifest, which
    // must outlive the result.
    if (is_included_key(excluded, key)) out.push_back({&f, std::move(key)});
  }
  return out;
}

Result<Unit> check_manifest_names_each_file_once(const UpdateManifestOutput& manifest) {
  std::vector<IncludedManifestFile> included = included_manifest_file_keys(manifest);
  std::vector<std::string> keys;
  keys.reserve(included.size());
  // Moving the keys out keeps their order, so an index into `keys` also finds the file in
  // `included`, whose `file` pointers stay valid for the message.
  for (IncludedManifestFile& f : included) keys.push_back(std::move(f.key));
  auto twice = files::first_repeated_key(keys);
  if (!twice) return Unit{};
  return unexpected(
      app_error("UPDATE_PLAN_INCONSISTENT", "The update manifest names one client file twice: '" +
                                                included[twice->first].file->path + "' and '" +
                                                included[twice->second].file->path + "'."));
}

bool is_launcher_protected_root_file(std::string_view path) {
  return is_protected_root_key(normalize_client_path(path));
}

bool is_protected_root_key(std::string_view key) { return protected_entry(key) != nullptr; }

Result<bool> protected_root_file_present(const files::Folder& client_folder,
                                         std::string_view path) {
  // This test comes first, so an unprotected path gives false without being validated.
  if (!is_launcher_protected_root_file(path)) return false;
  auto relative = validate_update_path(path);
  PELMO_TRY(relative);
  return exists_at_root(client_folder, *relative);
}

ComparePathSet repair_if_missing_set(const std::vector<std::string>& paths) {
  ComparePathSet out;
  for (const std::string& p : paths) {
    std::string key = normalize_client_path(p);
    const ProtectedFile* f = protected_entry(key);
    // "chat.log" is dropped here, while "pub.key" and every unprotected path stay in the set.
    if (f && !f->restorable) continue;
    out.insert(std::move(key));
  }
  return out;
}

void inspect_protected_root_files(const UpdateFolders& folders,
                                  const UpdateManifestOutput& manifest) {
  // Only the few protected names are looked up: no set of every path.
  ComparePathSet listed;
  for (const IncludedManifestFile& f : included_manifest_file_keys(manifest)) {
    // Only included files count, so a protected name that the manifest also excludes is treated as
    // not listed.
    if (is_protected_root_key(f.key)) listed.insert(f.key);
  }
  std::string missing;
  for (const ProtectedFile& f : kProtectedRootFiles) {
    auto relative = validate_update_path(f.name);
    if (!relative) {
      append_verification_log(folders,
                              "Failed to inspect protected root bootstrap files in manifest: " +
                                  relative.error().message);
      // Names gathered so far are dropped; the log gets the error alone.
      return;
    }
    if (exists_at_root(folders.game(), *relative)) continue;
    // The table's names serve directly as keys, so a new entry must be written in key form or it
    // would never match.
    if (listed.contains(f.name)) continue;
    if (!missing.empty()) missing += ", ";
    missing += f.name;
  }
  if (!missing.empty()) {
    append_verification_log(
        folders,
        "Manifest is missing protected root files that cannot be restored from the published "
        "release, but verification will continue: " +
            missing);
  }
}

}  // namespace pelmo::updater
