// The client folder's inventory: every regular file below the root with its
// size and modification time, keyed by the key form of its relative path,
// taken without opening a single file; and the fingerprint that stands for it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/base/expected.h"
#include "common/files/client_files.h"
#include "common/files/client_path_forms.h"
#include "common/files/ownership.h"

namespace pelmo::quillet {

struct InventoryEntry {
  std::optional<std::int64_t> modified_unix_seconds;  // none before 1970
  std::uint64_t size = 0;
  // The path below the root as it lies on disk (bytes, '/' separated): what
  // the hasher opens, whatever letter case the manifest spells it in.
  std::string disk_path;
  // Whether nobody but the user or root can have changed it, so that its
  // size and time may stand for its content (files::Ownership).
  bool times_trusted = true;
};

// By key form. Names that differ only in letter case (possible on a disk
// that tells case apart) share a key: the file a manifest path names among
// them is then found on disk, by the rule that placing and the launch follow
// (common/files/client_files.h).
struct ClientInventory : files::ClientFileIndex<InventoryEntry> {
  // What the times of its files were judged by, the files found on disk
  // below twins too.
  files::Ownership ownership;
};

// The record of the file that a manifest path names, `relative` being its
// path below the root (manifest_relative_path) and `key` its key form, or
// null when that is no regular file of the inventory's folder; `found` holds
// a record made from the disk.
const InventoryEntry* find_client_file(const ClientInventory& inventory, std::string_view key,
                                       std::string_view relative,
                                       std::optional<InventoryEntry>& found);

// The key of a path below the root: its key form, which for a path in that
// form is its compare form too; none when it is empty or the path is not in
// key form (letter case aside), so that no manifest path names it.
std::optional<std::string> relative_inventory_key(std::string_view relative);

using files::FolderNeeded;

// Walks the folder in parallel, one task per directory, on the process-wide
// work pool, each folder opened below its parent's descriptor. Links, FIFOs,
// sockets and devices are left out, and so are the implicitly excluded
// folders, which are not even entered. A folder that cannot be listed fails
// the walk only when `needed` says a manifest file may lie below it; any
// other is passed over (by default every one fails it). Each file's times
// are judged by `ownership`, from the status the walk reads anyway.
Expected<ClientInventory, std::string> take_client_inventory(
    int root_fd, const std::string& root_display, const files::Ownership& ownership = {},
    const FolderNeeded& needed = [](std::string_view) { return true; });

// BLAKE3 over "key|size|seconds\n" (seconds "-" when absent), one line a
// file in key order (files that share a key in the order of their paths).
std::string inventory_fingerprint(const ClientInventory& inventory);

}  // namespace pelmo::quillet
