/*
 * Downloads the launcher's installer, checks its signature and starts it, recording progress in
 * the shared runtime state as it goes. download_and_start_launcher_installer claims the single
 * update slot under the lock and then awaits run_update, which works through the steps in order:
 * folder, download through InstallerSink, commit, signature check, start. Blocking steps go to the
 * task runtime's pool. The sink keeps its own failure and counters, which run_update reads after
 * the download has ended to choose the error and the final record.
 */
#include "updater/launcher_update.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <utility>

#include "common/base/error_text.h"
#include "common/base/saturating.h"
#include "common/base/unique_fd.h"
#include "core/tasks.h"
#include "platform/atomic_file.h"
#include "platform/local_data.h"
#include "platform/process.h"

#ifndef PELMO_LAUNCHER_INSTALLER_SIGNER
#define PELMO_LAUNCHER_INSTALLER_SIGNER ""
#endif

namespace pelmo::updater {

namespace {

#ifdef PELMO_DEVELOPMENT_BUILD
constexpr bool kDevelopmentBuild = true;
#else
constexpr bool kDevelopmentBuild = false;
#endif

// The development service's signer (devservice/dev_selfupdate.cc). Its
// secret is in the public source, so anyone can sign with it.
constexpr std::string_view kDevelopmentInstallerSigner =
    "c6f1f39eb4cf0db52b1263bfc9db46b03410440854f7a3c48f6f0994f07a47f6";

constexpr std::string_view kDownloadCompleteMessage =
    "Download complete. Starting the launcher installer.";
constexpr std::string_view kInstallerStartedMessage =
    "Installer started. The launcher will close and reopen automatically.";
constexpr std::string_view kStartFailedPrefix =
    "The launcher could not start the update installer: ";

AppError without_code(std::string message) { return app_error_without_code(message); }

// Builds a complete record from a fresh one, so nothing of the previous phase carries over.
LauncherUpdateProgressOutput record(LauncherUpdatePhase phase, bool active, std::uint64_t total,
                                    std::uint64_t downloaded, std::optional<std::string> message) {
  LauncherUpdateProgressOutput p;
  p.is_active = active;
  p.phase = phase;
  p.total_download_bytes = total;
  p.downloaded_bytes = downloaded;
  p.message = std::move(message);
  return p;
}

// The failure record: inactive, failed, the counters of the moment and the
// error's text. A broken lock here is passed over: the step's own error is
// the one the page gets.
AppError fail(const LauncherState& state, AppError error, std::uint64_t total,
              std::uint64_t downloaded) {
  (void)set_launcher_update_progress(
      state, record(LauncherUpdatePhase::kFailed, false, total, downloaded, error.message));
  // The error is handed back unchanged, so callers can record and return it in one expression.
  return error;
}

std::string trust_failure_message(const platform::InstallerTrustFailure& f) {
  switch (f.reason) {
    case platform::InstallerTrust::kNoSignerConfigured:
      return "This launcher build trusts no installer signer, so it cannot install its update.";
    case platform::InstallerTrust::kUnreadable:
      return "The launcher could not check the downloaded update installer: " + f.detail;
    case platform::InstallerTrust::kUnsigned:
      return "The downloaded update installer is not signed, so the launcher did not start it.";
    case platform::InstallerTrust::kOtherSigner:
      return "The downloaded update installer is not signed by the launcher's publisher, so the "
             "launcher did "
             "not start it.";
    case platform::InstallerTrust::kBadSignature:
      return "The downloaded update installer does not match its signature, so the launcher did "
             "not start it.";
  }
  // Reached only for a reason value that none of the cases above names.
  return "The downloaded update installer could not be verified, so the launcher did not start it.";
}

// Writes the body to the installer's temporary file and moves the record on
// after every chunk. Runs on the download's thread.
class InstallerSink : public api::DownloadSink {
 public:
  InstallerSink(LauncherState state, std::string path, std::uint64_t max_bytes)
      : state_(std::move(state)), path_(std::move(path)), max_bytes_(max_bytes) {}

