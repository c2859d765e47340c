/*
 * Publishes a run's progress by turning the atomic counters into a JSON snapshot and replacing the
 * progress file with it. A periodic thread does this while the run goes on; stop(), which the
 * destructor also calls, ends the thread and then writes the last snapshot itself. Both drop write
 * errors, so an unwritable progress file does not fail the run.
 */
#include "quillet/progress/progress.h"

#include "quillet/filesystem/run_files.h"

namespace pelmo::quillet {

Expected<Unit, std::string> write_progress_snapshot(const std::string& path,
                                                    const HasherProgressSnapshot& snapshot,
                                                    const RunFiles& files) {
  (void)files.create_folders(parent_folder(path));
  // For "progress.json" this is "progress.json.tmp" in the same folder, so the rename stays within
  // one file system.
  std::string temporary = with_extension(path, "json.tmp");
  auto replaced = files.replace_through(path, temporary, json::to_json(snapshot));
  if (!replaced) return unexpected(std::move(replaced).error().text);
  return Unit{};
}

std::unique_ptr<ProgressReporter> ProgressReporter::start(
    const std::optional<std::string>& progress_path, const RunFiles& files) {
  std::unique_ptr<ProgressReporter> reporter(new ProgressReporter());
  // Path and files are set before the thread starts, since its first step runs at once and reads
  // both.
  reporter->path_ = progress_path;
  reporter->files_ = &files;
  if (progress_path) {
    // Without its thread only stop() writes, once.
    auto* r = reporter.get();
    (void)r->thread_.start("quillet-prog", kInterval, PeriodicThread::FirstStep::kAtOnce, [r] {
      (void)write_progress_snapshot(*r->path_, r->snapshot(), *r->files_);
    });
  }
  return reporter;
}

ProgressReporter::~ProgressReporter() { stop(); }

HasherProgressSnapshot ProgressReporter::snapshot() const {
  HasherProgressSnapshot s;
  // Each counter is loaded on its own, so a snapshot taken during the scan may mix slightly
  // different moments.
  s.files_total = counters_.files_total.load();
  s.files_processed = counters_.files_processed.load();
  s.files_hashed = counters_.files_hashed.load();
  s.bytes_hashed = counters_.bytes_hashed.load();
  auto elapsed = std::chrono::steady_clock::now() - start_time_;
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // The part below a second is converted apart: 2.75 s gives 2 + 750,000,000 / 1e9.
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  s.elapsed_seconds = static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9;
  s.started = counters_.started.load();
  s.finished = counters_.finished.load();
  return s;
}

void ProgressReporter::stop() {
  // Lets just the first caller through, so the destructor writes nothing more after an explicit
  // stop().
  if (stopped_.exchange(true)) return;
  counters_.finished.store(true);
  if (!path_) return;
  thread_.stop();
  (void)write_progress_snapshot(*path_, snapshot(), *files_);
}

}  // namespace pelmo::quillet
