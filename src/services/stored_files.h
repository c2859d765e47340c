// Where the launcher's documents are written and read, and how the saved
// sign-in and the remembered login are cleared. Every write goes to the data
// folder; a read falls back to the legacy folder of an earlier build only
// when the data folder has no such document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/app_error.h"

namespace pelmo::services {

inline constexpr std::string_view kLauncherSettingsFile = "launcher-settings.json";
inline constexpr std::string_view kSavedAuthSessionFile = "saved-auth-session.json";
inline constexpr std::string_view kRememberedLoginFile = "remembered-login.json";

// The document's path in the data folder (which may not exist yet); none
// when there is no data folder.
std::optional<std::string> launcher_data_file_path(std::string_view file_name);

// The data folder's document when it is a regular file (links followed),
// else the legacy folder's when that one is, else the data folder's path of
// a document that is not there. A folder is only looked in when it is a
// private one of the user's (platform::is_private_folder); none when there
// is no data folder, or when it is there and is not such a folder.
std::optional<std::string> resolve_stored_file_for_read(std::string_view file_name);

// Deletes the document from the data folder, then from the legacy folder,
// stopping at the first entry that exists and cannot be deleted (a folder of
// that name included): "Failed to clear the <label> file <path>: <reason>"
// with `code`. No data folder: nothing to clear.
Result<Unit> clear_stored_file(std::string_view file_name, std::string_view code,
                               std::string_view label);

}  // namespace pelmo::services
