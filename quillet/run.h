// One verification run: manifest, cache, background writers, scan, saved
// cache and scan result, in that order.
#pragma once

#include <string>

#include "common/base/expected.h"
#include "common/files/ownership.h"
#include "quillet/command_line.h"
#include "quillet/filesystem/run_files.h"

namespace pelmo::quillet {

// Fails with one message text; warnings go to standard error as they come.
// `handed` holds what the launcher handed over: the folders the run works
// below, and whose files' times are trusted (by default, a run by hand's:
// every path as written, modes kept, for the running user).
Expected<Unit, std::string> run_hasher(const HasherOptions& options,
                                       const HandedFolders& handed = {});

// The whole program: arguments without the program name in, exit code out.
int hasher_main(const std::vector<std::string>& args);

}  // namespace pelmo::quillet
