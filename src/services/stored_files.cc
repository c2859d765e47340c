/*
 * Maps a document's name to its path in the data folder or the legacy folder, for writing, reading
 * and clearing. No state is kept between calls: each one asks the platform for the folders again,
 * so a returned path only reflects the disk at that moment.
 */
#include "services/stored_files.h"

#include "common/files/replace_file.h"
#include "platform/file_status.h"
#include "platform/local_data.h"

namespace pelmo::services {

std::optional<std::string> launcher_data_file_path(std::string_view file_name) {
  auto folder = platform::launcher_data_dir();
  if (!folder) return std::nullopt;
  return platform::join_path(*folder, file_name);
}

std::optional<std::string> resolve_stored_file_for_read(std::string_view file_name) {
  auto folder = platform::launcher_data_dir();
  if (!folder) return std::nullopt;
  std::string current = platform::join_path(*folder, file_name);
  // Serves two decisions: a private folder may supply the document at once, and further down a
  // folder that exists without being private gives none instead of a path.
  bool usable = platform::is_private_folder(*folder);
  if (usable && platform::is_regular_file(current)) return current;
  if (auto legacy = platform::legacy_data_dir(); legacy && platform::is_private_folder(*legacy)) {
    std::string path = platform::join_path(*legacy, file_name);
    if (platform::is_regular_file(path)) return path;
  }
  // A folder another user could have filled holds nothing of the user's.
  if (!usable && platform::entry_exists(*folder)) return std::nullopt;
  // Reached when neither folder supplied the document, so a caller must still test that the file
  // is there.
  return current;
}

Result<Unit> clear_stored_file(std::string_view file_name, std::string_view code,
                               std::string_view label) {
  auto current = platform::launcher_data_dir();
  auto legacy = platform::legacy_data_dir();
  if (!current || !legacy) return Unit{};
  for (const std::string& folder : {*current, *legacy}) {
    std::string path = platform::join_path(folder, file_name);
    // An absent entry is skipped, so clearing a second time succeeds.
    if (!platform::entry_exists(path)) continue;
    if (auto removed = files::remove_file(path); !removed) {
      return unexpected(app_error(code, "Failed to clear the " + std::string(label) + " file " +
                                            path + ": " + removed.error()));
    }
  }
  return Unit{};
}

}  // namespace pelmo::services
