// The client folder's inventory: every regular file below the root with its
// size and modification time, keyed by the key form of its relative path,
// taken without opening a single file; and the fingerprint that stands for it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "models/json/expected.h"
#include "shared/client_path_forms.h"

namespace pelmo::quillet {

struct InventoryEntry {
  std::optional<std::int64_t> modified_unix_seconds;  // none before 1970
  std::uint64_t size = 0;
  // The path below the root as it lies on disk (bytes, '/' separated): what
  // the hasher opens, whatever letter case the manifest spells it in.
  std::string disk_path;
};

using ClientInventory = std::map<std::string, InventoryEntry>;

// The key of a path below the root: its key form, which for a path in that
// form is its compare form too; none when it is empty or the path is not in
// key form (letter case aside), so that no manifest path names it.
std::optional<std::string> relative_inventory_key(std::string_view relative);

using paths::FolderNeeded;

// Walks the folder in parallel, one task per directory, on the process-wide
// work pool, each folder opened below its parent's descriptor. Links, FIFOs,
// sockets and devices are left out, and so are the implicitly excluded
// folders, which are not even entered. A folder that cannot be listed fails
// the walk only when `needed` says a manifest file may lie below it; any
// other is passed over (by default every one fails it).
Expected<ClientInventory, std::string> take_client_inventory(
    int root_fd, const std::string& root_display,
    const FolderNeeded& needed = [](std::string_view) { return true; });

// BLAKE3 over "key|size|seconds\n" (seconds "-" when absent) in key order.
std::string inventory_fingerprint(const ClientInventory& inventory);

}  // namespace pelmo::quillet