  bool on_head(const api::DownloadHead& head) override {
    // Without an announced length the total is 0, which stands for unknown here and in the
    // progress record.
    total = head.content_length.value_or(0);
    // Checked before a file is created, so the body of an error response is never written as an
    // installer.
    if (head.status < 200 || head.status > 299) {
      return stop(without_code("The launcher update server returned " + head.status_text() + "."));
    }
    // Must come before the limit is narrowed to the announced length, since too_large() quotes the
    // limit itself.
    if (head.content_length && *head.content_length > max_bytes_) return stop(too_large());
    // A server may send more than it announced: no more is taken.
    if (head.content_length) max_bytes_ = *head.content_length;
    // Remembered so that on_chunk can tell a server that overran its own announcement from an
    // installer over the general limit.
    announced_ = head.content_length.has_value();
    // Reports zero bytes at once, so the downloading phase shows before the first chunk arrives.
    if (auto r = report_launcher_update_download(state_, total, 0); !r)
      return stop_unrecorded(r.error());
    // The body goes to the path plus a part suffix. Only run_update commits the file, after the
    // download has ended without an error.
    auto created = platform::StagedFile::create(
        path_, path_ + std::string(kLauncherInstallerPartSuffix), platform::FileAccess::kPrivate);
    if (!created) {
      return stop(without_code("The launcher could not create the temporary installer file: " +
                               created.error()));
    }
    file.emplace(std::move(created).value());
    return true;
  }

  bool on_chunk(std::string_view chunk) override {
    // Written as a subtraction because adding the sizes could wrap around. It cannot go below
    // zero, since every accepted chunk leaves downloaded at or under the limit. With a limit of
    // 1000 and 900 taken, a chunk of 100 passes and one of 101 stops the download before any of it
    // is written.
    if (chunk.size() > max_bytes_ - downloaded) {
      return stop(
          announced_
              ? without_code("The launcher update download failed: the server sent more than the " +
                             std::to_string(max_bytes_) + " bytes it announced.")
              : too_large());
    }
    if (auto w = file->write(chunk); !w) {
      return stop(
          without_code("The launcher could not write the temporary installer file: " + w.error()));
    }
    // Counted only after the write succeeded, so a failure record shows the bytes that were really
    // handed to the file.
    downloaded = saturating_add(downloaded, chunk.size());
    if (auto r = report_launcher_update_download(state_, total, downloaded); !r)
      return stop_unrecorded(r.error());
    return true;
  }

  // The public fields are the sink's result: run_update reads them once the awaited download has
  // returned.
  std::uint64_t total = 0;
  std::uint64_t downloaded = 0;
  std::optional<platform::StagedFile> file;
  // Set when the sink itself refused to go on; its text says why more exactly than the download's
  // outcome can.
  std::optional<AppError> failure;
  bool record_failure = true;

 private:
  bool stop(AppError error) {
    failure = std::move(error);
    return false;
  }
  // For failures of the progress record itself: run_update then returns the error without trying
  // to write a failed record.
  bool stop_unrecorded(AppError error) {
    record_failure = false;
    return stop(std::move(error));
  }
  AppError too_large() const {
    return without_code("The launcher update download failed: the installer is larger than " +
                        std::to_string(max_bytes_) + " bytes.");
  }

  LauncherState state_;
  std::string path_;
  std::uint64_t max_bytes_;
  bool announced_ = false;
};

// Lets the next self-update start once this one has ended, however it ended.
class RunningMark {
 public:
  // Built only by the call that set the flag, because its destructor clears it without asking who
  // set it.
  explicit RunningMark(LauncherState state) : state_(std::move(state)) {}
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;
  ~RunningMark() {
    if (auto locked = lock_runtime_state(state_)) (*locked)->launcher_update_running = false;
  }

