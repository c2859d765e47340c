#include "updater/client_inventory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <vector>

#include "models/json/utf8.h"
#include "platform/local_data.h"
#include "text.h"
#include "updater/hash_cache.h"
#include "updater/path_rules.h"
#include "updater/workspace.h"

namespace pelmo::updater {

namespace {

struct PendingFolder {
  int fd;                // owned; closed by the walk
  std::string relative;  // "" for the client folder itself
};

std::string display(const std::string& client_folder, const std::string& relative) {
  return relative.empty() ? client_folder : platform::join_path(client_folder, to_utf8_lossy(relative));
}

// The key of a relative path read from disk (without the copy that
// replaces invalid UTF-8 when there is none to replace): its key form, which
// for a path in that form is its compare form too. Empty for a path that no
// manifest path can name (a blank at the edge of a piece, a backslash in a
// name): such a file is none of the release's, and is not recorded lest it
// stand in for the file a manifest path does name.
std::string disk_key(const std::string& relative) {
  std::string text = json::utf8_valid(relative) ? relative : to_utf8_lossy(relative);
  std::string key = normalize_client_path(text);
  return key == ascii_lower(text) ? key : std::string();
}

}  // namespace

std::optional<std::string> client_relative_compare_path(const std::string& client_folder, const std::string& entry) {
  std::string_view root = client_folder;
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  std::string_view rest = entry;
  if (!rest.starts_with(root)) return std::nullopt;
  rest.remove_prefix(root.size());
  if (!rest.empty() && rest.front() != '/' && root != "/") return std::nullopt;
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::string form = paths::normalize_compare_path(to_utf8_lossy(rest));
  if (form.empty()) return std::nullopt;
  return form;
}

Result<ClientFolderInventory> inventory_client_folder(const std::string& client_folder) {
  ClientFolderInventory inventory;
  int root = ::open(client_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    return unexpected(preparation_error("The launcher could not enumerate the client directory '" + client_folder +
                                        "'."));
  }
  std::vector<PendingFolder> stack{{root, ""}};
  Result<ClientFolderInventory> failure = inventory;
  bool failed = false;
  while (!stack.empty()) {
    PendingFolder folder = std::move(stack.back());
    stack.pop_back();
    if (failed) {
      ::close(folder.fd);
      continue;
    }
    DIR* dir = ::fdopendir(folder.fd);
    if (!dir) {
      ::close(folder.fd);
      failure = unexpected(preparation_error("The launcher could not enumerate the client directory '" +
                                             display(client_folder, folder.relative) + "'."));
      failed = true;
      continue;
    }
    int dir_fd = ::dirfd(dir);
    for (;;) {
      errno = 0;
      dirent* e = ::readdir(dir);
      if (!e) {
        if (errno != 0) {
          failure = unexpected(preparation_error("The launcher could not enumerate an entry under '" +
                                                 display(client_folder, folder.relative) + "'."));
          failed = true;
        }
        break;
      }
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string child = folder.relative.empty() ? std::string(name) : folder.relative + "/" + std::string(name);
      struct stat st{};
      if (::fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed since the listing was read
        failure = unexpected(
            preparation_error("The launcher could not read metadata for '" + display(client_folder, child) + "'."));
        failed = true;
        break;
      }
      std::string key = disk_key(child);
      if (S_ISDIR(st.st_mode)) {
        if (!key.empty() && is_excluded_key(key)) continue;
        int fd = ::openat(dir_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
          failure = unexpected(preparation_error("The launcher could not enumerate the client directory '" +
                                                 display(client_folder, child) + "'."));
          failed = true;
          break;
        }
        stack.push_back({fd, std::move(child)});
      } else if (S_ISREG(st.st_mode)) {
        if (key.empty() || is_excluded_key(key)) continue;
        inventory.insert_or_assign(std::move(key), ClientFolderInventoryEntry{static_cast<std::uint64_t>(st.st_size),
                                                                               unix_seconds_of(st.st_mtim),
                                                                               std::move(child)});
      }
      // Links, FIFOs, sockets and devices are not client files.
    }
    ::closedir(dir);
  }
  if (failed) return failure;
  return inventory;
}

namespace {

bool same_channel_state(const UpdateChannelStateOutput& a, const UpdateChannelStateOutput& b) {
  return a.channel == b.channel && a.maintenance_mode == b.maintenance_mode &&
         a.maintenance_message == b.maintenance_message && a.minimum_launcher_version == b.minimum_launcher_version &&
         a.launcher_download_url == b.launcher_download_url;
}

bool same_release(const UpdateManifestOutput& a, const UpdateManifestOutput& b) {
  return a.channel == b.channel && a.release_version == b.release_version && a.published_at == b.published_at &&
         a.download_base_url == b.download_base_url && a.hash_algorithm == b.hash_algorithm &&
         a.signature == b.signature;
}

}  // namespace

bool cached_plan_still_valid(const std::string& client_folder, const std::string& workspace,
                             const ClientUpdatePlanOutput& plan, const UpdateChannelStateOutput& channel_state,
                             const UpdateManifestOutput& manifest) {
  auto inventory = inventory_client_folder(client_folder);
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
  for (const IncludedManifestFile& f : keys) {
    auto found = inventory->find(f.key);
    Included i{&f.key, found == inventory->end() ? nullptr : &found->second, is_protected_root_key(f.key)};
    included.push_back(i);
    if (i.on_disk) continue;
    if (!i.is_protected || restorable.contains(f.key)) expected_missing.insert(f.key);
  }
  ComparePathSet planned_missing;
  for (const auto& a : plan.repair_actions) {
    if (a.reason == RepairReason::kMissing) planned_missing.insert(normalize_client_path(a.path));
  }
  if (expected_missing != planned_missing) return false;

  auto cache = load_persisted_hash_cache_shared(platform::join_path(workspace, "hash-cache.json"));
  if (!cache || !*cache) return false;
  const PersistedHashCacheDocument& document = **cache;
  if (paths::normalize_compare_path(document.client_root) != paths::normalize_compare_path(client_folder)) return false;
  if (document.manifest_signature != manifest_signature_key(manifest)) return false;
  for (const Included& f : included) {
    if (f.is_protected || !f.on_disk || restorable.contains(*f.key)) continue;
    auto entry = document.entries.find(*f.key);
    if (entry == document.entries.end() || entry->second.size != f.on_disk->size ||
        entry->second.modified_unix_seconds != f.on_disk->modified_unix_seconds) {
      return false;
    }
  }
  return true;
}

}  // namespace pelmo::updater
