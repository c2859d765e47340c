/*
 * Loads and saves the launcher's settings document. A save puts the record into its stored form
 * first, so a blank required text stops it before the disk is touched; then it readies the folder
 * and replaces the file in one step. A load takes the path picked by resolve_stored_file_for_read
 * and tells an absent document, which is no error, from one that exists but cannot be used.
 */
#include "services/settings_store.h"

#include <array>
#include <string>

#include "common/base/text.h"
#include "common/files/replace_file.h"
#include "platform/atomic_file.h"
#include "platform/file_status.h"
#include "platform/local_data.h"
#include "services/account_validation.h"
#include "services/game_launch.h"
#include "services/stored_files.h"

namespace pelmo::services {

namespace {

constexpr std::string_view kLoadFailed = "LAUNCHER_SETTINGS_LOAD_FAILED";
constexpr std::string_view kSaveFailed = "LAUNCHER_SETTINGS_SAVE_FAILED";

}  // namespace

// The whole code must match: " DE " gives "de", while "en-US" is not cut down to "en" and gives
// "fr", as does an empty text.
std::string normalize_language(std::string_view language) {
  static constexpr std::array<std::string_view, 6> kKept = {"en", "de", "es", "pl", "ru", "tr"};
  std::string code = ascii_lower(trim_unicode(language));
  for (std::string_view kept : kKept) {
    if (code == kept) return code;
  }
  return "fr";
}

// The pelmo:: prefix reaches the outer function that returns a ClientArchitecture; without it the
// name would resolve to this function.
std::string normalize_client_architecture(std::string_view architecture) {
  // The same rule that picks the game's executable.
  return pelmo::normalize_client_architecture(architecture) == ClientArchitecture::kX86 ? "x86"
                                                                                        : "x64";
}

Result<PersistedLauncherSettings> normalize_launcher_settings(PersistedLauncherSettings settings) {
  struct Required {
    std::string* text;
    std::string_view label;
  };
  // The pointers lead into the by-value parameter, so trimming through them changes the record
  // that is returned. The order decides which label is reported when several texts are blank: the
  // user ID comes before the device ID.
  const std::array<Required, 4> required = {{
      {&settings.user_id, "User ID"},
      {&settings.launcher_version, "Launcher version"},
      {&settings.game_version, "Game version"},
      {&settings.device_id, "Device ID"},
  }};
  for (const Required& r : required) {
    PELMO_TRY(require_non_blank(*r.text, r.label));
  }
  for (const Required& r : required) *r.text = std::string(trim_unicode(*r.text));
  settings.language = normalize_language(settings.language);
  settings.client_architecture = normalize_client_architecture(settings.client_architecture);
  // Trimmed but not required, so an empty working directory can be saved.
  settings.game_working_directory = std::string(trim_unicode(settings.game_working_directory));
  return settings;
}

Result<std::optional<PersistedLauncherSettings>> read_launcher_settings() {
  auto path = resolve_stored_file_for_read(kLauncherSettingsFile);
  // The resolver may name a document that is not there; the file test turns that case into none
  // instead of a load error.
  if (!path || !platform::is_regular_file(*path)) return std::optional<PersistedLauncherSettings>();
  auto text = files::read_text_file(*path);
  if (!text) {
    return unexpected(app_error(
        kLoadFailed,
        "Saved launcher settings could not be loaded. Default settings will be used for now."));
  }
  auto settings = json::from_text<PersistedLauncherSettings>(*text);
  if (!settings) {
    return unexpected(app_error(
        kLoadFailed,
        "Saved launcher settings could not be read. Default settings will be used for now."));
  }
  return std::optional<PersistedLauncherSettings>(std::move(*settings));
}

Result<Unit> write_launcher_settings(PersistedLauncherSettings settings) {
  auto stored = normalize_launcher_settings(std::move(settings));
  PELMO_TRY(stored);
  // The data folder even when the settings were read from the legacy one, so that the next read
  // finds the new copy first.
  auto path = launcher_data_file_path(kLauncherSettingsFile);
  if (!path)
    return unexpected(
        app_error(kSaveFailed, "Launcher settings could not be saved on this PC right now."));
  if (!platform::ensure_private_folder(platform::parent_folder(*path)) ||
      !platform::replace_file_atomically(*path, json::to_json_indented(*stored),
                                         platform::FileAccess::kShared)) {
    return unexpected(app_error(kSaveFailed, "Launcher settings could not be saved right now."));
  }
  return Unit{};
}

}  // namespace pelmo::services
