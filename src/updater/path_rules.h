// Which manifest paths take part in verification and repair, which name the
// player's own configuration files at the top of the client folder (never
// overwritten while they exist), and which of those may be restored when
// missing. Every rule judges the file a path names, on the key form of the
// path (files::normalize_client_path): the very file that placing writes to
// and the hasher reads, whatever separators and blanks the manifest wrote.
//
// These are the launcher's own lists: the hasher's differ (it excludes
// fewer folders and protects log.txt).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/files/client_path_forms.h"
#include "common/files/folder.h"
#include "models/app_error.h"
#include "models/update_manifest.h"

namespace pelmo::updater {

class UpdateFolders;

using files::normalize_client_path;

// Key forms, ordered by byte values; duplicates collapse.
using ComparePathSet = std::set<std::string, std::less<>>;

// The workspace, the recycle bin, the guild emblems, the launcher and
// hasher programs (under their Windows and Linux names) and the
// game's own log.
bool is_excluded_update_path(std::string_view path);
// The same test on a path already in its key form (normalised once).
bool is_excluded_key(std::string_view key);
// The key forms of the paths.
ComparePathSet compare_path_set(const std::vector<std::string>& paths);
// Neither in the manifest's excludedPaths (exact key form) nor implicitly
// excluded.
bool is_included_update_path(const ComparePathSet& excluded, std::string_view path);
std::vector<const UpdateManifestFileOutput*> included_manifest_files(
    const UpdateManifestOutput& manifest);
// The included files with the key form of each path, normalised once for
// all the tests a caller makes on it.
struct IncludedManifestFile {
  const UpdateManifestFileOutput* file;
  std::string key;
};
std::vector<IncludedManifestFile> included_manifest_file_keys(const UpdateManifestOutput& manifest);

// UPDATE_PLAN_INCONSISTENT "The update manifest names one client file
// twice: '<path>' and '<path>'." when two included files share their key
// form: no plan of such a manifest can hold for both.
Result<Unit> check_manifest_names_each_file_once(const UpdateManifestOutput& manifest);

// system.cfg, systemoptiongraphics.cfg, clientinfo1223465.ini, chat.log,
// pub.key at the root of the folder.
bool is_launcher_protected_root_file(std::string_view path);
bool is_protected_root_key(std::string_view key);
// False for a path that is not protected; for one that is, whether anything
// (followed through links) exists at its place in the folder. The path check's
// error for an invalid path.
Result<bool> protected_root_file_present(const files::Folder& client_folder, std::string_view path);
// repairIfMissingPaths without the protected files that are never restored
// (chat.log, clientinfo1223465.ini).
ComparePathSet repair_if_missing_set(const std::vector<std::string>& paths);

// Logs the protected files that are absent and that the release cannot
// restore; never fails.
void inspect_protected_root_files(const UpdateFolders& folders,
                                  const UpdateManifestOutput& manifest);

}  // namespace pelmo::updater
