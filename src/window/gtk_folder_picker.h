// The native dialogs of the windowed program: GTK file choosers in folder
// and open-file mode, opened on the GTK main loop (which must be running on
// the main thread) and answering when the player closes them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/folder_picker.h"

namespace pelmo::window {

std::shared_ptr<platform::FolderPicker> make_gtk_folder_picker();

// The GTK pattern for a file name extension, matching it in any letter case
// (GTK 3 patterns are case-sensitive): "png" gives "*.[pP][nN][gG]".
std::string any_case_extension_pattern(std::string_view extension);

}  // namespace pelmo::window
