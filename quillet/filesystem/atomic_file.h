// Whole-file reads and writes, and replacing a file by renaming a complete
// temporary one over it, so that a reader (or a crash) only ever sees the old
// or the new content. Errors are the operating system's texts.
#pragma once

#include <string>
#include <string_view>

#include "models/json/expected.h"

namespace pelmo::quillet {

// The whole file as UTF-8 text; "stream did not contain valid UTF-8" when it
// is not.
Expected<std::string, std::string> read_text_file(const std::string& path);

// Creates or truncates the file and writes `content`; with `sync`, asks the
// system to put it on the disk (a failure of that alone is ignored).
Expected<Unit, std::string> write_whole_file(const std::string& path, std::string_view content,
                                             bool sync = false);

// Moves `from` over `to` in one step, replacing what is there.
Expected<Unit, std::string> rename_over(const std::string& from, const std::string& to);

// The path with its extension replaced by `extension` ("a/b.json" and
// "json.tmp" give "a/b.json.tmp"; a name without extension gets one).
std::string with_extension(const std::string& path, std::string_view extension);

// The folder part of a path, "" when it has none.
std::string parent_folder(const std::string& path);

// Creates the folder and every missing folder above it.
Expected<Unit, std::string> create_folders(const std::string& path);

// Whether the path's metadata can be read.
bool path_exists(const std::string& path);

Expected<Unit, std::string> remove_file(const std::string& path);

}  // namespace pelmo::quillet
