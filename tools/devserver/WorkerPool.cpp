#include "tools/devserver/WorkerPool.h"

#include <algorithm>

namespace devserver {

WorkerPool::WorkerPool(std::size_t maxWorkers) : maxWorkers_(maxWorkers > 0 ? maxWorkers : 1) {}

WorkerPool::~WorkerPool() { shutdown(); }

bool WorkerPool::enqueue(std::function<void()> job, std::size_t maxWaiting) {
  {
    std::lock_guard lock(mutex_);
    // Those idle or yet to start take a job each at once; the others wait.
    const std::size_t takers = idle_ + (maxWorkers_ - workers_.size());
    if (jobs_.size() >= takers && jobs_.size() - takers >= maxWaiting) return false;
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && workers_.size() < maxWorkers_)
      workers_.emplace_back([this] { work(); });
  }
  wake_.notify_one();
  return true;
}

bool WorkerPool::allBusy() const {
  std::lock_guard lock(mutex_);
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
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace devserver
