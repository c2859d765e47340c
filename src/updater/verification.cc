/*
 * Runs the external hasher over the game folder and returns its decoded result. A verification
 * prepares the workspace, stores the manifest, finds the tool, sets aside a cache that is not JSON
 * and starts the process; a failure that speaks of the cache leads to a reset and a single second
 * run. Launcher and hasher exchange their data through files in the workspace, while a polling
 * loop watches the process, its error output and its progress file. The hasher's process number is
 * kept in the shared runtime state while it runs.
 */
#include "updater/verification.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "common/base/descriptor_io.h"
#include "common/base/error_text.h"
#include "common/base/text.h"
#include "common/base/unique_fd.h"
#include "common/files/folder.h"
#include "common/files/handed_workspace.h"
#include "common/files/replace_file.h"
#include "core/tasks.h"
#include "platform/environment.h"
#include "platform/file_status.h"
#include "platform/local_data.h"
#include "platform/process.h"
#include "updater/progress.h"
#include "updater/update_folders.h"
#include "updater/verification_log.h"
#include "updater/workspace.h"

namespace pelmo::updater {

namespace {

constexpr const char* kQuilletFailed = "QUILLET_FAILED";
constexpr std::size_t kStderrKept = 1024 * 1024;

std::mutex& timings_mutex() {
  static std::mutex mu;
  return mu;
}
VerificationTimings& timings_slot() {
  static VerificationTimings timings;
  return timings;
}

// Waits are multiples of the configured unit: with a unit of 10 ms, a count of 2.5 waits 25 ms.
// Shortening the unit shortens the waits and the limits together.
std::chrono::steady_clock::duration seconds_of(double count) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      verification_timings().second * count);
}

