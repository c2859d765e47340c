/*
 * Reads and saves the hash cache as a JSON document through RunFiles. Loading tests the file in
 * steps (present, readable, valid JSON, current schema, same client root), and a cache that is
 * merely unusable gives an empty document, so the run starts afresh instead of failing. Saving
 * makes the folder, writes a temporary file and puts it in the cache's place.
 */
#include "quillet/cache/hash_cache.h"

#include <cstdio>

#include "common/base/text.h"
#include "quillet/filesystem/client_paths.h"
#include "quillet/filesystem/run_files.h"
#include "quillet/progress/warnings.h"

namespace pelmo::quillet {

namespace {

std::string seconds_now() {
  auto now = UtcDateTime::now();
  // A clock set before 1970 gives 0, which keeps a minus sign out of the file names.
  return std::to_string(now.seconds < 0 ? 0 : now.seconds);
}

}  // namespace

std::string cache_temporary_path(const std::string& cache_path) {
  // At second 1700000000, hashes.json gives hashes.json.tmp-1700000000. The name stays in the
  // cache's folder, as a rename cannot cross file systems.
  return with_extension(cache_path, "json.tmp-" + seconds_now());
}

std::string cache_corrupt_copy_path(const std::string& cache_path) {
  return with_extension(cache_path, "json.corrupt-" + seconds_now());
}

Expected<ClientHashCacheDocument, std::string> load_hash_cache(
    const std::optional<std::string>& cache_path, const std::string& client_root,
    const RunFiles& files) {
  if (!cache_path || !files.target_exists(*cache_path)) return ClientHashCacheDocument{};
  const std::string& path = *cache_path;
  auto text = files.read_text_file(path);
  if (!text) return unexpected("Failed to read cache '" + path + "': " + text.error());
  auto document = json::from_text<ClientHashCacheDocument>(*text);
  if (!document) {
    std::string copy = cache_corrupt_copy_path(path);
    // The copy is written from the text already read, and before the original is removed: if
    // either step fails, the content is still on disk.
    if (auto written = files.write_new_file(copy, *text); !written) {
      return unexpected("Failed to preserve corrupted cache '" + path + "' as '" + copy +
                        "': " + written.error());
    }
    if (auto removed = files.remove_file(path); !removed) {
      return unexpected("Failed to remove corrupted cache '" + path + "': " + removed.error());
    }
    warn("Ignoring corrupted client hash cache '" + path +
         "' and rebuilding it: " + document.error());
    return ClientHashCacheDocument{};
  }
  // From here on the file parsed, so it is left in place when ignored; a later save to the same
  // path replaces it.
  if (trim_unicode(document->schema_version) != kHashCacheSchema) {
    warn("Ignoring outdated client hash cache '" + path + "' with schema '" +
         document->schema_version + "'.");
    return ClientHashCacheDocument{};
  }
  std::string stored = normalize_compare_path(document->client_root);
  // A document with a blank root is accepted for any client. Otherwise the compare forms decide:
  // "/Games/Client/" and "/games/client" count as the same root.
  if (!stored.empty() && stored != normalize_compare_path(client_root)) {
    warn("Ignoring client hash cache '" + path +
         "' because it targets a different client directory.");
    return ClientHashCacheDocument{};
  }
  return std::move(*document);
}

Expected<Unit, std::string> save_hash_cache(const std::string& cache_path,
                                            const ClientHashCacheDocument& document,
                                            const RunFiles& files) {
  std::string parent = parent_folder(cache_path);
  if (auto made = files.create_folders(parent); !made) {
    return unexpected("Failed to create cache directory '" + parent + "': " + made.error());
  }
  std::string text = json::to_json_indented(document);
  // Taken once and kept: the name holds the current second, so a second call for the error text
  // could name another file.
  std::string temporary = cache_temporary_path(cache_path);
  // Renamed over the old cache rather than deleting it first: at every moment
  // one whole cache file is in place.
  if (auto replaced = files.replace_through(cache_path, temporary, text, /*sync=*/false);
      !replaced) {
    if (replaced.error().stage == files::ReplaceStage::kWrite) {
      return unexpected("Failed to write temporary cache '" + temporary +
                        "': " + replaced.error().text);
    }
    return unexpected("Failed to finalize cache '" + cache_path + "' from '" + temporary +
                      "': " + replaced.error().text);
  }
  return Unit{};
}

}  // namespace pelmo::quillet
