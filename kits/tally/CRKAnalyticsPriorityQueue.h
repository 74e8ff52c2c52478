#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dispatch/DispatchQueue.h"

// One of the event-analytics kit's priority queues: its work runs one task at a time, in the
// order given, without a thread of its own. Work the caller waits for runs on the calling thread
// under the queue's lock; work it does not wait for goes to the host queue (the kit's maintenance
// queue), which runs it under the same lock. So the kit's queues share the maintenance thread,
// and work queued here before a task on the host queue runs before it.
class CRKAnalyticsPriorityQueue : public std::enable_shared_from_this<CRKAnalyticsPriorityQueue> {
 public:
  using Task = std::function<void()>;
  using Deadline = std::chrono::steady_clock::time_point;

  CRKAnalyticsPriorityQueue(std::string label, platform::QueuePtr host);

  const std::string& label() const { return label_; }
  // Runs the task and waits for it; at once when the caller is already running this queue's work.
  void sync(const Task& task);
  // As sync, but gives up when the work already running does not end by the deadline (false).
  bool syncBefore(Deadline deadline, const Task& task);
  void async(Task task);
  // Whether the calling thread is running this queue's work.
  bool isCurrent() const;

 private:
  const std::string label_;
  const platform::QueuePtr host_;
  std::timed_mutex mutex_;
};
