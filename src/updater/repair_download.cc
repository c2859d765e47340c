#include "updater/repair_download.h"

#include <sys/stat.h>

#include <algorithm>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "api/reply_decoding.h"
#include "common/base/descriptor_io.h"
#include "common/base/error_text.h"
#include "common/base/text.h"
#include "common/files/replace_file.h"
#include "core/tasks.h"
#include "platform/download_file.h"
#include "platform/local_data.h"
#include "updater/download_jobs.h"
#include "updater/file_checks.h"
#include "updater/progress.h"
#include "updater/repair_plan.h"
#include "updater/workspace.h"

namespace pelmo::updater {

namespace {

constexpr std::string_view kDownloadFailed = "UPDATE_DOWNLOAD_FAILED";
constexpr std::string_view kHashMismatch = "UPDATE_HASH_MISMATCH";

std::mutex g_seam_mu;
RetryPauseSeam g_pause_seam;  // guarded by g_seam_mu

AppError download_failed(std::string message) {
  return app_error(kDownloadFailed, std::move(message));
}

AppError size_mismatch(const std::string& file) {
  return app_error(kHashMismatch,
                   "The downloaded file '" + file + "' does not match the expected size.");
}

// "... for '<file>' at '<part>': <error>", the tail of the .part file's errors.
std::string at_part(const std::string& file, const std::string& part, int error) {
  return " for '" + file + "' at '" + part + "': " + os_error_text(error);
}

// Takes bytes of a partial file that is begun again off downloadedBytes (not
// below 0): they were counted when they were written, or as staged when the
// stage began.
Result<Unit> uncount_staged_bytes(const LauncherState& state, std::uint64_t bytes) {
  if (bytes == 0) return Unit{};
  auto locked = lock_runtime_state(state);
  PELMO_TRY(locked);
  auto& downloaded = (*locked)->client_update_progress.downloaded_bytes;
  downloaded -= std::min(downloaded, bytes);
  return Unit{};
}

// One download's texts and names.
struct Download {
  std::string file;  // the action's path, as shown
  std::string digest;
  std::string url;
  std::uint64_t size = 0;
  // The staging folder, reached below the workspace without a link, and
  // the names of the two staging files in it.
  std::shared_ptr<const files::Folder> staging;
  std::string part_name;
  std::string blob_name;
  std::string part;  // full paths of the staging files, for messages
  std::string blob;

  StagedRepairFile staged() const { return StagedRepairFile{file, digest, url, blob, size}; }

  // The length of the .part file when it is a regular file; anything else
  // at its name (a link, a folder, a FIFO) is removed as a leftover that is
  // not ours.
  std::optional<std::uint64_t> part_length() const {
    auto st = staging->stat_entry(part_name);
    if (!st) return std::nullopt;
    if (S_ISREG(st->st_mode)) return static_cast<std::uint64_t>(st->st_size);
    // What stays is removed again when the part file is begun anew.
    (void)staging->remove_tree(part_name);
    return std::nullopt;
  }
};

// Writes one streamed reply into the .part file on the transfer thread. The
// reply's status decides whether the file is continued or begun again; a
// body that would pass the expected size is stopped at the chunk that does.
class PartFileSink : public api::BodySink {
 public:
  PartFileSink(LauncherState state, const Download& d, std::uint64_t offset)
      : state_(std::move(state)), d_(d), offset_(offset) {}
  ~PartFileSink() override { close(); }

