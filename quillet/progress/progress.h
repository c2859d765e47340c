// The progress file that the launcher polls while the hasher runs: counters
// that the scan advances without locks, and a thread that rewrites the file
// about every 750 ms, always by renaming a complete temporary file over it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/hasher/words.h"
#include "common/json/record.h"
#include "quillet/filesystem/run_files.h"
#include "quillet/workers/periodic_thread.h"

namespace pelmo::quillet {

using pelmo::kProgressSchema;

struct HasherProgressSnapshot {
  std::string schema_version{kProgressSchema};
  std::uint64_t files_total = 0;
  std::uint64_t files_processed = 0;
  std::uint64_t files_hashed = 0;
  std::uint64_t bytes_hashed = 0;
  double elapsed_seconds = 0;
  bool started = false;
  bool finished = false;
};
PELMO_RECORD(HasherProgressSnapshot, json::field("schema_version", &Self::schema_version),
             json::field("files_total", &Self::files_total),
             json::field("files_processed", &Self::files_processed),
             json::field("files_hashed", &Self::files_hashed),
             json::field("bytes_hashed", &Self::bytes_hashed),
             json::field("elapsed_seconds", &Self::elapsed_seconds),
             json::field("started", &Self::started), json::field("finished", &Self::finished))

struct ProgressCounters {
  std::atomic<std::uint64_t> files_total{0};
  std::atomic<std::uint64_t> files_processed{0};
  std::atomic<std::uint64_t> files_hashed{0};
  std::atomic<std::uint64_t> bytes_hashed{0};
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
};

// Writes the snapshot through "<path minus extension>.json.tmp"; the error is
// the system's text, which every caller drops.
Expected<Unit, std::string> write_progress_snapshot(const std::string& path,
                                                    const HasherProgressSnapshot& snapshot,
                                                    const RunFiles& files = RunFiles::by_path());

class ProgressReporter {
 public:
  static constexpr std::chrono::milliseconds kInterval{750};

  // With a path, starts the thread, which writes its first snapshot at once;
  // `files` outlives the reporter.
  static std::unique_ptr<ProgressReporter> start(const std::optional<std::string>& progress_path,
                                                 const RunFiles& files = RunFiles::by_path());
  ~ProgressReporter();
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  ProgressCounters& counters() { return counters_; }
  HasherProgressSnapshot snapshot() const;

  // Sets `finished`, ends the thread (at once: its wait is interruptible) and
  // writes the final snapshot. A second call does nothing.
  void stop();

 private:
  ProgressReporter() = default;

  ProgressCounters counters_;
  std::chrono::steady_clock::time_point start_time_ = std::chrono::steady_clock::now();
  std::optional<std::string> path_;
  const RunFiles* files_ = nullptr;
  std::atomic<bool> stopped_{false};
  PeriodicThread thread_;
};

}  // namespace pelmo::quillet
