#include "quillet/filesystem/inventory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include <blake3.h>
#include <tbb/task_group.h>

#include "quillet/filesystem/client_file.h"
#include "quillet/filesystem/client_paths.h"
#include "common/base/hashing.h"
#include "common/base/text.h"

namespace pelmo::quillet {

namespace {

struct WalkState {
  WalkState(const std::string& display, const FolderNeeded& folder_needed, tbb::task_group& group)
      : root_display(display), needed(folder_needed), tasks(group) {}
  const std::string& root_display;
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

struct Collected {
  std::string key;
  InventoryEntry entry;
};

InventoryEntry entry_of(const struct stat& st, std::string disk_path) {
  std::optional<std::int64_t> seconds;
  if (st.st_mtim.tv_sec >= 0) seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return {seconds, static_cast<std::uint64_t>(st.st_size), std::move(disk_path)};
}

// A folder's descriptor, kept open until the last of its subfolders has
// opened itself below it.
using SharedFd = std::shared_ptr<const UniqueFd>;

void walk_client_directory(WalkState& state, SharedFd parent, const std::string& name, const std::string& relative);

// The task lets go of the parent as soon as the folder has opened itself.
struct FolderWalk {
  WalkState* state;
  mutable SharedFd parent;
  std::string name;
  std::string relative;
  void operator()() const { walk_client_directory(*state, std::move(parent), name, relative); }
};

void spawn_walk(WalkState& state, SharedFd parent, std::string name, std::string relative) {
  state.tasks.run(FolderWalk{&state, std::move(parent), std::move(name), std::move(relative)});
}

// A folder that cannot be listed stops the walk only when a manifest file
// may lie below it; any other is passed over with what it holds.
void folder_failed(WalkState& state, const std::string& relative, std::string text) {
  auto key = relative_inventory_key(display_text(relative));
  bool needed = relative.empty() ? state.needed("") : key && state.needed(*key);
  if (needed) state.record_error(std::move(text));
}

void walk_client_directory(WalkState& state, SharedFd parent, const std::string& name, const std::string& relative) {
  if (state.failed.load()) return;
  // Each folder is opened by its own name below its parent's descriptor, so
  // that no path, however deep the folder lies, is ever longer than a name.
  auto fd = open_client_directory(parent->get(), name);
  parent.reset();
  if (!fd) {
    folder_failed(state, relative, "Failed to enumerate '" + state.display(relative) + "': " + fd.error());
    return;
  }
  auto own = std::make_shared<const UniqueFd>(std::move(fd).value());
  int listing = ::fcntl(own->get(), F_DUPFD_CLOEXEC, 0);
  DIR* dir = listing < 0 ? nullptr : fdopendir(listing);
  if (dir == nullptr) {
    int error = errno;
    if (listing >= 0) ::close(listing);
    folder_failed(state, relative, "Failed to enumerate '" + state.display(relative) + "': " + system_error_text(error));
    return;
  }
  int dir_fd = dirfd(dir);
  std::vector<Collected> collected;
  std::vector<std::string> others;  // keys of the entries that are not files
  bool complete = false;
  for (;;) {
    if (state.failed.load(std::memory_order_relaxed)) break;
    errno = 0;
    dirent* e = readdir(dir);
    if (e == nullptr) {
      if (errno != 0) {
        folder_failed(state, relative, "Failed to enumerate an entry under '" + state.display(relative) + "': " +
                                           system_error_text(errno));
      } else {
        complete = true;
      }
      break;
    }
    std::string_view entry_name = e->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    std::string child = relative.empty() ? std::string(entry_name) : relative + "/" + std::string(entry_name);
    unsigned char type = e->d_type;
    struct stat st{};
    if (type == DT_REG || type == DT_UNKNOWN) {
      if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // A file removed since the listing was read is simply not there.
        if (errno == ENOENT) continue;
        folder_failed(state, relative, "Failed to read metadata for discovered path '" + state.display(child) +
                                           "': " + system_error_text(errno));
        break;
      }
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
    }
    auto key = relative_inventory_key(display_text(child));
    if (key && is_implicitly_excluded(*key)) continue;  // a folder is not even entered
    if (type == DT_REG) {
      if (key) collected.push_back({std::move(*key), entry_of(st, std::move(child))});
      continue;
    }
    // Links, FIFOs, sockets and devices are not client files, but they take
    // part in the choice among names that differ only in letter case.
    if (key) others.push_back(std::move(*key));
    if (type == DT_DIR) spawn_walk(state, own, std::string(entry_name), std::move(child));
  }
  closedir(dir);
  if (!complete || (collected.empty() && others.empty())) return;
  std::lock_guard lock(state.map_mutex);
  for (auto& c : collected) state.map.add_file(std::move(c.key), std::move(c.entry));
  for (auto& key : others) state.map.add_other(std::move(key));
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

Expected<ClientInventory, std::string> take_client_inventory(int root_fd, const std::string& root_display,
                                                             const FolderNeeded& needed) {
  tbb::task_group tasks;
  WalkState state(root_display, needed, tasks);
  int own = ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return unexpected("Failed to enumerate '" + root_display + "': " + system_error_text(errno));
  auto root = std::make_shared<const UniqueFd>(own);
  spawn_walk(state, root, "", "");
  tasks.wait();
  if (state.error) return unexpected(std::move(*state.error));
  state.map.root = std::move(root);
  state.map.finish();
  return std::move(state.map);
}

const InventoryEntry* find_client_file(const ClientInventory& inventory, std::string_view key,
                                       std::string_view relative, std::optional<InventoryEntry>& found) {
  return inventory.find(key, relative, entry_of, found);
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
    for (; twin != inventory.twin_files.end() && twin->first == key; ++twin) add(twin->first, twin->second);
  }
  blake3_hasher_update(&hasher, lines.data(), lines.size());
  unsigned char digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);
  return lower_hex(digest, sizeof digest);
}

}  // namespace pelmo::quillet