  bool on_head(std::uint16_t status) override {
    if (status == 206 && offset_ > 0 && offset_ < d_.size) {
      auto fd =
          platform::open_download_file(*d_.staging, d_.part_name, platform::DownloadOpen::kAppend);
      if (!fd) {
        return stop(download_failed("The launcher could not resume the temporary download cache" +
                                    at_part(d_.file, d_.part, fd.error())));
      }
      fd_ = std::move(*fd);
      length_ = offset_;
      return true;
    }
    if (status < 200 || status > 299) {
      // The partial file stays as it is for the next attempt.
      return stop(download_failed("The launcher could not download '" + d_.file +
                                  "'. The update server returned " + std::to_string(status) + " " +
                                  std::string(api::reason_phrase(status)) + "."));
    }
    auto fd =
        platform::open_download_file(*d_.staging, d_.part_name, platform::DownloadOpen::kTruncate);
    if (!fd) {
      return stop(download_failed("The launcher could not start the temporary download cache" +
                                  at_part(d_.file, d_.part, fd.error())));
    }
    fd_ = std::move(*fd);
    length_ = 0;
    // The partial file's bytes, counted as staged, are gone now.
    if (auto lowered = uncount_staged_bytes(state_, offset_); !lowered)
      return stop(std::move(lowered).error());
    return true;
  }

  bool on_chunk(const char* data, std::size_t size) override {
    if (size > d_.size - length_) return stop(size_mismatch(d_.file));
    if (int error = write_all(fd_.get(), std::string_view(data, size)); error != 0) {
      return stop(download_failed("The launcher could not write the temporary download cache" +
                                  at_part(d_.file, d_.part, error)));
    }
    length_ += size;
    auto reported = report_repair_download_bytes(state_, d_.file, size);
    if (!reported) return stop(std::move(reported).error());
    return true;
  }

  // What stopped the transfer, if this sink did.
  const std::optional<AppError>& error() const { return error_; }

  // Closes the file, with the error of a failing close.
  Result<Unit> finish() {
    if (!fd_) return Unit{};
    if (int error = platform::close_download_file(std::move(fd_)); error != 0) {
      return unexpected(
          download_failed("The launcher could not finalize the temporary download cache" +
                          at_part(d_.file, d_.part, error)));
    }
    return Unit{};
  }

  void close() { fd_.reset(); }

 private:
  bool stop(AppError e) {
    error_ = std::move(e);
    return false;
  }

