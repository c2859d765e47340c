// Moving an entry of a folder that others may shape, and telling afterwards
// which entry arrived: between a look at a name and a rename of it, another
// account that may write the folder can put something else there, and the
// rename then carries that instead.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "common/files/folder.h"

namespace pelmo::platform {

// Which entry a name stands for: its device and inode.
struct EntryIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  static EntryIdentity of(const struct stat& st) { return {st.st_dev, st.st_ino}; }
  bool operator==(const EntryIdentity&) const = default;
};

// The identity of the entry `name` of `folder`, taken through a descriptor
// of the entry itself opened without following a link (a link is judged as
// itself); none when nothing is there.
std::optional<EntryIdentity> entry_identity(const files::Folder& folder, const std::string& name);

// Renames `from` of `from_folder` to `to` of `to_folder` only when nothing
// stands at `to` (EEXIST otherwise): whatever another account put at the
// name meanwhile is never replaced. Where the file system cannot rename so,
// the name is looked at first.
[[nodiscard]] int rename_without_replacing(const files::Folder& from_folder,
                                           const std::string& from, const files::Folder& to_folder,
                                           const std::string& to);

}  // namespace pelmo::platform
