/*
 * Turns a manifest, an inventory of the folder and the previous cache into per-file results,
 * repair actions and a new cache document. scan_client first tries to answer from the saved
 * fingerprint; failing that, it classifies the kept files, hashes the undecided ones in a small
 * and then a large stage, and adds up the verdicts. A file's index in the kept list travels with
 * its verdict or job, which is how results produced out of order return to manifest order. The
 * cache writer and the progress counters are shared with the pool threads and are fed while the
 * scan is still running.
 */
#include "quillet/scan/scan.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <vector>

#include "quillet/filesystem/client_file.h"
#include "quillet/filesystem/inventory.h"
#include "quillet/hashing/file_hash.h"
#include "quillet/scan/classify.h"
#include "quillet/workers/processors.h"
#include "quillet/workers/worker_pool.h"

namespace pelmo::quillet {

namespace {

using JobOutcome = Expected<FileVerdict, std::string>;

// Runs the jobs on a pool built for them and hands back their outcomes in
// list order.
Expected<std::vector<JobOutcome>, std::string> run_jobs(
    const std::vector<HashJob>& jobs, const char* thread_prefix, unsigned threads,
    const std::string& start_failure, int root_fd, const std::string& root_display,
    IncrementalCacheWriter& writer, ProgressCounters& counters) {
  auto pool = WorkerPool::start(thread_prefix, threads);
  if (!pool) return unexpected(start_failure + pool.error());
  // Sized up front so that job i writes slot i alone: the workers need no lock, and the order in
  // which they finish does not matter.
  std::vector<JobOutcome> outcomes(jobs.size());
  (*pool)->run(jobs.size(), [&](std::size_t i) {
    const HashJob& job = jobs[i];
    ClientFile file{root_fd, job.disk_path, root_display + "/" + display_text(job.disk_path)};
    auto digest =
        job.large ? select_hash_strategy(file, job.size) : hash_file(file, HashMode::kBuffered);
    // The error stays in its slot and the remaining jobs still run; the caller looks at the
    // outcomes once the batch is over.
    if (!digest) {
      outcomes[i] = unexpected(std::move(digest.error()));
      return;
    }
    FileVerdict verdict =
        build_hashed_result(*job.file, job.size, job.modified_unix_seconds, std::move(*digest),
                            false, job.cause, job.preset, job.index);
    // build_hashed_result sets cache_entry on both of its paths, so it can be dereferenced here.
    // It must be read before the verdict is moved into its slot below.
    writer.record(job.file->path, *verdict.cache_entry);
    counters.files_processed.fetch_add(1);
    // An empty file counts as processed but not as hashed, since no bytes were read for it.
    if (job.size != 0) {
      counters.files_hashed.fetch_add(1);
      counters.bytes_hashed.fetch_add(job.size);
    }
    outcomes[i] = std::move(verdict);
  });
  return outcomes;
}

// Whether a manifest file in the folder has a time that another user may
// have set back: then the fingerprint, made of sizes and times, cannot stand
// for the folder's content. A folder that the player owns alone is told from
// the inventory alone.
bool kept_file_times_untrusted(const std::vector<const UpdateManifestFile*>& kept,
                               const ClientInventory& inventory) {
  auto untrusted = [](const auto& listed) { return !listed.second.times_trusted; };
  if (std::none_of(inventory.files.begin(), inventory.files.end(), untrusted) &&
      std::none_of(inventory.twin_files.begin(), inventory.twin_files.end(), untrusted)) {
    return false;
  }
  return std::any_of(kept.begin(), kept.end(), [&](const UpdateManifestFile* f) {
    std::optional<InventoryEntry> found;
    const InventoryEntry* present =
        manifest_file_in(inventory, *f, normalize_client_path(f->path), found);
    // An absent file has no time to distrust. Untrusted files that the manifest does not name do
    // not block the fast path either.
    return present != nullptr && !present->times_trusted;
  });
}

// Serves both the fast path and the full scan. Without a fingerprint the document still supplies
// cached digests, but a later run cannot take the fast path from it.
ClientHashCacheDocument new_cache_document(const std::string& client_root,
                                           const std::string& signature_key, CacheEntries entries,
                                           std::optional<std::string> fingerprint) {
  ClientHashCacheDocument doc;
  doc.schema_version = std::string(kHashCacheSchema);
  doc.client_root = client_root;
  doc.manifest_signature = signature_key;
  doc.generated_at = UtcDateTime::now();
  doc.entries = std::move(entries);
  doc.inventory_fingerprint = std::move(fingerprint);
  return doc;
}

}  // namespace

// Leaves about a quarter of the processors free, within 2 to 16 threads: 4 give 3, 8 give 6, and
// 24 give 18, cut to 16. An unknown count is treated as 2 and gives 2 threads; a single processor
// gives 1.
unsigned small_pool_threads(std::optional<unsigned> processors) {
  unsigned n = processors.value_or(2);
  if (n < 2) return 1;
  return std::clamp(n - n / 4, 2u, 16u);
}

// At most two large files are hashed at once: five jobs on 8 processors get 2 threads, but on 2
// processors or an unknown number they get 1. With no jobs the result goes unused, because the
// scan skips an empty stage.
unsigned large_pool_threads(std::size_t large_jobs, std::optional<unsigned> processors) {
  if (large_jobs == 1) return 1;
  if (!processors || *processors < 3) return 1;
  return 2;
}

// The pointers lead into manifest.files, so the manifest must outlive the list and its files must
// not be added to or removed meanwhile. If `keys` comes in empty, keys[i] belongs to kept[i].
std::vector<const UpdateManifestFile*> kept_manifest_files(const UpdateManifestDocument& manifest,
                                                           const KeySet& exclusion_keys,
                                                           std::vector<std::string>* keys) {
  std::vector<const UpdateManifestFile*> kept;
  kept.reserve(manifest.files.size());
  if (keys) keys->reserve(manifest.files.size());
  for (const auto& f : manifest.files) {
    std::string key = normalize_client_path(f.path);
    if (exclusion_keys.contains(key) || is_implicitly_excluded_key(key)) continue;
    kept.push_back(&f);
    if (keys) keys->push_back(std::move(key));
  }
  return kept;
}

// The repeated pair comes back as positions in `keys`, which are also positions in `kept`; that is
// how the message can show both paths as the manifest writes them. Excluded entries are left out
// first, so a repeat among them is no failure.
Expected<Unit, std::string> check_kept_files_named_once(const UpdateManifestDocument& manifest) {
  std::vector<std::string> keys;
  std::vector<const UpdateManifestFile*> kept =
      kept_manifest_files(manifest, build_exclusion_keys(manifest.excluded_paths), &keys);
  auto twice = files::first_repeated_key(keys);
  if (!twice) return Unit{};
  return unexpected("Manifest names one client file twice: '" + kept[twice->first]->path +
                    "' and '" + kept[twice->second]->path + "'.");
}

QuilletManifestSummary build_manifest_summary(const UpdateManifestDocument& m,
                                              const KeySet& exclusion_keys,
                                              const KeySet& repair_keys) {
  QuilletManifestSummary s;
  s.channel = m.channel;
  s.release_version = m.release_version;
  s.published_at = m.published_at;
  s.minimum_launcher_version = m.minimum_launcher_version;
  s.hash_algorithm = m.hash_algorithm;
  s.download_base_url = m.download_base_url;
  s.release_notes = m.release_notes;
  // These two lists are copied from the key sets that the scan compares with, so the summary shows
  // the keys and not the manifest's own lists.
  s.excluded_paths.assign(exclusion_keys.begin(), exclusion_keys.end());
  s.repair_if_missing_paths.assign(repair_keys.begin(), repair_keys.end());
  s.signature = m.signature;
  return s;
}

// Missing and modified files are verdicts, not failures. The scan fails when the inventory cannot
// be taken, a pool cannot start or a file cannot be hashed. `cache` is taken by value because the
// fast path moves its entries into the new document.
Expected<ScanOutcome, std::string> scan_client(int root_fd, const std::string& client_root,
                                               const UpdateManifestDocument& manifest,
                                               ClientHashCacheDocument cache,
                                               ProgressReporter& progress,
                                               IncrementalCacheWriter& writer,
                                               const files::Ownership& ownership) {
  ProgressCounters& counters = progress.counters();

  // Preparation.
  KeySet exclusion_keys = build_exclusion_keys(manifest.excluded_paths);
  KeySet repair_keys = collect_repair_if_missing_keys(manifest.repair_if_missing_paths);
  std::vector<const UpdateManifestFile*> kept = kept_manifest_files(manifest, exclusion_keys);
  // The total is stored before `started`, so a reader that sees the scan started also finds the
  // total in place.
  counters.files_total.store(kept.size());
  counters.started.store(true);

  files::ManifestFolders manifest_folders([&] {
    std::vector<std::string> keys;
    keys.reserve(kept.size());
    for (const UpdateManifestFile* f : kept) keys.push_back(normalize_client_path(f->path));
    return keys;
  });
  auto inventory = take_client_inventory(
      root_fd, client_root, ownership,
      [&](std::string_view folder) { return manifest_folders.holds(folder); });
  PELMO_TRY(inventory);
  // Taken from the inventory before hashing begins. If a file's size or time changes during the
  // scan, the saved fingerprint describes the earlier state and the next run does not match it.
  std::string fingerprint = inventory_fingerprint(*inventory);
  std::string signature_key = manifest_signature_key(manifest);

  QuilletOutput output;
  output.client_root = client_root;
  output.manifest = build_manifest_summary(manifest, exclusion_keys, repair_keys);
  QuilletSummary& summary = output.summary;

  // Fast path: nothing in the folder changed since a fully healthy scan of
  // this release, as far as sizes and times can tell.
  if (cache.inventory_fingerprint && cache.manifest_signature &&
      *cache.inventory_fingerprint == fingerprint && *cache.manifest_signature == signature_key &&
      !kept_file_times_untrusted(kept, *inventory)) {
    // A fingerprint is saved after a scan without missing or modified files, so a match lets the
    // kept files be reported healthy with no repair actions, no hashing and no pool.
    output.files.reserve(kept.size());
    for (const UpdateManifestFile* f : kept) {
      QuilletFileResult r;
      r.path = f->path;
      r.policy = f->policy;
      r.expected_size = f->size;
      r.expected_blake3 = f->blake3;
      auto cached = cache.entries.find(f->path);
      // Protected files are accepted without a digest and so may have no cache entry; the
      // manifest's size stands in for them.
      r.actual_size = cached != cache.entries.end() ? cached->second.size : f->size;
      r.actual_blake3 = f->blake3;
      r.status = ClientFileStatus::kHealthy;
      r.used_cached_hash = true;
      r.verification_cause = VerificationCause::kCacheHit;
      output.files.push_back(std::move(r));
      counters.files_processed.fetch_add(1);
    }
    summary.expected_files = kept.size();
    summary.healthy_files = kept.size();
    summary.diagnostics.cache_hit_files = kept.size();
    output.scanned_at = UtcDateTime::now();
    // The entries can be moved out now that the loop above has finished reading them. Keeping the
    // same fingerprint lets the next run take this path again.
    ClientHashCacheDocument doc =
        new_cache_document(client_root, signature_key, std::move(cache.entries), fingerprint);
    return ScanOutcome{std::move(output), std::move(doc)};
  }

  // Classification.
  std::vector<std::optional<Classification>> classified(kept.size());
  // Each call writes its own element of `classified` and only reads the rest, so calls for
  // different files need no lock.
  auto classify = [&](std::size_t i) {
    classified[i] = classify_manifest_file(i, *kept[i], *inventory, cache.entries, repair_keys);
  };
  // With 999 files the loop stays on this thread; from 1000 on it is split up.
  if (kept.size() < kParallelClassificationFrom) {
    for (std::size_t i = 0; i < kept.size(); ++i) classify(i);
  } else {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, kept.size()),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i < r.end(); ++i) classify(i);
                      });
  }
  std::vector<std::optional<FileVerdict>> slots(kept.size());
  std::vector<HashJob> small_jobs;
  std::vector<HashJob> large_jobs;
  // Back on one thread: finished verdicts go straight to their slots, and jobs are sorted into the
  // two lists in manifest order.
  for (auto& c : classified) {
    if (auto* job = std::get_if<HashJob>(&*c)) {
      (job->large ? large_jobs : small_jobs).push_back(std::move(*job));
      continue;
    }
    auto& verdict = std::get<FileVerdict>(*c);
    // At this point a verdict has a cache entry only if it came from a cache hit; absent,
    // protected and wrongly sized files have none.
    if (verdict.cache_entry) writer.record(kept[verdict.index]->path, *verdict.cache_entry);
    counters.files_processed.fetch_add(1);
    std::size_t index = verdict.index;
    slots[index] = std::move(verdict);
  }
  classified.clear();

  // The small-file pool runs to completion before the large-file pool starts.
  std::optional<unsigned> processors = available_processors();
  struct Stage {
    const std::vector<HashJob>& jobs;
    const char* prefix;
    unsigned threads;
    const char* start_failure;
  };
  // Built after both job lists are complete, because the stages refer to the lists and the large
  // pool's size depends on the number of large jobs.
  const Stage stages[] = {
      {small_jobs, "quillet-small", small_pool_threads(processors),
       "Failed to start client verification workers: "},
      {large_jobs, "quillet-large", large_pool_threads(large_jobs.size(), processors),
       "Failed to start large-file client verification workers: "},
  };
  for (const Stage& stage : stages) {
    if (stage.jobs.empty()) continue;
    auto outcomes = run_jobs(stage.jobs, stage.prefix, stage.threads, stage.start_failure, root_fd,
                             client_root, writer, counters);
    PELMO_TRY(outcomes);
    // The first failure in list order ends the scan, even if another job failed earlier in time. A
    // failure among the small files means that the large ones are not started.
    for (auto& outcome : *outcomes) {
      PELMO_TRY(outcome);
      // The position in `kept`, not in the stage's job list.
      std::size_t index = outcome->index;
      slots[index] = std::move(*outcome);
    }
  }

  // Aggregation in manifest order.
  CacheEntries new_entries;
  for (auto& slot : slots) {
    // By now classification or one of the stages has filled each slot; an empty one ends the scan
    // instead of being left out of the totals.
    if (!slot)
      return unexpected(
          std::string("A client scan result was not produced for one manifest file."));
    FileVerdict& v = *slot;
    switch (v.result.status) {
      case ClientFileStatus::kHealthy:
        ++summary.healthy_files;
        break;
      case ClientFileStatus::kMissing:
        ++summary.missing_files;
        break;
      case ClientFileStatus::kModified:
        ++summary.modified_files;
        break;
    }
    // Counts the manifest's full size, not a difference: a missing file of 500 bytes and a
    // modified one of 200 make 700, however much of the second is on disk.
    if (v.result.status != ClientFileStatus::kHealthy) {
      summary.bytes_to_download += v.result.expected_size;
      if (v.result.policy == ClientFilePolicy::kCritical) ++summary.critical_mismatches;
    }
    // Entries are rebuilt from this scan's verdicts, so old ones for files that are absent,
    // wrongly sized or no longer in the manifest drop out. The path is read here before the result
    // is moved away below.
    if (v.cache_entry) new_entries.insert_or_assign(v.result.path, std::move(*v.cache_entry));
    if (v.repair_action) output.repair_actions.push_back(std::move(*v.repair_action));
    summary.diagnostics += v.diagnostics;
    output.files.push_back(std::move(v.result));
  }
  summary.expected_files = kept.size();

  // Finish: only a fully healthy folder keeps its fingerprint.
  bool healthy = output.repair_actions.empty() && summary.missing_files == 0 &&
                 summary.modified_files == 0 && summary.critical_mismatches == 0;
  std::optional<std::string> kept_fingerprint;
  // With even one modified file the fingerprint stays empty, and the next run classifies the files
  // again.
  if (healthy) kept_fingerprint = fingerprint;
  // Must come before the document is built, which moves the fingerprint away.
  writer.set_inventory_fingerprint(kept_fingerprint);
  output.scanned_at = UtcDateTime::now();
  ClientHashCacheDocument doc = new_cache_document(
      client_root, signature_key, std::move(new_entries), std::move(kept_fingerprint));
  return ScanOutcome{std::move(output), std::move(doc)};
}

}  // namespace pelmo::quillet
