/*
 * Keeps a count of unfinished work under one mutex. The leave that brings it to zero wakes waiters
 * and hands the stored notifications to their queues. async wraps a task in enter and leave, and
 * wait blocks on the same count through waitOnClock.
 */
#include "platform/dispatch/DispatchGroup.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/dispatch/ClockWait.h"

namespace platform {

struct DispatchGroup::State {
  // Guards the count and the notifications.
  std::mutex mutex;
  std::condition_variable empty;
  long count = 0;
  std::vector<std::pair<QueuePtr, DispatchQueue::Task>> notifications;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
  std::lock_guard lock(state_->mutex);
  ++state_->count;
}

void DispatchGroup::leave() {
  std::vector<std::pair<QueuePtr, DispatchQueue::Task>> ready;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->count == 0) return;
    if (--state_->count > 0) return;
    ready.swap(state_->notifications);
    state_->empty.notify_all();
  }
  // The swap emptied the stored list under the lock, so each notification is queued once, and the
  // queues are called with the mutex free.
  for (auto& [queue, task] : ready) queue->async(std::move(task));
}

void DispatchGroup::async(const QueuePtr& queue, DispatchQueue::Task task) {
  // Entering before the task is queued makes a notify or wait that follows count it, even if no
  // thread has started it yet.
  enter();
  queue->async([group = *this, task = std::move(task)]() mutable {
    task();
    group.leave();
  });
}

void DispatchGroup::notify(const QueuePtr& queue, DispatchQueue::Task task) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->count > 0) {
      state_->notifications.emplace_back(queue, std::move(task));
      return;
    }
  }
  queue->async(std::move(task));
}

bool DispatchGroup::wait(double timeoutSeconds) {
  std::unique_lock lock(state_->mutex);
  return waitOnClock(lock, state_->empty, timeoutSeconds,
                     [state = state_.get()] { return state->count == 0; });
}

}  // namespace platform
