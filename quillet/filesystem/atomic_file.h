// Whole-file reads and writes, and replacing a file by renaming a complete
// temporary one over it, so that a reader (or a crash) only ever sees the old
// or the new content. Errors are the operating system's texts.
#pragma once

#include <string>
#include <string_view>

#include "models/json/expected.h"
#include "shared/replace_file.h"

namespace pelmo::quillet {

// Shared with the launcher, which writes its documents the same way.
using files::parent_folder;
using files::read_text_file;
using files::rename_over;
using files::replace_through;
using files::with_extension;
using files::write_new_file;
using files::write_whole_file;

// Creates the folder and every missing folder above it.
Expected<Unit, std::string> create_folders(const std::string& path);

// Whether the path's metadata can be read.
bool path_exists(const std::string& path);

Expected<Unit, std::string> remove_file(const std::string& path);

}  // namespace pelmo::quillet
