/*
 * Keeps a copy of the cache state in memory and saves it from a background thread whenever it has
 * changed. record and set_inventory_fingerprint change the state under its mutex and then raise
 * dirty_; the periodic step lowers the flag and has flush copy the state into a document and save
 * it. stop ends the thread and makes the last save.
 */
#include "quillet/cache/cache_writer.h"

#include "quillet/progress/warnings.h"

namespace pelmo::quillet {

std::unique_ptr<IncrementalCacheWriter> IncrementalCacheWriter::start(
    const std::optional<std::string>& cache_path, std::string client_root,
    std::string manifest_signature, CacheEntries entries,
    std::optional<std::string> inventory_fingerprint, const RunFiles& files) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<IncrementalCacheWriter> writer(new IncrementalCacheWriter());
  writer->files_ = &files;
  if (!cache_path) return writer;
  writer->active_ = true;
  writer->cache_path_ = *cache_path;
  writer->client_root_ = std::move(client_root);
  writer->manifest_signature_ = std::move(manifest_signature);
  writer->entries_ = std::move(entries);
  writer->fingerprint_ = std::move(inventory_fingerprint);
  // Without its thread the writer still writes once, when it is stopped.
  auto* w = writer.get();
  (void)w->thread_.start("quillet-cache", kInterval, PeriodicThread::FirstStep::kAfterInterval,
                         [w] {
                           // The flag is lowered before flush copies the state: an entry recorded
                           // during the write raises it again and goes out with a later step.
                           if (!w->dirty_.exchange(false)) return;
                           if (auto flushed = w->flush(); !flushed) {
                             warn("Failed to flush incremental client hash cache '" +
                                  w->cache_path_ + "': " + flushed.error());
                           }
                         });
  return writer;
}

// The thread's step holds a bare pointer to this object, so it has to end before the members go.
// After an earlier stop() this call does nothing.
IncrementalCacheWriter::~IncrementalCacheWriter() { stop(); }

void IncrementalCacheWriter::record(const std::string& path, const ClientHashCacheEntry& entry) {
  if (!active_ || stopped_.load()) return;
  {
    std::lock_guard lock(entries_mutex_);
    entries_.insert_or_assign(path, entry);
  }
  // Raised only after the entry is in the map; the other way round, the thread could lower the
  // flag, copy the map without the entry and leave it unsaved.
  dirty_.store(true);
}

void IncrementalCacheWriter::set_inventory_fingerprint(std::optional<std::string> fingerprint) {
  if (!active_ || stopped_.load()) return;
  {
    std::lock_guard lock(fingerprint_mutex_);
    fingerprint_ = std::move(fingerprint);
  }
  dirty_.store(true);
}

Expected<Unit, std::string> IncrementalCacheWriter::flush() {
  ClientHashCacheDocument document;
  document.schema_version = std::string(kHashCacheSchema);
  document.client_root = client_root_;
  document.manifest_signature = manifest_signature_;
  {
    // Each lock is held just for its copy, not for the write to disk, so recording threads do not
    // wait on the disk.
    std::lock_guard lock(entries_mutex_);
    document.entries = entries_;
  }
  {
    std::lock_guard lock(fingerprint_mutex_);
    document.inventory_fingerprint = fingerprint_;
  }
  document.generated_at = UtcDateTime::now();
  return save_hash_cache(cache_path_, document, *files_);
}

void IncrementalCacheWriter::stop() {
  // The exchange lets one caller through, so a second stop() returns here.
  if (!active_ || stopped_.exchange(true)) return;
  thread_.stop();
  // What was last written (or the file the run started from) already holds
  // this state when nothing changed since; the run saves its own document
  // next in any case.
  if (dirty_.exchange(false)) (void)flush();
}

}  // namespace pelmo::quillet
