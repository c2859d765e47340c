#include "quillet/filesystem/inventory.h"

#include <blake3.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/task_group.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "common/base/error_text.h"
#include "common/base/hashing.h"
#include "common/base/text.h"
#include "quillet/filesystem/client_file.h"
#include "quillet/filesystem/client_paths.h"

namespace pelmo::quillet {

namespace {

struct WalkState {
  WalkState(const std::string& display, const files::Ownership& judged_by,
            const FolderNeeded& folder_needed, tbb::task_group& group)
      : root_display(display), ownership(judged_by), needed(folder_needed), tasks(group) {}
  const std::string& root_display;
  const files::Ownership ownership;
  const FolderNeeded& needed;
  tbb::task_group& tasks;
  std::mutex map_mutex;
  ClientInventory map;
  std::mutex error_mutex;
  std::atomic<bool> failed{false};
  std::optional<std::string> error;

  void record_error(std::string text) {
    std::lock_guard lock(error_mutex);
    if (!error) error = std::move(text);
    failed.store(true);
  }
  std::string display(const std::string& relative) const {
    return relative.empty() ? root_display : root_display + "/" + display_text(relative);
  }
};

// A folder of the walk, as its entries need it. Each entry's name is added
// to what its folder carries, so that an entry costs the walk its own name,
// not the path above it (a chain of folders thousands deep would otherwise
// cost the square of its depth); the whole path and key are put together
// from the chain of parents only for what is recorded or shown.
struct Folder {
  Folder() = default;
  Folder(Folder&&) = default;
  // Lets go of the folders above one at a time, where this was the last to
  // hold them: a chain thousands deep would otherwise be let go of through
  // as many nested calls.
  ~Folder() {
    for (auto up = std::move(parent); up && up.use_count() == 1;) up = std::move(up->parent);
  }

