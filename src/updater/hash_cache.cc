/*
 * Loads, rekeys, shares and rewrites the workspace's hash cache. Loading goes through
 * load_persisted_hash_cache, which puts entries under their key form, so lookups and erasures must
 * use that form too. The shared loader adds a process-wide memo of one document, guarded by a
 * mutex and valid while the file's identity stays the same. The two updating functions load a
 * private copy, change it and save it whole; they do not touch the memo, which notices the rewrite
 * through the changed identity.
 */
#include "updater/hash_cache.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "common/base/text.h"
#include "common/files/client_path_forms.h"
#include "common/files/replace_file.h"
#include "platform/local_data.h"
#include "updater/update_folders.h"
#include "updater/workspace.h"

namespace pelmo::updater {

namespace {

constexpr const char* kHashCacheLabel = "hash cache";

AppError cache_error(std::string message) {
  return app_error("QUILLET_FAILED", std::move(message));
}

constexpr const char* kHashCacheFile = "hash-cache.json";

}  // namespace

std::string manifest_signature_key(const UpdateManifestOutput& manifest) {
  return files::manifest_signature_key(manifest.channel, manifest.release_version,
                                       manifest.published_at.seconds, manifest.signature.signature);
}

std::map<std::string, PersistedHashCacheEntry> rekey_hash_cache_entries(
    std::map<std::string, PersistedHashCacheEntry> entries) {
  // The result is that of inserting every entry under its key form in key
  // order, the later replacing the earlier. Keys are mostly written in their
  // key form already: those stay where they are, and only the others are
  // moved.
  std::vector<std::map<std::string, PersistedHashCacheEntry>::node_type> moved;
  for (auto it = entries.begin(); it != entries.end();) {
    // Taken before the extraction, because an iterator to an extracted node can no longer be
    // advanced through the map.
    auto next = std::next(it);
    // The first test spares normalizing a key that is already known to be in key form.
    if (!files::is_certainly_key_form(it->first) &&
        files::normalize_client_path(it->first) != it->first) {
      moved.push_back(entries.extract(it));
    }
    it = next;
  }
  // Forms whose present value came from a moved entry. Moved entries arrive in key order, so a
  // later one replaces an earlier one without comparing. Against an entry left in place the
  // original keys decide: with one in place under "m", a moved key sorting after "m" replaces it
  // and one sorting before is dropped.
  std::set<std::string, std::less<>> placed_by_moved;
  for (auto& node : moved) {  // in key order
    std::string form = files::normalize_client_path(node.key());
    auto existing = entries.find(form);
    if (existing == entries.end()) {
      placed_by_moved.insert(form);
      node.key() = std::move(form);
      entries.insert(std::move(node));
    } else if (placed_by_moved.contains(form) || node.key() > form) {
      // An entry left in place has its form as key: the later key wins.
      placed_by_moved.insert(form);
      existing->second = std::move(node.mapped());
    }
  }
  return entries;
}

std::optional<std::int64_t> unix_seconds_of(const struct timespec& modified) {
  // Times before 1970 give none. Otherwise the fraction is dropped: 1700000000.9 becomes
  // 1700000000.
  if (modified.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(modified.tv_sec);
}

Result<std::optional<PersistedHashCacheDocument>> load_persisted_hash_cache(
    const files::Folder& workspace) {
  auto status = workspace.stat_entry(kHashCacheFile);
  // A missing file, or something other than a regular file under this name, means no cache and is
  // not an error.
  if (!status || !S_ISREG(status->st_mode)) return std::optional<PersistedHashCacheDocument>();
  const std::string path = workspace.child_path(kHashCacheFile);
  auto text = read_workspace_file(workspace, kHashCacheFile);
  if (!text) {
    return unexpected(cache_error("The launcher could not read its hash cache at '" + path +
                                  "': " + text.error()));
  }
  auto document = json::from_text<PersistedHashCacheDocument>(*text);
  if (!document) {
    return unexpected(cache_error("The launcher could not decode its hash cache at '" + path +
                                  "': " + document.error()));
  }
  // The schema tag is compared after trimming, and before the entries are rekeyed, so another
  // schema's entries are never used.
  if (trim_unicode(document->schema_version) != kHashCacheSchema) {
    return std::optional<PersistedHashCacheDocument>();
  }
  document->entries = rekey_hash_cache_entries(std::move(document->entries));
  return std::optional<PersistedHashCacheDocument>(std::move(document).value());
}

namespace {

// What must stay equal for the memo to be reused. The change time is included because a rewrite
// moves it even when the write time is set back afterwards.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t changed_ns = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const files::Folder& workspace) {
  auto status = workspace.stat_entry(kHashCacheFile);
  if (!status || !S_ISREG(status->st_mode)) return std::nullopt;
  const struct stat& st = *status;
  auto ns = [](const struct timespec& t) {
    // Seconds and nanoseconds in one number: 1700000000 s becomes about 1.7e18, within the signed
    // 64-bit limit of about 9.2e18.
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  return FileIdentity{st.st_dev, st.st_ino, st.st_size, ns(st.st_ctim), ns(st.st_mtim)};
}

// One document: the last one loaded.
struct LoadedCache {
  // Guards the two fields below, which must change together: the identity describes the file the
  // document was read from.
  std::mutex mu;
  FileIdentity identity;
  std::shared_ptr<const PersistedHashCacheDocument> document;
};

LoadedCache& loaded_cache() {
  static LoadedCache cache;
  return cache;
}

}  // namespace

Result<std::shared_ptr<const PersistedHashCacheDocument>> load_persisted_hash_cache_shared(
    const files::Folder& workspace) {
  using Shared = std::shared_ptr<const PersistedHashCacheDocument>;
  LoadedCache& memo = loaded_cache();
  // The file's identity names it on its device, whatever path leads there.
  auto before = identity_of(workspace);
  if (before) {
    std::lock_guard lock(memo.mu);
    // The caller shares ownership, so its document stays valid after the memo moves on to a newer
    // one.
    if (memo.document && memo.identity == *before) return memo.document;
  }
  // Read without holding the mutex, so a slow load does not block other callers. Two may then load
  // the same file, and the last to finish sets the memo.
  auto loaded = load_persisted_hash_cache(workspace);
  PELMO_TRY(loaded);
  // An absent or ignored cache is returned as a null pointer and is not remembered, so the next
  // call looks again.
  if (!*loaded) return Shared();
  auto document = std::make_shared<const PersistedHashCacheDocument>(std::move(**loaded));
  // Kept only when the file did not change while it was read.
  if (before && identity_of(workspace) == before) {
    std::lock_guard lock(memo.mu);
    memo.identity = *before;
    memo.document = document;
  }
  return Shared(std::move(document));
}

Result<Unit> save_persisted_hash_cache(const files::Folder& workspace,
                                       const PersistedHashCacheDocument& document) {
  // Replacing the extension "json" by "json.tmp" gives hash-cache.json.tmp beside the target.
  return save_workspace_document(
      workspace, kHashCacheFile, files::with_extension(kHashCacheFile, "json.tmp"),
      json::to_json_indented(document), kHashCacheLabel, "QUILLET_FAILED");
}

Result<Unit> forget_hash_cache_entry(const files::Folder& workspace, const std::string& key) {
  // Loads a copy of its own, since the shared document is read-only and may be in use elsewhere.
  auto loaded = load_persisted_hash_cache(workspace);
  PELMO_TRY(loaded);
  if (!*loaded) return Unit{};
  (*loaded)->entries.erase(key);
  // The file is rewritten even when the key had no entry.
  return save_persisted_hash_cache(workspace, **loaded);
}

Result<Unit> refresh_hash_cache_after_apply(const UpdateFolders& folders,
                                            const UpdateManifestOutput& manifest,
                                            const std::vector<PlacedFileRecord>& placed,
                                            UtcDateTime now) {
  auto loaded = load_persisted_hash_cache(folders.workspace());
  PELMO_TRY(loaded);
  // Without a usable cache this starts from an empty document; otherwise the entries of files that
  // were not placed are carried over.
  PersistedHashCacheDocument document = loaded->value_or(PersistedHashCacheDocument{});
  document.schema_version = std::string(kHashCacheSchema);
  document.client_root = folders.path();
  document.manifest_signature = manifest_signature_key(manifest);
  document.generated_at = now;
  // What placing wrote, as it wrote it: whatever lies at the path by now is
  // not what the download was checked against.
  for (const PlacedFileRecord& file : placed) {
    // Replaces an older entry of the same file, since loaded entries and placed paths both use the
    // key form.
    document.entries.insert_or_assign(
        files::normalize_client_path(file.path),
        PersistedHashCacheEntry{static_cast<std::uint64_t>(file.status.st_size),
                                unix_seconds_of(file.status.st_mtim), file.blake3});
  }
  return save_persisted_hash_cache(folders.workspace(), document);
}

}  // namespace pelmo::updater
