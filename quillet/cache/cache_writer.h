// Writes the entries found so far to the hash cache every few seconds while
// a scan runs, so that an interrupted scan keeps the digests it computed.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quillet/cache/hash_cache.h"
#include "quillet/workers/periodic_thread.h"

namespace pelmo::quillet {

class IncrementalCacheWriter {
 public:
  static constexpr std::chrono::seconds kInterval{5};

  // Without a cache path the writer has no thread and does nothing.
  // `files` outlives the writer.
  static std::unique_ptr<IncrementalCacheWriter> start(
      const std::optional<std::string>& cache_path, std::string client_root,
      std::string manifest_signature, CacheEntries entries,
      std::optional<std::string> inventory_fingerprint,
      const RunFiles& files = RunFiles::by_path());
  ~IncrementalCacheWriter();
  IncrementalCacheWriter(const IncrementalCacheWriter&) = delete;
  IncrementalCacheWriter& operator=(const IncrementalCacheWriter&) = delete;

  // Safe from any thread; both do nothing after stop().
  void record(const std::string& path, const ClientHashCacheEntry& entry);
  void set_inventory_fingerprint(std::optional<std::string> fingerprint);

  // Ends the thread (at once: its wait is interruptible) and writes the state
  // one last time if it changed since the last write; a failure of that last
  // write is dropped.
  void stop();

 private:
  IncrementalCacheWriter() = default;
  Expected<Unit, std::string> flush();

  bool active_ = false;
  std::string cache_path_;
  const RunFiles* files_ = nullptr;
  std::string client_root_;
  std::string manifest_signature_;

  std::mutex entries_mutex_;
  CacheEntries entries_;
  std::mutex fingerprint_mutex_;
  std::optional<std::string> fingerprint_;

  std::atomic<bool> dirty_{false};
  std::atomic<bool> stopped_{false};
  PeriodicThread thread_;
};

}  // namespace pelmo::quillet