 private:
  LauncherState state_;
};

// The steps of one update, in an order that matters: the file is committed before it is checked,
// and made runnable and started only after the check. Most failures go through fail(), which
// leaves an inactive failed record. Those before the download, one without a response head and
// those of the record itself are returned directly.
asio::awaitable<Result<Unit>> run_update(LauncherState state, std::string link,
                                         api::FileDownloadSettings settings,
                                         std::optional<platform::InstallerSignerKey> signer,
                                         std::uint64_t max_bytes) {
  Result<std::string> path = launcher_update_installer_path();
  PELMO_CO_TRY(path);
  if (platform::parent_folder(*path).empty()) {
    co_return unexpected(
        without_code("The launcher update staging directory could not be prepared."));
  }
  // Each co_await below is given named objects only: g++ 12 destroys a
  // temporary that has a destructor (a lambda holding a string, a request)
  // twice when it is created inside a co_await expression.
  auto prepare_folder = [installer = *path] {
    auto made = platform::create_parent_folders(installer);
    // An empty text means the folder is there; anything else is the reason it could not be made.
    return made ? std::string() : std::move(made).error();
  };
  std::string folder_error =
      co_await TaskRuntime::instance().run_blocking(std::move(prepare_folder));
  if (!folder_error.empty()) {
    co_return unexpected(
        without_code("The launcher could not prepare the update staging folder: " + folder_error));
  }

  // Lives in this coroutine's frame, so it outlasts the download that calls it and the commit that
  // refers to its file.
  InstallerSink sink(state, *path, max_bytes);
  api::FileDownloadRequest request{std::move(link), {}};
  api::FileDownloadOutcome outcome =
      co_await api::async_file_download(std::move(request), settings, sink, asio::use_awaitable);
  // Looked at before the outcome, so that a download the sink stopped is reported with the sink's
  // own message.
  if (sink.failure) {
    if (!sink.record_failure) co_return unexpected(*sink.failure);
    co_return unexpected(fail(state, *sink.failure, sink.total, sink.downloaded));
  }
  // No response head arrived, so there are no counters to show, and no failed record is written
  // here.
  if (!outcome.head) {
    co_return unexpected(
        without_code("The launcher update download failed: " + outcome.error.value_or("")));
  }
  // The transfer broke off after the head. Returning here leaves the staged file uncommitted.
  if (outcome.error) {
    co_return unexpected(
        fail(state, without_code("The launcher update download failed: " + *outcome.error),
             sink.total, sink.downloaded));
  }
  // The file has a value here, since on_head returns true only after creating it. Capturing a
  // reference is enough, because this coroutine waits for the commit before going on.
  auto finalize = [&file = *sink.file] { return file.commit(); };
  if (auto done = co_await TaskRuntime::instance().run_blocking(std::move(finalize)); !done) {
    co_return unexpected(
        fail(state,
             without_code("The launcher could not finalize the temporary installer file: " +
                          done.error()),
             sink.total, sink.downloaded));
  }

  // Makes the finished download read as complete even when no length was announced: a total of 0
  // and 5000 bytes received give 5000 of 5000.
  std::uint64_t m = std::max(sink.total, sink.downloaded);
  PELMO_CO_TRY(set_launcher_update_progress(
      state,
      record(LauncherUpdatePhase::kInstalling, true, m, m, std::string(kDownloadCompleteMessage))));

  // The file is checked and started through one descriptor: what runs is the
  // file whose signature passed, even should its name be given to another
  // file in between.
  auto installer_fd = std::make_shared<UniqueFd>();
  // The descriptor is held through a shared pointer so that this step can open it and the start
  // step can use the very same one.
  auto check = [installer = *path, signer,
                installer_fd]() -> Expected<Unit, platform::InstallerTrustFailure> {
    *installer_fd = UniqueFd(::open(installer.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    // O_NOFOLLOW makes the open fail when the installer's name is a symbolic link, which therefore
    // ends here as unreadable.
    if (!*installer_fd) {
      return unexpected(platform::InstallerTrustFailure{platform::InstallerTrust::kUnreadable,
                                                        os_error_text(errno)});
    }
    return platform::verify_installer_signature(installer_fd->get(), signer);
  };
  if (auto trusted = co_await TaskRuntime::instance().run_blocking(std::move(check)); !trusted) {
    co_return unexpected(fail(state, without_code(trust_failure_message(trusted.error())), m, m));
  }

  Result<Unit> started =
      unexpected(without_code("The launcher could not start the update installer."));
  auto start = [installer = *path, installer_fd]() -> Result<Unit> {
    // Runnable only now that it has passed the check.
    if (::fchmod(installer_fd->get(), 0700) != 0) {
      return unexpected(without_code(std::string(kStartFailedPrefix) + os_error_text(errno)));
    }
    // Uses the overload that takes a descriptor; the path goes along only as the program's first
    // argument.
    return start_launcher_installer(installer_fd->get(), installer);
  };
  // The start throws only when the process has no memory or threads left
  // for it; the player is then told that the installer could not be
  // started, the failure set above, rather than that the command failed.
  try {
    started = co_await TaskRuntime::instance().run_blocking(std::move(start));
  } catch (const std::exception&) {
  }
  if (!started) co_return unexpected(fail(state, started.error(), m, m));

  // This record stays active on purpose of the slot: after the running flag is cleared, is_active
  // still turns away a second update while the launcher is about to close.
  PELMO_CO_TRY(set_launcher_update_progress(
      state,
      record(LauncherUpdatePhase::kRestarting, true, m, m, std::string(kInstallerStartedMessage))));
  co_return Unit{};
}

}  // namespace

Result<LauncherUpdateProgressOutput> launcher_update_progress_snapshot(const LauncherState& state) {
  auto locked = lock_runtime_state(state);
  PELMO_TRY(locked);
  // Copied while the lock is held, so the caller gets one consistent record and later updates do
  // not alter it.
  return (*locked)->launcher_update_progress;
}

Result<Unit> set_launcher_update_progress(const LauncherState& state,
                                          LauncherUpdateProgressOutput progress) {
  auto locked = lock_runtime_state(state);
  PELMO_TRY(locked);
  (*locked)->launcher_update_progress = std::move(progress);
  return Unit{};
}

Result<Unit> report_launcher_update_download(const LauncherState& state, std::uint64_t total,
                                             std::uint64_t downloaded) {
  // Called for the head and again after every chunk, each time replacing the whole record.
  return set_launcher_update_progress(
      state, record(LauncherUpdatePhase::kDownloading, true, total, downloaded,
                    std::string(kDownloadingInstallerMessage)));
}

Result<std::string> launcher_update_installer_path() {
  std::optional<std::string> data = platform::launcher_data_dir();
  if (!data) {
    return unexpected(
        without_code("LOCALAPPDATA is not available, so the launcher cannot stage its update."));
  }
  // The name is fixed, so every update stages its installer at the same path.
  return platform::join_path(platform::join_path(*data, kLauncherUpdateFolderName),
                             kLauncherInstallerFileName);
}

std::optional<platform::InstallerSignerKey> configured_installer_signer() {
  return installer_signer_for_build(PELMO_LAUNCHER_INSTALLER_SIGNER, kDevelopmentBuild);
}

std::optional<platform::InstallerSignerKey> installer_signer_for_build(std::string_view configured,
                                                                       bool development_build) {
  // The development signer is a fallback for development builds only, and a configured signer
  // takes precedence there too.
  std::optional<platform::InstallerSignerKey> key = platform::parse_installer_signer(
      configured.empty() && development_build ? kDevelopmentInstallerSigner : configured);
  // Other builds get no signer when the configured one is the development signer. Parsed keys are
  // compared instead of texts, so a different spelling that parses to the same key is refused as
  // well.
  if (!development_build && key == platform::parse_installer_signer(kDevelopmentInstallerSigner)) {
    return std::nullopt;
  }
  return key;
}

// Opens the installer by name and starts what it finds there. run_update calls the descriptor
// overload instead, so that it starts the file it checked.
Result<Unit> start_launcher_installer(const std::string& installer_path) {
  UniqueFd fd(::open(installer_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return unexpected(without_code(std::string(kStartFailedPrefix) + os_error_text(errno)));
  return start_launcher_installer(fd.get(), installer_path);
}

Result<Unit> start_launcher_installer(int installer_fd, const std::string& installer_path) {
  auto started =
      platform::start_detached_process({installer_path, "/S", "/UPDATE", "/R"}, installer_fd);
  if (!started) return unexpected(without_code(std::string(kStartFailedPrefix) + started.error()));
  return Unit{};
}

asio::awaitable<Result<Unit>> download_and_start_launcher_installer(
    LauncherState state, std::string link, api::FileDownloadSettings settings,
    std::optional<platform::InstallerSignerKey> signer, std::uint64_t max_bytes) {
  {
    // Testing and claiming the slot happen under one lock, so two simultaneous calls cannot both
    // get through. The block ends before the first co_await, so the lock is not held while
    // waiting.
    auto locked = lock_runtime_state(state);
    PELMO_CO_TRY(locked);
    LauncherRuntimeState& runtime = **locked;
    // Both flags are needed. The running flag covers the time before the first active record is
    // written, and is_active covers the time after a successful start, when the running flag is
    // already cleared.
    if (runtime.launcher_update_running || runtime.launcher_update_progress.is_active) {
      co_return unexpected(without_code("A launcher update is already in progress."));
    }
    // Clears what an earlier attempt left, such as its failed record and message.
    runtime.launcher_update_progress = LauncherUpdateProgressOutput{};
    runtime.launcher_update_running = true;
  }
  // Created after the early return above, so a refused call does not clear the flag of the update
  // that is running. It lives until run_update has finished.
  RunningMark running(state);
  co_return co_await run_update(state, std::move(link), settings, signer, max_bytes);
}

}  // namespace pelmo::updater