  mutable std::shared_ptr<const Folder> parent;  // none for the root
  std::string name;                              // as on disk
  // Whether its path below the root is in key form (the root's counts as
  // such), and then its name's key form and the first bytes of its key, all
  // that the implicit exclusions look at.
  bool keyed = true;
  std::string key_piece;
  std::string key_head;
};
using FolderRef = std::shared_ptr<const Folder>;

std::string path_below(const std::string& folder, std::string_view entry) {
  std::string path = folder;
  if (!path.empty()) path += '/';
  path += entry;
  return path;
}

// Its path below the root, joined of its parents' and its own `piece` (the
// names as on disk, or their key forms).
std::string joined(const Folder& folder, std::string Folder::*piece) {
  std::vector<const Folder*> chain;
  std::size_t size = 0;
  for (const Folder* f = &folder; f->parent; f = f->parent.get()) {
    chain.push_back(f);
    size += (f->*piece).size() + 1;
  }
  std::string out;
  out.reserve(size);
  for (auto f = chain.rbegin(); f != chain.rend(); ++f) {
    if (!out.empty()) out += '/';
    out += (*f)->*piece;
  }
  return out;
}

// The entry `name` of the folder: what a subfolder carries, or what the
// entry's key needs besides its folder's.
Folder entry_of_folder(const FolderRef& folder, std::string_view name) {
  Folder entry;
  entry.parent = folder;
  entry.name = name;
  std::optional<std::string> piece;
  if (folder->keyed) piece = relative_inventory_key(display_text(name));
  entry.keyed = piece.has_value();
  if (!entry.keyed) return entry;
  entry.key_piece = std::move(*piece);
  // A head shorter than the span is the folder's whole key.
  entry.key_head = folder->key_head;
  if (entry.key_head.size() < kImplicitExclusionSpan) {
    if (folder->parent) entry.key_head += '/';
    entry.key_head.append(entry.key_piece, 0, kImplicitExclusionSpan - entry.key_head.size());
  }
  return entry;
}

struct Collected {
  std::string key;
  InventoryEntry entry;
};

InventoryEntry entry_of(const struct stat& st, std::string disk_path,
                        const files::Ownership& ownership) {
  std::optional<std::int64_t> seconds;
  if (st.st_mtim.tv_sec >= 0) seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return {seconds, static_cast<std::uint64_t>(st.st_size), std::move(disk_path),
          ownership.times_trusted(st)};
}

// A folder's descriptor, kept open until the last of its subfolders has
// opened itself below it.
using SharedFd = std::shared_ptr<const UniqueFd>;

void walk_client_directory(WalkState& state, SharedFd parent, FolderRef folder);

// The task lets go of the parent as soon as the folder has opened itself.
struct FolderWalk {
  WalkState* state;
  mutable SharedFd parent;
  FolderRef folder;
  void operator()() const { walk_client_directory(*state, std::move(parent), folder); }
};

void spawn_walk(WalkState& state, SharedFd parent, FolderRef folder) {
  state.tasks.run(FolderWalk{&state, std::move(parent), std::move(folder)});
}

// A folder that cannot be listed stops the walk only when a manifest file
// may lie below it; any other is passed over with what it holds.
void folder_failed(WalkState& state, const Folder& folder, std::string text) {
  bool needed = !folder.parent ? state.needed("")
                               : folder.keyed && state.needed(joined(folder, &Folder::key_piece));
  if (needed) state.record_error(std::move(text));
}

// A regular file of a folder that is being listed, and any other entry
// (links, FIFOs, sockets, devices, folders), which are not client files but
// take part in the choice among names that differ only in letter case.
struct Listed {
  std::string key_piece;
  std::string name;  // files only
  struct stat status;
  bool file;
};

// Hands what a folder held to the inventory: files under their keys and
// paths, and of the other entries those whose key another entry of the
// folder shares. No other can share a key with an entry elsewhere unless
// folders above them already do, which the folder that holds those tells.
void record_listing(WalkState& state, const Folder& folder, const std::vector<Listed>& listed) {
  std::vector<std::string_view> pieces;
  pieces.reserve(listed.size());
  for (const Listed& l : listed) pieces.push_back(l.key_piece);
  std::sort(pieces.begin(), pieces.end());
  auto recorded = [&](const Listed& l) {
    if (l.file) return true;
    auto at = std::lower_bound(pieces.begin(), pieces.end(), l.key_piece);
    return at + 1 != pieces.end() && at[1] == l.key_piece;
  };
  // Most folders of a deep chain hold only the next one: nothing to record.
  if (std::none_of(listed.begin(), listed.end(), recorded)) return;
  const std::string key = joined(folder, &Folder::key_piece);
  const std::string relative = joined(folder, &Folder::name);
  std::vector<Collected> files;
  std::vector<std::string> others;
  for (const Listed& l : listed) {
    if (l.file) {
      files.push_back({path_below(key, l.key_piece),
                       entry_of(l.status, path_below(relative, l.name), state.ownership)});
    } else if (recorded(l)) {
      others.push_back(path_below(key, l.key_piece));
    }
  }
  std::lock_guard lock(state.map_mutex);
  for (auto& c : files) state.map.add_file(std::move(c.key), std::move(c.entry));
  for (auto& other : others) state.map.add_other(std::move(other));
}

// Lists one folder, hands its subfolders but the last to tasks of their
// own, and gives that one back, with its own descriptor in `own`.
FolderRef list_client_directory(WalkState& state, SharedFd parent, const FolderRef& folder,
                                SharedFd& own_out) {
  if (state.failed.load()) return nullptr;
  auto shown = [&] { return state.display(joined(*folder, &Folder::name)); };
  // Each folder is opened by its own name below its parent's descriptor, so
  // that no path, however deep the folder lies, is ever longer than a name.
  auto fd = open_client_directory(parent->get(), folder->name);
  parent.reset();
  if (!fd) {
    folder_failed(state, *folder, "Failed to enumerate '" + shown() + "': " + fd.error());
    return nullptr;
  }
  auto own = std::make_shared<const UniqueFd>(std::move(fd).value());
  int listing = ::fcntl(own->get(), F_DUPFD_CLOEXEC, 0);
  DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
  if (dir == nullptr) {
    int error = errno;
    if (listing >= 0) ::close(listing);
    folder_failed(state, *folder, "Failed to enumerate '" + shown() + "': " + error_text(error));
    return nullptr;
  }
  int dir_fd = dirfd(dir);
  std::vector<Listed> listed;
  FolderRef kept_back;
  bool complete = false;
  for (;;) {
    if (state.failed.load(std::memory_order_relaxed)) break;
    errno = 0;
    dirent* e = readdir(dir);
    if (e == nullptr) {
      if (errno != 0) {
        folder_failed(state, *folder,
                      "Failed to enumerate an entry under '" + shown() + "': " + error_text(errno));
      } else {
        complete = true;
      }
      break;
    }
    std::string_view entry_name = e->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    unsigned char type = e->d_type;
    struct stat st {};
    if (type == DT_REG || type == DT_UNKNOWN) {
      if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // A file removed since the listing was read is simply not there.
        if (errno == ENOENT) continue;
        int error = errno;
        folder_failed(state, *folder,
                      "Failed to read metadata for discovered path '" +
                          state.display(path_below(joined(*folder, &Folder::name), entry_name)) +
                          "': " + error_text(error));
        break;
      }
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    Folder entry = entry_of_folder(folder, entry_name);
    if (entry.keyed && is_implicitly_excluded_key(entry.key_head))
      continue;  // a folder is not even entered
    if (entry.keyed)
      listed.push_back({entry.key_piece, type == DT_REG ? entry.name : "", st, type == DT_REG});
    if (type != DT_DIR) continue;
    if (kept_back) spawn_walk(state, own, std::move(kept_back));
    kept_back = std::make_shared<const Folder>(std::move(entry));
  }
  closedir(dir);
  if (complete && !listed.empty()) record_listing(state, *folder, listed);
  own_out = std::move(own);
  return kept_back;
}

// The last subfolder of each folder is walked by the same task once the
// folder is done: a chain of folders, each found only when the one above it
// is listed, then costs no hand-over from thread to thread at every level.
void walk_client_directory(WalkState& state, SharedFd parent, FolderRef folder) {
  for (SharedFd own; folder; parent = std::move(own)) {
    folder = list_client_directory(state, std::move(parent), folder, own);
  }
}

}  // namespace

std::optional<std::string> relative_inventory_key(std::string_view relative) {
  // A file that no manifest path can name (a blank at the edge of a piece,
  // a backslash in a name) is none of the release's: it is not recorded,
  // so that it never stands in for the file a manifest path does name.
  std::string key = normalize_client_path(relative);
  if (key.empty() || key != ascii_lower(relative)) return std::nullopt;
  return key;
}

Expected<ClientInventory, std::string> take_client_inventory(int root_fd,
                                                             const std::string& root_display,
                                                             const files::Ownership& ownership,
                                                             const FolderNeeded& needed) {
  tbb::task_group tasks;
  WalkState state(root_display, ownership, needed, tasks);
  int own = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0)
    return unexpected("Failed to enumerate '" + root_display + "': " + error_text(errno));
  auto root = std::make_shared<const UniqueFd>(own);
  spawn_walk(state, root, std::make_shared<const Folder>());
  tasks.wait();
  if (state.error) return unexpected(std::move(*state.error));
  state.map.root = std::move(root);
  state.map.ownership = ownership;
  state.map.finish();
  return std::move(state.map);
}

