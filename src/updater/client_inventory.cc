#include "updater/client_inventory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "common/base/text.h"
#include "common/base/unique_fd.h"
#include "common/base/utf8.h"
#include "platform/local_data.h"
#include "updater/hash_cache.h"
#include "updater/path_rules.h"
#include "updater/update_folders.h"
#include "updater/workspace.h"

namespace pelmo::updater {

namespace {

// A folder still to be listed: its parent's descriptor, kept open until the
// folder has opened itself below it, its name there, and its path below the
// client folder both as it lies on disk and in key form.
struct PendingFolder {
  std::shared_ptr<const UniqueFd> parent;
  std::string name;
  std::string relative;  // "" for the client folder itself
  std::string key;
};

std::string display(const std::string& client_folder, const std::string& relative) {
  return relative.empty() ? client_folder
                          : platform::join_path(client_folder, to_utf8_lossy(relative));
}

// The key of one name read from disk (without the copy that replaces
// invalid UTF-8 when there is none to replace): its key form, which for a
// name in that form is its compare form too. Empty for a name that no
// manifest path can name (a blank at its edge, a backslash in it): such a
// file is none of the release's, and is not recorded lest it stand in for
// the file a manifest path does name. A path is in key form when each of
// its names is, so the key of a path is its folder's key, "/" and its
// name's: no entry costs more than its own name.
std::string name_key(std::string_view name) {
  std::string text = utf8_valid(name) ? std::string(name) : to_utf8_lossy(name);
  std::string key = normalize_client_path(text);
  return key == ascii_lower(text) ? key : std::string();
}

std::string joined(const std::string& folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out = folder;
  if (!out.empty()) out += '/';
  out.append(name);
  return out;
}

ClientFolderInventoryEntry entry_of(const struct stat& st, std::string disk_path,
                                    const files::Ownership& ownership) {
  return {static_cast<std::uint64_t>(st.st_size),
          unix_seconds_of(st.st_mtim),
          std::move(disk_path),
          st.st_dev,
          st.st_ino,
          ownership.times_trusted(st)};
}

}  // namespace

FolderNeeded manifest_folders(const UpdateManifestOutput& manifest) {
  auto folders = std::make_shared<const files::ManifestFolders>([&manifest] {
    std::vector<std::string> keys;
    for (IncludedManifestFile& f : included_manifest_file_keys(manifest))
      keys.push_back(std::move(f.key));
    return keys;
  });
  return [folders](std::string_view folder) { return folders->holds(folder); };
}

std::optional<std::string> client_relative_compare_path(const std::string& client_folder,
                                                        const std::string& entry) {
  std::string_view root = client_folder;
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  std::string_view rest = entry;
  if (!rest.starts_with(root)) return std::nullopt;
  rest.remove_prefix(root.size());
  if (!rest.empty() && rest.front() != '/' && root != "/") return std::nullopt;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::string form = files::normalize_compare_path(to_utf8_lossy(rest));
  if (form.empty()) return std::nullopt;
  return form;
}

Result<ClientFolderInventory> inventory_client_folder(const files::Folder& client_folder,
                                                      const files::Ownership& ownership,
                                                      const FolderNeeded& needed) {
  ClientFolderInventory inventory;
  inventory.ownership = ownership;
  const std::string& root_path = client_folder.path();
  int root = ::fcntl(client_folder.fd(), F_DUPFD_CLOEXEC, 0);
  if (root < 0) {
    return unexpected(preparation_error("The launcher could not enumerate the client directory '" +
                                        root_path + "'."));
  }
  auto root_fd = std::make_shared<const UniqueFd>(root);
  std::vector<PendingFolder> stack{{root_fd, ".", "", ""}};
  std::optional<AppError> failure;
  // Only the folders below which a manifest file may lie are entered; one of
  // them that cannot be listed stops the walk.
  while (!stack.empty() && !failure) {
    PendingFolder folder = std::move(stack.back());
    stack.pop_back();
    auto folder_failed = [&](std::string message) {
      failure = preparation_error(std::move(message));
    };
    // Opened by its own name below its parent, however deep it lies.
    int fd = ::openat(folder.parent->get(), folder.name.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    folder.parent.reset();
    int listing = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
      if (listing >= 0) ::close(listing);
      if (fd >= 0) ::close(fd);
      folder_failed("The launcher could not enumerate the client directory '" +
                    display(root_path, folder.relative) + "'.");
      continue;
    }
    auto own = std::make_shared<const UniqueFd>(fd);
    int dir_fd = ::dirfd(dir);
    // What this folder yields counts only once it is listed to its end.
    std::vector<std::pair<std::string, ClientFolderInventoryEntry>> files;
    std::vector<std::string> others;  // keys of the entries that are not files
    std::vector<PendingFolder> folders;
    bool complete = false;
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(dir);
      if (!e) {
        if (errno != 0) {
          folder_failed("The launcher could not enumerate an entry under '" +
                        display(root_path, folder.relative) + "'.");
        } else {
          complete = true;
        }
        break;
      }
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed since the listing was read
        folder_failed("The launcher could not read metadata for '" +
                      display(root_path, joined(folder.relative, name)) + "'.");
        break;
      }
      std::string own_key = name_key(name);
      // A name out of key form makes every path through it one that no
      // manifest path names.
      std::string key = own_key.empty() || (!folder.relative.empty() && folder.key.empty())
                            ? std::string()
                            : joined(folder.key, own_key);
      if (!key.empty() && is_excluded_key(key)) continue;  // a folder is not even entered
      if (S_ISREG(st.st_mode)) {
        if (!key.empty())
          files.emplace_back(std::move(key),
                             entry_of(st, joined(folder.relative, name), ownership));
        continue;
      }
      // Links, FIFOs, sockets and devices are not client files, but they take
      // part in the choice among names that differ only in letter case.
      if (S_ISDIR(st.st_mode) && !key.empty() && needed(key)) {
        folders.push_back({own, std::string(name), joined(folder.relative, name), key});
      }
      if (!key.empty()) others.push_back(std::move(key));
    }
    ::closedir(dir);
    if (!complete) continue;
    for (auto& [key, entry] : files) inventory.add_file(std::move(key), std::move(entry));
    for (std::string& key : others) inventory.add_other(std::move(key));
    for (PendingFolder& f : folders) stack.push_back(std::move(f));
  }
  if (failure) return unexpected(std::move(*failure));
  inventory.root = std::move(root_fd);
  inventory.finish();
  return inventory;
}