  LauncherState state_;
  Download d_;
  std::uint64_t offset_;
  UniqueFd fd_;
  std::uint64_t length_ = 0;  // bytes in the file
  std::optional<AppError> error_;
};

// Deletes the .part file; what of it was counted comes off downloadedBytes.
Result<Unit> discard_part(const LauncherState& state, const Download& d) {
  std::uint64_t counted = std::min(d.part_length().value_or(0), d.size);
  // Nothing there is fine; what stays is removed when the file is begun anew.
  (void)d.staging->remove(d.part_name);
  return uncount_staged_bytes(state, counted);
}

// `f` captures by reference only: the awaiting coroutine's frame outlives the
// call, and g++ 12 mishandles temporaries with destructors in a co_await.
template <class F>
auto on_blocking_pool(F f) {
  return TaskRuntime::instance().run_blocking(std::move(f));
}

// The size and digest check of the complete .part file, then its move to
// the .blob name.
Result<StagedRepairFile> check_and_stage(const Download& d) {
  auto bytes = verify_file_blake3(*d.staging, d.part_name, d.digest);
  PELMO_TRY(bytes);
  if (*bytes != d.size) return unexpected(size_mismatch(d.file));
  // A leftover that stays makes the rename below fail, and that is told.
  (void)d.staging->remove_tree(d.blob_name);
  if (int error = d.staging->rename_to(d.part_name, *d.staging, d.blob_name); error != 0) {
    return unexpected(download_failed("The launcher could not stage '" + d.file + "' from '" +
                                      d.part + "' to '" + d.blob + "': " + os_error_text(error)));
  }
  return d.staged();
}

asio::awaitable<Result<StagedRepairFile>> attempt_download(const LauncherState& state,
                                                           api::DownloadClient& client,
                                                           const Download& d) {
  std::uint64_t offset = 0;
  if (auto length = d.part_length()) {
    if (*length > d.size) {
      PELMO_CO_TRY(discard_part(state, d));
    } else {
      offset = *length;
    }
  }
  PELMO_CO_TRY(report_repair_download_started(state, d.file));
  std::optional<std::uint64_t> range;
  if (offset > 0 && offset < d.size) range = offset;
  auto sink = std::make_shared<PartFileSink>(copy_launcher_state(state), d, offset);
  api::HttpOutcome outcome = co_await client.get(d.url, range, sink);
  if (outcome.failure)
    co_return unexpected(download_failed("The launcher could not download '" + d.file + "'."));
  if (sink->error()) co_return unexpected(*sink->error());
  if (outcome.response.read_error) {
    co_return unexpected(
        download_failed("The launcher lost the download stream for '" + d.file + "'."));
  }
  co_return co_await on_blocking_pool([&sink, &d]() -> Result<StagedRepairFile> {
    PELMO_TRY(sink->finish());
    return check_and_stage(d);
  });
}

asio::awaitable<void> pause(std::chrono::milliseconds wanted) {
  std::chrono::milliseconds wait = wanted;
  {
    std::lock_guard lock(g_seam_mu);
    if (g_pause_seam) wait = g_pause_seam(wanted);
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

std::chrono::milliseconds download_retry_pause(std::uint64_t attempt) {
  std::uint64_t doublings = std::min<std::uint64_t>(attempt < 2 ? 0 : attempt - 2, 4);
  return std::chrono::milliseconds(800) * (1 << doublings);
}

Result<files::SharedFolder> open_staging_folder(const files::Folder& workspace) {
  auto folder = workspace.descend({"staging"}, /*create=*/true);
  if (!folder) {
    return unexpected(
        download_failed("The launcher could not prepare its temporary download cache at '" +
                        workspace.child_path("staging") + "': " + os_error_text(folder.error())));
  }
  return std::make_shared<const files::Folder>(std::move(folder).value());
}

void set_download_retry_pause_seam(RetryPauseSeam seam) {
  std::lock_guard lock(g_seam_mu);
  g_pause_seam = std::move(seam);
}

asio::awaitable<Result<StagedRepairFile>> download_repair_file(
    LauncherState state, std::shared_ptr<api::DownloadClient> client, files::SharedFolder staging,
    ClientUpdateRepairActionOutput action) {
  auto part_name = staging_file_name(action.expected_blake3, ".part");
  auto blob_name = staging_file_name(action.expected_blake3, ".blob");
  if (!part_name || !blob_name) {
    // Such a text would name a file anywhere, or none: nothing in the staging
    // folder is touched for it.
    co_return unexpected(download_failure_error(
        action.path, 1,
        download_failed("The expected digest of '" + action.path + "' is not a BLAKE3 digest.")));
  }
  Download d{action.path,
             action.expected_blake3,
             action.download_url,
             action.expected_size,
             staging,
             *part_name,
             *blob_name,
             staging->child_path(*part_name),
             staging->child_path(*blob_name)};

  bool reused = co_await on_blocking_pool([&d] {
    auto st = d.staging->stat_entry(d.blob_name);
    if (!st) return false;
    if (S_ISREG(st->st_mode)) {
      auto bytes = verify_file_blake3(*d.staging, d.blob_name, d.digest);
      if (bytes && *bytes == d.size) return true;
    }
    // Staging the download removes what stays before its rename.
    (void)d.staging->remove_tree(d.blob_name);
    return false;
  });
  if (reused) co_return d.staged();

  for (std::uint64_t n = 1;; ++n) {
    if (n >= 2) {
      PELMO_CO_TRY(report_download_retry(state, d.file, n));
      co_await pause(download_retry_pause(n));
    }
    auto result = co_await attempt_download(state, *client, d);
    if (result) co_return result;
    AppError error = std::move(result).error();
    const bool mismatch = error.code == kHashMismatch;
    if (mismatch) {
      auto discarded = discard_part(state, d);
      // Staging the next download removes what stays before its rename.
      (void)d.staging->remove_tree(d.blob_name);
      if (!discarded)
        co_return unexpected(download_failure_error(d.file, n, std::move(discarded).error()));
    }
    const bool retried = mismatch || error.code == kDownloadFailed;
    if (!retried || n >= kDownloadAttempts)
      co_return unexpected(download_failure_error(d.file, n, error));
  }
}

asio::awaitable<Result<std::vector<StagedRepairFile>>> download_repair_files(
    LauncherState state, files::SharedFolder staging,
    std::vector<ClientUpdateRepairActionOutput> actions, std::size_t parallelism,
    api::DownloadClientSettings client_settings) {
  std::vector<ClientUpdateRepairActionOutput> unique = unique_downloads(actions);

  auto client = api::DownloadClient::create(client_settings);
  if (!client) {
    co_return unexpected(
        download_failed("The launcher could not prepare its download client: " + client.error()));
  }

  // Downloads whose digests match but whose size or link differ share the
  // staging names: a gate per such digest lets one of them run at a time.
  using Gate = asio::experimental::concurrent_channel<void(asio::error_code, int)>;
  auto executor = co_await asio::this_coro::executor;
  auto gates = std::make_shared<std::map<std::string, std::shared_ptr<Gate>>>();
  {
    std::map<std::string, std::size_t> per_digest;
    for (const auto& a : unique) ++per_digest[ascii_lower(a.expected_blake3)];
    for (const auto& [digest, count] : per_digest) {
      if (count > 1) gates->emplace(digest, std::make_shared<Gate>(executor, 1));
    }
  }
  DownloadRoutine routine =
      [gates](LauncherState s, std::shared_ptr<api::DownloadClient> c, files::SharedFolder folder,
              ClientUpdateRepairActionOutput a) -> asio::awaitable<Result<StagedRepairFile>> {
    auto it = gates->find(ascii_lower(a.expected_blake3));
    if (it == gates->end())
      co_return co_await download_repair_file(std::move(s), std::move(c), std::move(folder),
                                              std::move(a));
    std::shared_ptr<Gate> gate = it->second;
    co_await gate->async_send(asio::error_code{}, 0, asio::use_awaitable);
    struct Release {
      Gate& g;
      ~Release() {
        (void)g.try_receive([](asio::error_code, int) {});
      }
    } release{*gate};
    co_return co_await download_repair_file(std::move(s), std::move(c), std::move(folder),
                                            std::move(a));
  };

  std::size_t limit = std::clamp<std::size_t>(parallelism, 1, kMaxRepairParallelism);
  std::vector<Result<StagedRepairFile>> outcomes;
  try {
    outcomes = co_await run_jobs_buffered<Result<StagedRepairFile>>(
        build_download_futures(std::move(unique), state, *client, std::move(staging),
                               std::move(routine)),
        limit);
  } catch (const std::exception& e) {
    co_return unexpected(
        download_failed(std::string("The launcher could not run its downloads: ") + e.what()));
  }

  std::map<DownloadKey, std::string> staged_paths;
  for (auto& outcome : outcomes) {
    PELMO_CO_TRY(outcome);
    staged_paths.emplace(
        download_key(outcome->expected_blake3, outcome->size, outcome->download_url),
        outcome->staged_path);
  }

  std::vector<StagedRepairFile> staged;
  staged.reserve(actions.size());
  for (const auto& a : actions) {
    auto it = staged_paths.find(download_key(a.expected_blake3, a.expected_size, a.download_url));
    if (it == staged_paths.end()) {
      co_return unexpected(download_failed(
          "The launcher could not prepare the downloaded blob for '" + a.path + "'."));
    }
    staged.push_back(
        StagedRepairFile{a.path, a.expected_blake3, a.download_url, it->second, a.expected_size});
  }
  std::sort(staged.begin(), staged.end(),
            [](const StagedRepairFile& x, const StagedRepairFile& y) { return x.path < y.path; });
  co_return staged;
}

}  // namespace pelmo::updater
