// The launcher settings file, launcher-settings.json: the page's settings as
// indented JSON in the data folder, not protected. Saving checks the four
// identifying texts and stores every text trimmed, the language and the
// client architecture normalised; loading gives back what the file holds,
// unchecked, so a hand-edited file comes back as it stands.
#pragma once

#include <optional>

#include "models/app_error.h"
#include "models/settings.h"

namespace pelmo::services {

// None when there is no data folder or no settings file in either folder.
Result<std::optional<PersistedLauncherSettings>> read_launcher_settings();

Result<Unit> write_launcher_settings(PersistedLauncherSettings settings);

// The checks and normalisation of a save, without the write: the record as
// it would be stored, or the first blank required text.
Result<PersistedLauncherSettings> normalize_launcher_settings(PersistedLauncherSettings settings);

// "en", "de", "es", "pl", "ru" or "tr" after trimming and ASCII lower-casing;
// anything else is "fr".
std::string normalize_language(std::string_view language);

// "x86" for "x86" or "32" after trimming and ASCII lower-casing, else "x64".
std::string normalize_client_architecture(std::string_view architecture);

}  // namespace pelmo::services
