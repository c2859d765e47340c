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

#include "common/base/expected.h"
#include "common/files/ownership.h"

struct stat;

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

// The folder part of `file_path` ("" when it has none).
std::string parent_folder(const std::string& file_path);

// Creates every missing folder above `file_path`; the system's reason when
// that failed.
Expected<Unit, std::string> create_parent_folders(const std::string& file_path);

// Creates the folder 0700 (less the umask) at mkdir, so that it is never
// open to others, and every missing folder above it in the usual mode; done
// when it is created or already there (in whatever form), else the system's
// reason.
Expected<Unit, std::string> create_private_folder(const std::string& folder);

// Whether `folder` is a folder (not a link to one) of the user's own that
// neither its group nor others may write to: only such a folder's documents
// are the user's. The reason in `error` when it is not.
bool is_private_folder(const std::string& folder, std::string* error = nullptr);
// The same rule for an entry's own attributes (a link not followed), the
// reason in `error` when it is no such folder. Every folder the launcher
// keeps documents in is judged by it.
bool is_private_folder(const struct stat& st, std::string* error = nullptr);
// The same, with "writable by nobody else" as `ownership` judges it (a
// group of the user's alone may write the folder where it knows one).
bool is_private_folder(const struct stat& st, const files::Ownership& ownership,
                       std::string* error = nullptr);

// The folder made ready for the user's documents: created as
// create_private_folder does when missing, then used only when
// is_private_folder holds; else the reason, of either.
Expected<Unit, std::string> ensure_private_folder(const std::string& folder);

}  // namespace pelmo::platform
