/*
 * Runs indexed jobs on a fixed set of threads. run() and split() put a batch on the shared list,
 * workers claim one index at a time under the mutex and run it unlocked, and the last one to
 * finish wakes the batch's waiter. A job may call split() to share out its own work, because
 * t_current_pool tells it which pool it runs on.
 */
#include "quillet/workers/worker_pool.h"

#include <algorithm>
#include <system_error>

#include "quillet/workers/processors.h"

namespace pelmo::quillet {

struct WorkerPool::Batch {
  const Job* job = nullptr;
  std::size_t count = 0;
  std::size_t next = 0;        // under the pool's mutex
  std::size_t unfinished = 0;  // under the pool's mutex
  std::condition_variable done;
};

namespace {
thread_local WorkerPool* t_current_pool = nullptr;
}

Expected<std::unique_ptr<WorkerPool>, std::string> WorkerPool::start(std::string name_prefix,
                                                                     unsigned threads) {
  std::unique_ptr<WorkerPool> pool(new WorkerPool());
  try {
    pool->threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      pool->threads_.emplace_back([p = pool.get(), i, name = name_prefix + std::to_string(i)] {
        name_current_thread(name);
        p->worker(i);
      });
    }
  } catch (const std::system_error& e) {
    return unexpected(std::string(e.what()));
  }
  return pool;
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& t : threads_) t.join();
}

// Newest batch first, so work split off by a running job is taken before further jobs of the older
// batch that the job belongs to.
bool WorkerPool::claim(std::shared_ptr<Batch>& batch, std::size_t& index) {
  for (auto it = batches_.rbegin(); it != batches_.rend(); ++it) {
    if ((*it)->next < (*it)->count) {
      batch = *it;
      index = batch->next++;
      return true;
    }
  }
  return false;
}

void WorkerPool::worker(unsigned) {
  t_current_pool = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    std::shared_ptr<Batch> batch;
    std::size_t index = 0;
    work_ready_.wait(lock, [&] { return stopping_ || claim(batch, index); });
    // The wait ends without a batch only when the pool is stopping.
    if (!batch) return;
    lock.unlock();
    (*batch->job)(index);
    lock.lock();
    if (--batch->unfinished == 0) batch->done.notify_all();
  }
}

void WorkerPool::execute(const std::shared_ptr<Batch>& batch, bool caller_takes_part) {
  std::unique_lock lock(mutex_);
  batches_.push_back(batch);
  lock.unlock();
  work_ready_.notify_all();
  lock.lock();
  if (caller_takes_part) {
    // The caller claims from its own batch, so a split() completes even when the other workers are
    // busy. Afterwards it waits just for indices that others have claimed.
    while (batch->next < batch->count) {
      std::size_t index = batch->next++;
      lock.unlock();
      (*batch->job)(index);
      lock.lock();
      --batch->unfinished;
    }
  }
  batch->done.wait(lock, [&] { return batch->unfinished == 0; });
  batches_.erase(std::find(batches_.begin(), batches_.end(), batch));
}

void WorkerPool::run(std::size_t count, const Job& job) {
  if (count == 0) return;
  auto batch = std::make_shared<Batch>();
  // A plain pointer is enough: execute() does not return until the batch has no unfinished jobs.
  batch->job = &job;
  batch->count = count;
  batch->unfinished = count;
  execute(batch, false);
}

void WorkerPool::split(std::size_t count, const Job& job) {
  if (count == 0) return;
  WorkerPool* pool = t_current_pool;
  if (pool == nullptr || count == 1) {
    for (std::size_t i = 0; i < count; ++i) job(i);
    return;
  }
  auto batch = std::make_shared<Batch>();
  batch->job = &job;
  batch->count = count;
  batch->unfinished = count;
  pool->execute(batch, true);
}

}  // namespace pelmo::quillet