const InventoryEntry* find_client_file(const ClientInventory& inventory, std::string_view key,
                                       std::string_view relative,
                                       std::optional<InventoryEntry>& found) {
  auto from_disk = [&](const struct stat& st, std::string disk_path) {
    return entry_of(st, std::move(disk_path), inventory.ownership);
  };
  return inventory.find(key, relative, from_disk, found);
}

std::string inventory_fingerprint(const ClientInventory& inventory) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  std::string lines;
  auto add = [&](const std::string& key, const InventoryEntry& entry) {
    lines += key;
    lines += '|';
    lines += std::to_string(entry.size);
    lines += '|';
    lines += entry.modified_unix_seconds ? std::to_string(*entry.modified_unix_seconds) : "-";
    lines += '\n';
    if (lines.size() >= 64 * 1024) {
      blake3_hasher_update(&hasher, lines.data(), lines.size());
      lines.clear();
    }
  };
  // Every file counts, twins too: a change to any of them is a change.
  auto twin = inventory.twin_files.begin();
  for (const auto& [key, entry] : inventory.files) {
    add(key, entry);
    for (; twin != inventory.twin_files.end() && twin->first == key; ++twin)
      add(twin->first, twin->second);
  }
  blake3_hasher_update(&hasher, lines.data(), lines.size());
  unsigned char digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);
  return lower_hex(digest, sizeof digest);
}

}  // namespace pelmo::quillet