// Whole "seconds" since `start`.
std::uint64_t elapsed_since(std::chrono::steady_clock::time_point start) {
  auto span = std::chrono::steady_clock::now() - start;
  auto unit = verification_timings().second;
  // A unit of zero or less would break the division, so it reads as no time passed. With a unit of
  // 10 ms, 35 ms count as 3.
  if (span.count() <= 0 || unit.count() <= 0) return 0;
  return static_cast<std::uint64_t>(span / unit);
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

AppError quillet_error(std::string message) {
  return app_error(kQuilletFailed, std::move(message));
}

bool names_file(const std::string& path) {
  return platform::entry_kind(path) == platform::EntryKind::kRegularFile;
}

void error_line(const std::string& text) {
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Clears the tracked number when it is still ours; a broken lock is ignored.
void clear_tracked_hasher(const LauncherState& state, std::uint32_t pid) {
  auto locked = lock_runtime_state(state);
  // A newer run may have stored its own number by now; clearing without the comparison would leave
  // that hasher untracked.
  if (locked && (*locked)->tracked_hasher_pid == pid) (*locked)->tracked_hasher_pid.reset();
}

// The hasher's error output, read without waiting as it comes, so a chatty
// hasher never blocks on a full pipe; only the first MiB is kept.
class ErrorOutput {
 public:
  // Takes over the descriptor. The existing flags are kept and only O_NONBLOCK is added; a
  // negative descriptor makes drain do nothing.
  explicit ErrorOutput(int fd) : fd_(fd) {
    if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~ErrorOutput() {
    if (fd_ >= 0) ::close(fd_);
  }
  ErrorOutput(const ErrorOutput&) = delete;
  ErrorOutput& operator=(const ErrorOutput&) = delete;

  // Reads what is there now; stops at the end or when nothing more is ready.
  void drain() {
    char buffer[65536];
    while (fd_ >= 0) {
      auto n = read_some(fd_, buffer, sizeof buffer);
      if (n && *n > 0) {
        // With 1,048,000 bytes kept, 576 are left, so a full read of 65,536 adds 576 and drops the
        // rest. Once the limit is reached, reading goes on with nothing kept, which still empties
        // the pipe.
        std::size_t room = kStderrKept - std::min(kStderrKept, kept_.size());
        kept_.append(buffer, std::min(room, *n));
        continue;
      }
      // A read of zero bytes is the end of the output and closes the descriptor, as does a real
      // error; EAGAIN only means that nothing is ready, so the next drain tries again.
      if (n || n.error() != EAGAIN) {
        ::close(fd_);
        fd_ = -1;
      }
      return;
    }
  }
  const std::string& text() const { return kept_; }

 private:
  int fd_;
  std::string kept_;
};

// Names inside the workspace. The launcher writes the manifest; the result and progress files
// belong to one run and are removed before it starts, while the cache stays from run to run.
constexpr const char* kManifestFile = "update-manifest.json";
constexpr const char* kResultFile = "scan-result.json";
constexpr const char* kCacheFile = "hash-cache.json";
constexpr const char* kProgressFile = "hasher-progress.json";

std::optional<HasherProgressSnapshot> read_snapshot(const files::Folder& workspace) {
  auto text = read_workspace_file(workspace, kProgressFile);
  if (!text) return std::nullopt;
  auto snapshot = json::from_text<HasherProgressSnapshot>(*text);
  if (!snapshot) return std::nullopt;
  return std::move(snapshot).value();
}

// The launcher's environment, with the hasher told where its workspace and
// the game folder are, and that its standard input is the launcher's
// lifeline.
std::vector<std::string> handed_workspace_environment(const std::string& workspace) {
  std::vector<std::string> entries = platform::environment_entries();
  // The '=' belongs to the prefix, so a variable whose longer name merely begins the same way is
  // kept.
  const std::string fd_name = std::string(files::kHandedWorkspaceFdVariable) + "=";
  const std::string path_name = std::string(files::kHandedWorkspaceVariable) + "=";
  const std::string client_name = std::string(files::kHandedClientFdVariable) + "=";
  const std::string lifeline_name = std::string(files::kLauncherLifelineFdVariable) + "=";
  // Inherited values go first, since two entries of one name would leave it open which of them the
  // hasher reads.
  std::erase_if(entries, [&](const std::string& e) {
    return e.starts_with(fd_name) || e.starts_with(path_name) || e.starts_with(client_name) ||
           e.starts_with(lifeline_name);
  });
  entries.push_back(fd_name + std::to_string(files::kHandedWorkspaceFd));
  entries.push_back(path_name + workspace);
  entries.push_back(client_name + std::to_string(files::kHandedClientFd));
  entries.push_back(lifeline_name + std::to_string(STDIN_FILENO));
  return entries;
}

constexpr std::string_view kRecoverablePhrases[] = {
    "failed to parse cache",           "failed to read cache",
    "failed to replace cache",         "failed to finalize cache",
    "failed to write temporary cache", "failed to preserve corrupted cache",
    "failed to remove corrupted cache"};

}  // namespace

const VerificationTimings& verification_timings() {
  std::lock_guard lock(timings_mutex());
  return timings_slot();
}

void set_verification_timings(const VerificationTimings& timings) {
  std::lock_guard lock(timings_mutex());
  timings_slot() = timings;
}

// ---- Finding the hasher ----

QuilletSearch current_quillet_search() {
  QuilletSearch search;
  search.override_path = platform::environment_text("LAUNCHER_QUILLET_PATH");
  // On Linux this link leads to the running executable, so the search starts from its real folder
  // however it was started. If it cannot be resolved, launcher_path stays unset and its candidates
  // drop out.
  auto self = platform::canonical_path("/proc/self/exe");
  if (self) search.launcher_path = *self;
#ifdef PELMO_DEVELOPMENT_BUILD
  search.development = true;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) search.working_folder = std::string(cwd);
#endif
  return search;
}

// The order is the order of preference. A launcher at "/opt/p/app" gives the long name in
// "/opt/p", then in "/opt/p/tools", then "quillet" in the same two folders. Nothing is checked for
// existence here; find_quillet does that.
std::vector<std::string> quillet_candidates(const QuilletSearch& search) {
  std::vector<std::string> out;
  using platform::join_path;
  if (search.launcher_path) {
    std::string folder = platform::parent_folder(*search.launcher_path);
    if (!folder.empty()) {
      for (const char* name : {"quillet-x86_64-unknown-linux-gnu", "quillet"}) {
        out.push_back(join_path(folder, name));
        out.push_back(join_path(join_path(folder, "tools"), name));
      }
      // A launcher run from its own build folder (build/bin or build/src).
      if (search.development)
        out.push_back(join_path(join_path(join_path(folder, ".."), "quillet"), "quillet"));
    }
  }
  if (search.development && search.working_folder) {
    // The checkout's root: where the built hasher is placed for the launcher
    // to carry, then the build folder.
    out.push_back(join_path(join_path(*search.working_folder, "bin"), "quillet"));
    out.push_back(
        join_path(join_path(join_path(*search.working_folder, "build"), "quillet"), "quillet"));
  }
  return out;
}

Result<std::string> find_quillet(const QuilletSearch& search) {
  // An override that names no regular file is passed over without an error, and the usual
  // candidates are tried.
  if (search.override_path && names_file(*search.override_path)) return *search.override_path;
  for (const std::string& candidate : quillet_candidates(search)) {
    if (names_file(candidate)) return candidate;
  }
  return unexpected(app_error(
      "QUILLET_NOT_FOUND",
      "The launcher could not find its client verification tool. Build or ship quillet.exe "
      "first."));
}

// ---- The hash cache ----

Result<Unit> reset_hash_cache(const files::Folder& workspace, UtcDateTime now) {
  const std::string name = kCacheFile;
  const std::string path = workspace.child_path(name);
  // Moving or deleting the file needs no write bit on it, so its mode is
  // left alone (a change by name would follow a link swapped in).
  if (!workspace.stat_entry(name)) return Unit{};
  // Negative seconds count as 0, so the number never brings a second minus sign into the name.
  std::string backup = files::with_extension(
      name, "json.corrupt-" + std::to_string(std::max<std::int64_t>(0, now.seconds)));
  // Moving keeps the bad cache for a later look; deleting is the fallback. Either one clears the
  // name for the next run, and only when both fail does the caller get an error.
  int moved = workspace.rename_to(name, workspace, backup);
  if (moved == 0) return Unit{};
  int removed = workspace.remove(name);
  if (removed == 0) return Unit{};
  return unexpected(quillet_error("The launcher could not reset its hash cache at '" + path +
                                  "' after a failed backup attempt ('" + error_text(moved) +
                                  "'): " + error_text(removed)));
}

bool is_recoverable_cache_error(const std::string& message) {
  // The match is on wording anywhere in the text, so it depends on the hasher's own phrases
  // reaching the error message unchanged but for letter case.
  std::string lowered = ascii_lower(message);
  for (std::string_view phrase : kRecoverablePhrases) {
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  return false;
}

// ---- Progress texts ----

std::optional<std::uint64_t> scan_eta_seconds(const HasherProgressSnapshot& s,
                                              std::uint64_t elapsed) {
  std::uint64_t p = s.files_processed, t = s.files_total;
  // Fewer than 50 files say too little about the pace. A total of 0 is also turned away here,
  // since p >= t then holds, and the subtraction below cannot wrap.
  if (!s.started || s.finished || p < 50 || p >= t) return std::nullopt;
  // The longer of the hasher's own time and the launcher's is used. After 10 s with 100 of 400
  // files done, 0.1 s per file times 300 gives 30 s.
  double base = std::max(s.elapsed_seconds, static_cast<double>(elapsed));
  // Written as a negation so that a NaN from the snapshot is refused too.
  if (!(base >= 3.0)) return std::nullopt;
  double eta = std::round(base / static_cast<double>(p) * static_cast<double>(t - p));
  if (!std::isfinite(eta)) return std::nullopt;
  if (eta <= 0) return 0;
  // The literal rounds to 2 to the power of 64 as a double, and converting a value that large to
  // the integer type would be undefined.
  if (eta >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(eta);
}

std::string format_eta(std::uint64_t seconds) {
  char text[64];
  // Only the two largest units are shown: 3725 gives "1h 02m", 125 gives "2m 05s" and 45 gives
  // "45s".
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lluh %02llum",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds % 3600 / 60));
  } else if (seconds >= 60) {
    std::snprintf(text, sizeof text, "%llum %02llus", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%llus", static_cast<unsigned long long>(seconds));
  }
  return text;
}

std::string scan_progress_text(std::uint64_t processed, std::uint64_t total,
                               std::optional<std::uint64_t> eta) {
  std::string text = "Verifying " + std::to_string(processed);
  // A total of 0 is left out, which gives "Verifying 12 files" instead of "Verifying 12 / 0
  // files".
  if (total != 0) text += " / " + std::to_string(total);
  text += " files";
  if (eta) text += " (ETA " + format_eta(*eta) + ")";
  return text;
}

std::string exit_status_text(int code, std::optional<int> signal) {
  if (signal) {
    // The C library gives the name without its prefix, so 9 becomes "signal: 9 (SIGKILL)"; for a
    // number it does not know it returns null.
    const char* name = ::sigabbrev_np(*signal);
    return "signal: " + std::to_string(*signal) + " (SIG" + (name ? name : "UNKNOWN") + ")";
  }
  return "exit code: " + std::to_string(code);
}

// ---- Runs ----

asio::awaitable<Result<Unit>> wait_for_verification_slot(LauncherState state,
                                                         std::string game_folder) {
  auto start = std::chrono::steady_clock::now();
  std::string log_path = verification_log_path(game_folder);
  for (;;) {
    // The slot is looked at before the clock, so one that frees up at the limit is still reported
    // free. It is not taken here; the caller must ask for it and may find it gone.
    auto running = is_client_verification_running(state, game_folder);
    PELMO_CO_TRY(running);
    if (!*running) co_return Unit{};
    const VerificationTimings& t = verification_timings();
    if (elapsed_since(start) >= t.slot_limit) {
      co_return unexpected(app_error("UPDATE_PLAN_PREPARATION_FAILED",
                                     "Another client verification is still running after " +
                                         std::to_string(t.slot_limit / 60) + " minutes. Check '" +
                                         log_path + "'."));
    }
    co_await sleep_for(seconds_of(t.slot_step_seconds));
  }
}

asio::awaitable<Result<QuilletOutput>> run_quillet_process(LauncherState state,
                                                           const UpdateFolders& folders,
                                                           std::string hasher) {
  const VerificationTimings timings = verification_timings();
  const std::string& game_folder = folders.path();
  const files::Folder& workspace = folders.workspace();
  const std::string log_path = verification_log_path(game_folder);
  const std::string manifest_path = workspace.child_path(kManifestFile);
  const std::string cache_path = workspace.child_path(kCacheFile);
  const std::string result_path = workspace.child_path(kResultFile);
  const std::string progress_path = workspace.child_path(kProgressFile);
  // A result left from an earlier run would otherwise be read as this one's if the hasher ended
  // with code 0 without writing any, and an old progress file would pass for a first snapshot.
  co_await blocking([&] {
    remove_workspace_entry(workspace, kResultFile);
    remove_workspace_entry(workspace, kProgressFile);
  });

  // The command's workspace and game folder are the folders the hasher
  // works in: it gets them open, so that whatever is put at their paths from
  // here on leads nowhere, and what it writes is read back below the same
  // descriptor.
  platform::SpawnOptions options;
  options.argv = {hasher,     "--client-dir", game_folder, "--manifest", manifest_path, "--cache",
                  cache_path, "--output",     result_path, "--progress", progress_path};
  // The child finds the two folders under fixed descriptor numbers, the same ones that its
  // environment names.
  options.passed_fds = {{workspace.fd(), files::kHandedWorkspaceFd},
                        {folders.game().fd(), files::kHandedClientFd}};
  options.environment = handed_workspace_environment(workspace.path());
  // The hasher's standard input (never the launcher's own, which is the
  // command stream in the headless program) reads a pipe whose other end
  // only this run holds (no other child inherits it): it closes when the
  // run is over or when the launcher ends, however it ends, and the hasher
  // then ends too.
  options.stdin_spec = platform::StdioSpec::pipe();
  options.stdout_spec = platform::StdioSpec::null();
  options.stderr_spec = platform::StdioSpec::pipe();
  auto spawned = platform::spawn_process(options);
  if (!spawned)
    co_return unexpected(
        quillet_error("The launcher could not start its client verification tool."));
  platform::ChildProcess child = std::move(spawned).value();
  // Held by the coroutine's frame, so each return below closes it.
  const UniqueFd lifeline(child.take_stdin_fd());
  std::uint32_t pid = child.pid();
  ErrorOutput errors(child.take_stderr_fd());
  {
    // The block releases the lock before the first pause of the loop, so other users of the
    // runtime state do not wait for as long as the hasher runs.
    auto locked = lock_runtime_state(state);
    if (!locked) {
      // Nobody could stop an untracked hasher later: it ends here.
      child.terminate();
      co_return unexpected(std::move(locked).error());
    }
    (*locked)->tracked_hasher_pid = pid;
  }
  auto start = std::chrono::steady_clock::now();
  std::uint64_t last_snapshot = 0, last_p = 0, last_t = 0, last_log = 0;
  auto stop = [&] {
    child.terminate();
    clear_tracked_hasher(state, pid);
  };

  for (bool first = true;; first = false) {
    // The first look comes without a pause, so a hasher that fails at once is noticed early.
    if (!first) co_await sleep_for(seconds_of(timings.poll_seconds));
    errors.drain();
    auto status = child.try_wait();
    if (!status) {
      stop();
      co_return unexpected(quillet_error(
          "The launcher lost track of its client verification tool: " + status.error()));
    }
    if (status->has_value()) {
      platform::ExitStatus exit = **status;
      // An ended process gives its number back to the system, so keeping it tracked could lead a
      // later stop to some other process.
      clear_tracked_hasher(state, pid);
      co_await blocking([&] { remove_workspace_entry(workspace, kProgressFile); });
      // What the hasher wrote between the drain above and its end is still in the pipe, and may be
      // the message that explains the failure.
      errors.drain();
      append_verification_log(folders,
                              "quillet exited after " + std::to_string(elapsed_since(start)) +
                                  "s with status=" + exit_status_text(exit.code, exit.signal));
      if (exit.code == 0 && !exit.signal) {
        auto text = co_await blocking([&] { return read_workspace_file(workspace, kResultFile); });
        if (!text) {
          co_return unexpected(
              quillet_error("The launcher could not read the client verification result at '" +
                            result_path + "'."));
        }
        append_verification_log(folders, "quillet output file='" + result_path +
                                             "' bytes=" + std::to_string(text->size()) +
                                             " preview=" + log_preview(*text, 1200));
        auto decoded = co_await blocking([&] { return json::from_text<QuilletOutput>(*text); });
        if (!decoded)
          co_return unexpected(
              quillet_error("The launcher received an unreadable client verification result."));
        co_return std::move(decoded).value();
      }
      // Output cut at the size limit may end inside a character, so invalid UTF-8 is replaced
      // before the text goes into the log and the message. run_client_verification searches that
      // message for cache phrases, so leaving the text out would end its retry.
      std::string text(trim_unicode(to_utf8_lossy(errors.text())));
      if (text.empty()) text = "Client verification failed.";
      append_verification_log(folders, "quillet stderr: " + log_preview(text, 4000));
      co_return unexpected(
          quillet_error("The launcher could not verify the client files. " + text));
    }

    std::uint64_t elapsed = elapsed_since(start);
    // The ceiling applies however well the scan advances. Stopping leaves the cache file in place,
    // and the next run is given it again.
    if (elapsed >= timings.ceiling) {
      stop();
      append_verification_log(folders, "quillet hard timeout after " + std::to_string(elapsed) +
                                           "s (last progress " + std::to_string(last_p) + "/" +
                                           std::to_string(last_t) +
                                           "); partial cache preserved at '" + cache_path + "'");
      co_return unexpected(
          quillet_error("Client verification exceeded the " + std::to_string(timings.ceiling / 60) +
                        " minute ceiling (last progress " + std::to_string(last_p) + "/" +
                        std::to_string(last_t) +
                        " files). The partial cache has been preserved; restarting the launcher "
                        "will resume from there. Details: '" +
                        log_path + "'."));
    }

    auto snapshot = co_await blocking([&] { return read_snapshot(workspace); });
    if (snapshot) {
      std::uint64_t p = snapshot->files_processed, t = snapshot->files_total;
      auto eta = scan_eta_seconds(*snapshot, elapsed);
      (void)report_scan_progress(
          state, ScanProgressReport{eta, log_path, scan_progress_text(p, t, eta), t, p, elapsed});
      last_snapshot = elapsed;
      last_p = p;
      last_t = t;
    }

    if (elapsed >= timings.stall_from) {
      std::uint64_t stall = last_snapshot == 0 ? elapsed : elapsed - last_snapshot;
      if (stall >= timings.stall_limit) {
        stop();
        std::string progress = std::to_string(last_p) + "/" + std::to_string(last_t);
        append_verification_log(
            folders, "quillet inactivity timeout after " + std::to_string(stall) +
                         "s of stall (elapsed=" + std::to_string(elapsed) + "s, last progress " +
                         progress + ", last snapshot " + std::to_string(elapsed - last_snapshot) +
                         "s ago); partial cache preserved at '" + cache_path + "'");
        std::string reason =
            last_snapshot == 0
                ? std::string("the verification tool never reported a startup signal")
                : "no file processed for " + std::to_string(stall) + "s (last progress " +
                      progress + ")";
        co_return unexpected(
            quillet_error("Client verification appears to be stuck: " + reason +
                          ". The partial cache has been preserved; restarting the launcher will "
                          "resume from there. Details: '" +
                          log_path + "'."));
      }
    }

    // The next line is due log_every after this one was written, not at fixed marks: with 30 and a
    // poll at 31, the next comes at 61 or later.
    if (elapsed >= last_log + timings.log_every) {
      if (!snapshot) (void)report_scan_still_running(state, log_path, elapsed);
      std::string progress = snapshot ? "Some((" + std::to_string(snapshot->files_processed) +
                                            ", " + std::to_string(snapshot->files_total) + "))"
                                      : "None";
      append_verification_log(folders, "quillet still running after " + std::to_string(elapsed) +
                                           "s (manifest='" + manifest_path + "', cache='" +
                                           cache_path + "', progress=" + progress + ")");
      last_log = elapsed;
    }
  }
}

asio::awaitable<Result<QuilletOutput>> run_client_verification(LauncherState state,
                                                               const UpdateFolders& folders,
                                                               UpdateManifestOutput manifest,
                                                               QuilletSearch search) {
  // This comes first because it returns the error that UpdateFolders::open kept; with a closed
  // workspace the steps below could not work.
  auto workspace_ready = co_await blocking([&] { return prepare_updater_workspace(folders); });
  PELMO_CO_TRY(workspace_ready);
  const files::Folder& workspace = folders.workspace();
  const std::string manifest_path = workspace.child_path(kManifestFile);
  const std::string cache_path = workspace.child_path(kCacheFile);

  // The hasher reads the manifest from this file, so it must be in place before the process
  // starts.
  auto written = co_await blocking([&] {
    return write_workspace_file(workspace, kManifestFile, json::to_json_indented(manifest));
  });
  if (!written) {
    co_return unexpected(app_error("UPDATE_PLAN_PREPARATION_FAILED",
                                   "The launcher could not store its temporary update manifest."));
  }
  auto hasher = co_await blocking([&] { return find_quillet(search); });
  PELMO_CO_TRY(hasher);

  auto vetted = co_await blocking([&]() -> Result<Unit> {
    // Having no cache is normal on a first run. An entry that is no regular file is not reset here
    // either.
    auto cache = workspace.stat_entry(kCacheFile);
    if (!cache || !S_ISREG(cache->st_mode)) return Unit{};
    auto text = read_workspace_file(workspace, kCacheFile);
    if (!text) {
      error_line("Failed to read the client hash cache at '" + cache_path +
                 "' before verification: " + text.error() + ". Resetting it.");
      return reset_hash_cache(workspace);
    }
    // Only the syntax is checked. A cache that is valid JSON with unusable content passes, and is
    // left to the hasher's own error and the retry below.
    if (!nlohmann::json::accept(*text)) {
      error_line("Detected corrupted client hash cache at '" + cache_path +
                 "' before verification. Resetting it.");
      return reset_hash_cache(workspace);
    }
    return Unit{};
  });
  PELMO_CO_TRY(vetted);

  append_verification_log(folders, "Starting quillet exe='" + *hasher + "' manifest='" +
                                       manifest_path + "' cache='" + cache_path + "'");
  auto run = co_await run_quillet_process(state, folders, *hasher);
  // Success and failures of other kinds are returned as they are. The fixed wording of the timeout
  // errors holds none of the cache phrases, so a slow scan is not run twice on their account.
  if (run || !is_recoverable_cache_error(run.error().message)) co_return run;

  const std::string message = run.error().message;
  (void)report_scan_cache_reset(state);
  error_line("Retrying client verification after resetting the hash cache at '" + cache_path +
             "': " + message);
  append_verification_log(folders, "Recoverable hasher cache error detected, resetting cache '" +
                                       cache_path + "': " + message);
  auto reset = co_await blocking([&] { return reset_hash_cache(workspace); });
  PELMO_CO_TRY(reset);
  // The second result is final, even if it names the cache again. This run has its own clock, so
  // the two together may take longer than one ceiling.
  co_return co_await run_quillet_process(state, folders, *hasher);
}

}  // namespace pelmo::updater
