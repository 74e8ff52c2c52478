/*
 * Runs tasks one at a time under a timed mutex, with a thread-local pointer to the queue whose
 * task the thread is in. The paths meet in syncBefore: sync passes the largest deadline, and async
 * posts a host block that calls sync.
 */
#include "kits/tally/CRKAnalyticsPriorityQueue.h"

namespace {

thread_local const CRKAnalyticsPriorityQueue* tRunningPriorityQueue = nullptr;

// Marks the calling thread as running the queue's work for the task's duration.
class CRKAnalyticsPriorityQueueScope {
 public:
  explicit CRKAnalyticsPriorityQueueScope(const CRKAnalyticsPriorityQueue* queue)
      : previous_(tRunningPriorityQueue) {
    tRunningPriorityQueue = queue;
  }
  // Restores the earlier queue, not null, so a task that syncs on a second queue still counts as
  // its own queue's afterwards.
  ~CRKAnalyticsPriorityQueueScope() { tRunningPriorityQueue = previous_; }

 private:
  const CRKAnalyticsPriorityQueue* previous_;
};

}  // namespace

CRKAnalyticsPriorityQueue::CRKAnalyticsPriorityQueue(std::string label, platform::QueuePtr host)
    : label_(std::move(label)), host_(std::move(host)) {}

bool CRKAnalyticsPriorityQueue::isCurrent() const { return tRunningPriorityQueue == this; }

void CRKAnalyticsPriorityQueue::sync(const Task& task) {
  syncBefore(Deadline::max(), task);
}

bool CRKAnalyticsPriorityQueue::syncBefore(Deadline deadline, const Task& task) {
  // std::timed_mutex is not recursive, so a nested call must not lock again.
  if (isCurrent()) {
    task();
    return true;
  }
  std::unique_lock lock(mutex_, std::defer_lock);
  if (deadline == Deadline::max()) {
    lock.lock();
  } else if (!lock.try_lock_until(deadline)) {
    return false;
  }
  CRKAnalyticsPriorityQueueScope scope(this);
  task();
  return true;
}

void CRKAnalyticsPriorityQueue::async(Task task) {
  // Holding self keeps the queue alive until the host runs the block; shared_from_this needs a
  // shared_ptr owner.
  host_->async([self = shared_from_this(), task = std::move(task)] { self->sync(task); });
}
