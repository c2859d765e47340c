// The native folder dialog of the windowed program: a GTK file chooser in
// folder mode, opened on the GTK main loop (which must be running on the
// main thread) and answering when the player closes it.
#pragma once

#include <memory>

#include "platform/folder_picker.h"

namespace pelmo::platform {

std::shared_ptr<FolderPicker> make_gtk_folder_picker();

}  // namespace pelmo::platform
