/*
 * Makes the next check start afresh after a refused launch: it resolves the game folder, opens the
 * workspace there, gives up the kept plan and then the program's cache entry, and logs how the
 * cache step ended.
 */
#include "updater/refused_program.h"

#include <string>

#include "common/base/text.h"
#include "common/files/handed_workspace.h"
#include "platform/file_status.h"
#include "platform/local_data.h"
#include "updater/hash_cache.h"
#include "updater/prepared_plan_file.h"
#include "updater/update_folders.h"
#include "updater/verification_log.h"

namespace pelmo::updater {

Result<Unit> forget_refused_program(std::string_view game_working_directory,
                                    ClientArchitecture architecture) {
  // The folder as the launch resolved it.
  auto canonical = platform::canonical_path(std::string(trim_unicode(game_working_directory)));
  // A folder that cannot be resolved counts as success, since there is then no workspace to look
  // in.
  if (!canonical) return Unit{};
  // This tests only that the name exists; a workspace that fails to open shows up as
  // workspace_error() below.
  if (!platform::entry_exists(platform::join_path(*canonical, files::kWorkspaceFolderName)))
    return Unit{};
  UpdateFolders folders = UpdateFolders::open(*canonical);
  if (folders.workspace_error()) return unexpected(*folders.workspace_error());
  // The plan goes first, so a failure to drop the cache entry cannot keep this step from running.
  forget_prepared_plan(folders.workspace());
  // The result is held instead of returned at once, so that a failure reaches the log before the
  // caller.
  auto forgotten = forget_hash_cache_entry(folders.workspace(), program_key(architecture));
  const std::string program = program_relative_path(architecture);
  if (!forgotten) {
    append_verification_log(folders, "The launch refused the game program '" + program +
                                         "'; its hash cache entry could not be dropped: " +
                                         format_error_for_log(forgotten.error()));
    return forgotten;
  }
  append_verification_log(folders, "The launch refused the game program '" + program +
                                       "'; the launcher dropped its hash cache entry and the "
                                       "kept plan, so the next check hashes it.");
  return Unit{};
}

}  // namespace pelmo::updater
