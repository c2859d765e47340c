// The client folder's inventory (every plain file's size and time, taken
// from the folder listings alone) and the test that lets the launcher reuse
// an earlier plan without hashing anything: same release, same channel
// state, the same missing files, and every present file still as the hash
// cache recorded it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/files/client_files.h"
#include "common/files/client_path_forms.h"
#include "common/files/folder.h"
#include "common/files/ownership.h"
#include "models/app_error.h"
#include "models/update_manifest.h"
#include "models/update_plan.h"

namespace pelmo::updater {

class UpdateFolders;

struct ClientFolderInventoryEntry {
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified_unix_seconds;  // none before 1970
  // The path below the folder as it lies on disk ('/' separated): what is
  // opened when the file has to be hashed.
  std::string disk_path;
  // The file's identity, which the file opened for hashing must still have.
  dev_t device = 0;
  ino_t inode = 0;
  // Whether its size and time may stand for its content
  // (files::Ownership::times_trusted): a remembered digest is trusted only
  // for a file that nobody but the user or root can have changed.
  bool times_trusted = true;

  bool operator==(const ClientFolderInventoryEntry&) const = default;
};

// By key form (files::normalize_client_path), in byte order; only files that
// a manifest path can name. Names that differ only in letter case share a
// key: the file a manifest path names among them is then found on disk, by
// the rule that placing and the launch follow (common/files/client_files.h).
struct ClientFolderInventory : files::ClientFileIndex<ClientFolderInventoryEntry> {
  // How the folder's files were judged.
  files::Ownership ownership;
};

// The record of the file that the manifest path `path` names (`key` its key
// form), or null when that is no regular file of the inventory's folder;
// `found` holds a record made from the disk.
const ClientFolderInventoryEntry* find_client_file(
    const ClientFolderInventory& inventory, std::string_view key, std::string_view path,
    std::optional<ClientFolderInventoryEntry>& found);

using files::FolderNeeded;

// The folders below which the manifest's included files lie (the manifest
// outlives the answer).
FolderNeeded manifest_folders(const UpdateManifestOutput& manifest);

// Links are neither recorded nor entered; implicitly excluded folders are
// not entered and excluded files not recorded. No file is opened. Each
// folder is opened below its parent's descriptor, however deep it lies, and
// only where `needed` says a manifest file may lie below it (by default
// everywhere): a folder that none can lie below is not entered, and one that
// is entered but cannot be listed fails the walk. Every entry costs its own
// name, not its depth.
Result<ClientFolderInventory> inventory_client_folder(
    const files::Folder& client_folder, const files::Ownership& ownership,
    const FolderNeeded& needed = [](std::string_view) { return true; });

// The compare form of `entry` below the folder, or none (not below it, or
// an empty form).
std::optional<std::string> client_relative_compare_path(const std::string& client_folder,
                                                        const std::string& entry);

// Never fails: any obstacle is a false. A present file whose times are not
// trusted makes any plan stale: only its digest can tell.
bool cached_plan_still_valid(const UpdateFolders& folders, const ClientUpdatePlanOutput& plan,
                             const UpdateChannelStateOutput& channel_state,
                             const UpdateManifestOutput& manifest);

}  // namespace pelmo::updater
