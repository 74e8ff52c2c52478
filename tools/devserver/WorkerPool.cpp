/*
 * Runs queued jobs on threads that are started on demand up to a fixed number. enqueue() adds a
 * job and starts or wakes a worker, work() is each thread's loop, and expire() removes overdue
 * jobs before a worker gets to them. They share the queue and its counters under one mutex, which
 * is released while jobs and expiry callbacks run.
 */
#include "tools/devserver/WorkerPool.h"

#include <algorithm>
#include <vector>

namespace devserver {

// Zero is raised to one, as otherwise no worker would ever start and queued jobs would stay put.
WorkerPool::WorkerPool(std::size_t maxWorkers) : maxWorkers_(maxWorkers > 0 ? maxWorkers : 1) {}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::enqueue(std::function<void()> job, std::size_t maxWaiting,
                         std::optional<double> due, std::function<void()> expired) {
  {
    std::lock_guard lock(mutex_);
    // Those idle or yet to start take a job each at once; the others wait.
    const std::size_t takers = idle_ + (maxWorkers_ - workers_.size());
    // With 4 of 4 workers started, 1 idle and 2 jobs queued, one job is already waiting: a
    // `maxWaiting` of 1 refuses the new job, 2 accepts it.
    if (jobs_.size() >= takers && jobs_.size() - takers >= maxWaiting) return false;
    if (due) ++jobsDue_;
    jobs_.push_back({std::move(job), due, std::move(expired)});
    if (idle_ < jobs_.size() && workers_.size() < maxWorkers_)
      workers_.emplace_back([this] { work(); });
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::expire(double now) {
  std::vector<std::function<void()>> expired;
  {
    std::lock_guard lock(mutex_);
    if (jobsDue_ == 0) return;
    std::erase_if(jobs_, [&](Job& job) {
      if (!job.due || *job.due > now) return false;
      --jobsDue_;
      if (job.expired) expired.push_back(std::move(job.expired));
      return true;
    });
  }
  // The callbacks run after the lock is released, so one may call back into the pool without
  // deadlock.
  for (auto& run : expired) run();
}

bool WorkerPool::allBusy() const {
  std::lock_guard lock(mutex_);
  // An idle worker counts as busy when a queued job is already there for it to take.
  return workers_.size() >= maxWorkers_ && idle_ <= jobs_.size();
}

std::size_t WorkerPool::waiting() const {
  std::lock_guard lock(mutex_);
  return jobs_.size() - std::min(jobs_.size(), idle_);
}

void WorkerPool::shutdown() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Swapping leaves workers_ empty, so the destructor's call after an explicit shutdown() joins
    // nothing. The joins happen outside the lock because the workers need it to finish.
    workers.swap(workers_);
  }
  wake_.notify_all();
  for (auto& worker : workers) worker.join();
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    // An empty queue after the wait means stopping_ is set; jobs still queued at shutdown are run
    // first.
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front().run);
    if (jobs_.front().due) --jobsDue_;
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace devserver
