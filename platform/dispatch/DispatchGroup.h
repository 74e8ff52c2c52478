#pragma once

#include <memory>

#include "platform/dispatch/DispatchQueue.h"

namespace platform {

// Tracks a set of tasks: enter() before each, leave() after. Notify blocks run once the count
// drops to zero (at once when it already is). A handle: copies share one group, and queued work
// keeps it alive. Thread-safe.
class DispatchGroup {
 public:
  DispatchGroup();
  void enter();
  // Unbalanced leave() calls are ignored.
  void leave();
  // Runs the task on the queue inside the group.
  void async(const QueuePtr& queue, DispatchQueue::Task task);
  void notify(const QueuePtr& queue, DispatchQueue::Task task);
  // Waits until the group is empty; answers false when timeoutSeconds passed first on the
  // Clock (negative: no limit). Never call it on the queue the group's work needs.
  bool wait(double timeoutSeconds = -1);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
