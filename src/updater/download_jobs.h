// The repair downloads as jobs: a lazy sequence with one job per repair
// action, and a buffer that keeps at most N of them running and collects
// their results in the order they finish.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state.h"
#include "models/app_error.h"
#include "models/update_plan.h"
#include "updater/placing.h"

namespace pelmo::api {
class DownloadClient;
}

namespace pelmo::updater {

template <class R>
using Job = std::function<asio::awaitable<R>()>;
// Each call hands out the next job, not yet started, or none at the end.
template <class R>
using JobSequence = std::function<std::optional<Job<R>>()>;

namespace detail {

// What one job hands back: its value, or what escaped it.
template <class R>
struct JobEnding {
  std::optional<R> value;
  std::exception_ptr error;
};

template <class R>
using JobEndings = asio::experimental::concurrent_channel<void(asio::error_code, JobEnding<R>)>;

// One job's run: it keeps its outcome to itself until it hands it over
// through the channel, so nothing it writes is shared with the buffer.
template <class R>
asio::awaitable<void> run_one_job(std::shared_ptr<JobEndings<R>> endings, Job<R> job) {
  JobEnding<R> ending;
  try {
    R value = co_await job();
    ending.value.emplace(std::move(value));
  } catch (...) {
    ending.error = std::current_exception();
  }
  // Never more endings in flight than running jobs, so this never waits; if
  // it ever had to, the ending would wait with it rather than be lost.
  co_await endings->async_send(asio::error_code{}, std::move(ending), asio::use_awaitable);
}

template <class R>
asio::awaitable<std::vector<R>> run_jobs_on_this_strand(JobSequence<R> sequence,
                                                        std::size_t limit) {
  auto strand = co_await asio::this_coro::executor;
  auto endings = std::make_shared<JobEndings<R>>(strand, limit);
  std::size_t running = 0;
  bool exhausted = false;
  auto fill = [&] {
    while (!exhausted && running < limit) {
      auto job = sequence();
      if (!job) {
        exhausted = true;
        break;
      }
      ++running;
      asio::co_spawn(strand, run_one_job<R>(endings, std::move(*job)), asio::detached);
    }
  };
  std::vector<R> finished;
  std::exception_ptr first_error;
  fill();
  while (running > 0) {
    JobEnding<R> ending = co_await endings->async_receive(asio::use_awaitable);
    --running;
    if (ending.error) {
      if (!first_error) first_error = ending.error;
      exhausted = true;  // start nothing more
    } else {
      finished.push_back(std::move(*ending.value));
    }
    fill();
  }
  if (first_error) std::rethrow_exception(first_error);
  co_return finished;
}

}  // namespace detail

// Runs the jobs of `sequence` at most `limit` (at least 1) at a time, taking
// the next one whenever one finishes, and returns every result in the order
// of finishing. The jobs and the buffer take turns on one strand of the
// awaiting coroutine's executor: concurrent, never side by side, so a job's
// steps between its waits never run in parallel with another's (work a job
// sends to the blocking pool still does). An exception that escapes a job is
// rethrown once every running job has ended.
template <class R>
asio::awaitable<std::vector<R>> run_jobs_buffered(JobSequence<R> sequence, std::size_t limit) {
  if (limit == 0) limit = 1;
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(
      strand, detail::run_jobs_on_this_strand<R>(std::move(sequence), limit), asio::use_awaitable);
}

// What one download job runs: the launcher state, the shared download
// client, the staging folder (the command's one, shared by every job) and
// its repair action.
using DownloadRoutine = std::function<asio::awaitable<Result<StagedRepairFile>>(
    LauncherState, std::shared_ptr<api::DownloadClient>, files::SharedFolder,
    ClientUpdateRepairActionOutput)>;

// One job per action, in list order, each with its own copies of the state,
// the client handle and the staging folder's handle; creating a job starts
// nothing.
JobSequence<Result<StagedRepairFile>> build_download_futures(
    std::vector<ClientUpdateRepairActionOutput> actions, const LauncherState& state,
    std::shared_ptr<api::DownloadClient> client, files::SharedFolder staging,
    DownloadRoutine routine);

}  // namespace pelmo::updater