const ClientFolderInventoryEntry* find_client_file(
    const ClientFolderInventory& inventory, std::string_view key, std::string_view path,
    std::optional<ClientFolderInventoryEntry>& found) {
  // The path's pieces are needed only below twins.
  auto from_disk = [&](const struct stat& st, std::string disk) {
    return entry_of(st, std::move(disk), inventory.ownership);
  };
  if (!inventory.below_twins(key)) return inventory.find(key, {}, from_disk, found);
  auto relative = files::client_relative_path(path);
  if (!relative) return nullptr;
  return inventory.find(key, *relative, from_disk, found);
}

namespace {

bool same_channel_state(const UpdateChannelStateOutput& a, const UpdateChannelStateOutput& b) {
  return a.channel == b.channel && a.maintenance_mode == b.maintenance_mode &&
         a.maintenance_message == b.maintenance_message &&
         a.minimum_launcher_version == b.minimum_launcher_version &&
         a.launcher_download_url == b.launcher_download_url;
}

bool same_release(const UpdateManifestOutput& a, const UpdateManifestOutput& b) {
  return a.channel == b.channel && a.release_version == b.release_version &&
         a.published_at == b.published_at && a.download_base_url == b.download_base_url &&
         a.hash_algorithm == b.hash_algorithm && a.signature == b.signature;
}

}  // namespace

bool cached_plan_still_valid(const UpdateFolders& folders, const ClientUpdatePlanOutput& plan,
                             const UpdateChannelStateOutput& channel_state,
                             const UpdateManifestOutput& manifest) {
  auto inventory =
      inventory_client_folder(folders.game(), folders.ownership(), manifest_folders(manifest));
  if (!inventory) return false;
  if (!same_channel_state(plan.channel_state, channel_state)) return false;
  if (!same_release(plan.manifest, manifest)) return false;

  ComparePathSet restorable = repair_if_missing_set(manifest.repair_if_missing_paths);
  // Each path normalised once, and looked up in the inventory once.
  struct Included {
    const std::string* key;
    const ClientFolderInventoryEntry* on_disk;  // null: missing
    bool is_protected;
  };
  auto keys = included_manifest_file_keys(manifest);
  std::vector<Included> included;
  included.reserve(keys.size());
  ComparePathSet expected_missing;
  // Records made from the disk (below twins) live here.
  std::vector<std::optional<ClientFolderInventoryEntry>> found(keys.size());
  for (std::size_t n = 0; n < keys.size(); ++n) {
    const IncludedManifestFile& f = keys[n];
    Included i{&f.key, find_client_file(*inventory, f.key, f.file->path, found[n]),
               is_protected_root_key(f.key)};
    included.push_back(i);
    if (i.on_disk) continue;
    if (!i.is_protected || restorable.contains(f.key)) expected_missing.insert(f.key);
  }
  ComparePathSet planned_missing;
  for (const auto& a : plan.repair_actions) {
    if (a.reason == RepairReason::kMissing) planned_missing.insert(normalize_client_path(a.path));
  }
  if (expected_missing != planned_missing) return false;

  auto cache = load_persisted_hash_cache_shared(folders.workspace());
  if (!cache || !*cache) return false;
  const PersistedHashCacheDocument& document = **cache;
  if (files::normalize_compare_path(document.client_root) !=
      files::normalize_compare_path(folders.path())) {
    return false;
  }
  if (document.manifest_signature != manifest_signature_key(manifest)) return false;
  for (const Included& f : included) {
    if (f.is_protected || !f.on_disk || restorable.contains(*f.key)) continue;
    if (!f.on_disk->times_trusted) return false;
    auto entry = document.entries.find(*f.key);
    if (entry == document.entries.end() || entry->second.size != f.on_disk->size ||
        entry->second.modified_unix_seconds != f.on_disk->modified_unix_seconds) {
      return false;
    }
  }
  return true;
}

}  // namespace pelmo::updater
