// The user's local application data folder and the launcher's folders in it.
//
// LOCALAPPDATA is taken verbatim when it is set (not trimmed, not required to
// exist or be absolute; an empty value makes the paths relative to the working
// folder). Without it the XDG data folder stands in: $XDG_DATA_HOME when it is
// an absolute path, else ~/.local/share. Paths are joined with "/".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmo::platform {

inline constexpr std::string_view kLauncherFolderName = "com.pelmoruvo.launcher";
inline constexpr std::string_view kLegacyFolderName = "com.ruvo.launchertest";

std::optional<std::string> local_app_data_dir();
// <local app data>/com.pelmoruvo.launcher
std::optional<std::string> launcher_data_dir();
// <local app data>/com.ruvo.launchertest, read only
std::optional<std::string> legacy_data_dir();

// `folder` joined with `name` by one "/" (an empty folder gives `name`).
std::string join_path(std::string_view folder, std::string_view name);

// Creates every missing folder above `file_path`; false when that failed.
bool create_parent_folders(const std::string& file_path);

}  // namespace pelmo::platform
