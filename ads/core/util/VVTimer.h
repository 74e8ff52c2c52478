#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/QueueTimer.h"

// A block run after a delay, once or repeatedly, on a dispatch queue of the caller's choice,
// timed on the Clock with 0.1 s of leeway. The timer never keeps itself alive: whoever holds it
// keeps it running, and dropping the last reference stops it. The block and the stop condition
// run on the timer's queue (the main queue when none is given).
class VVTimer : public std::enable_shared_from_this<VVTimer> {
 public:
  using Block = std::function<void()>;
  using Condition = std::function<bool()>;

  VVTimer() = default;
  ~VVTimer();
  VVTimer(const VVTimer&) = delete;
  VVTimer& operator=(const VVTimer&) = delete;

  static std::shared_ptr<VVTimer> scheduledTimerWithTimeInterval(double interval, bool repeats,
                                                                 Block block);
  static std::shared_ptr<VVTimer> scheduledTimerWithTimeInterval(double interval, bool repeats,
                                                                 platform::QueuePtr queue,
                                                                 Block block);
  // Runs the block every interval until the condition, asked after each run, answers true.
  static std::shared_ptr<VVTimer> scheduledTimerWithTimeInterval(double interval,
                                                                 Condition repeatsUntilCondition,
                                                                 platform::QueuePtr queue,
                                                                 Block block);
  // Starts this timer (made with make_shared); answers it. Block and condition are required.
  std::shared_ptr<VVTimer> start(double interval, Condition repeatsUntilCondition,
                                 platform::QueuePtr queue, Block block);

  // Stops the timer for good; idempotent.
  void invalidate();
  bool isValid() const;
  // Queues one more run of the firing routine on the timer's queue, out of turn.
  void fire();

  double timeInterval() const { return timeInterval_; }
  platform::QueuePtr queue() const;

 private:
  // Guards the source, the routine and the queue, which fire() reads beside a tick.
  mutable std::mutex mutex_;
  double timeInterval_ = 0;
  platform::QueuePtr queue_;
  std::unique_ptr<platform::QueueTimer> timer_;
  std::shared_ptr<const Block> block_;
};

// A started timer source firing the handler every interval seconds on the queue (leeway 0.1 s).
std::unique_ptr<platform::QueueTimer> VVTimerCreateDispatchSource(double interval,
                                                                  platform::QueuePtr queue,
                                                                  std::function<void()> handler);
