#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class RunLoop;

// A timer scheduled on a run loop. Fire dates are on Clock::current()->uptime(), so a fake clock
// moves them. Invalidate from any thread.
class Timer {
 public:
  double interval() const { return interval_; }
  bool repeats() const { return repeats_; }
  double tolerance() const { return tolerance_; }
  void setTolerance(double tolerance) { tolerance_ = tolerance; }
  bool isValid() const;
  void invalidate();
  // Runs the action now; a non-repeating timer is then invalid.
  void fire();

 private:
  friend class RunLoop;
  Timer(double interval, bool repeats, std::function<void(Timer&)> action)
      : interval_(interval), repeats_(repeats), action_(std::move(action)) {}
  double interval_;
  bool repeats_;
  double tolerance_ = 0;
  double fireAt_ = 0;
  const void* target_ = nullptr;
  std::function<void(Timer&)> action_;
  // Guards valid_.
  mutable std::mutex mutex_;
  bool valid_ = true;
};

// One run loop per thread: a queue of tasks and a set of timers, run by whoever calls run*. The
// main run loop (of the process's first thread) drains the main queue.
class RunLoop {
 public:
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // The calling thread's loop (made on first use).
  static RunLoop& current();
  // The loop of the process's main thread.
  static RunLoop& main();
  static bool isMainThread();

  // Queues a task; thread-safe. The loop's thread runs it on its next pass.
  void perform(std::function<void()> task);
  // Schedules a timer; thread-safe.
  std::shared_ptr<Timer> scheduleTimer(double interval, bool repeats,
                                       std::function<void(Timer&)> action);
  // Runs the task after a delay unless cancelled by target first.
  void performAfterDelay(const void* target, double delay, std::function<void()> task);
  void cancelPreviousPerformRequests(const void* target);

  // Runs tasks and due timers until the predicate holds (answers true) or the timeout, measured
  // on the real steady clock, passes (answers false). Call on the loop's own thread.
  bool runUntil(const std::function<bool()>& predicate, double timeoutSeconds = 10);
  // Runs for a span of real time.
  void runFor(double seconds);
  // Runs what is ready now (tasks queued so far and due timers) without waiting.
  void drain();
  // Runs until stop() is called (a named thread's loop).
  void run();
  void stop();
  // Wakes the loop, e.g. after a fake clock moved.
  void wakeUp();

  std::size_t pendingTaskCount() const;

 private:
  friend class Thread;  // makes the loop of the thread it starts
  RunLoop();
  // Makes `loop` the calling thread's loop; before the thread first asks for one.
  static void adopt(std::unique_ptr<RunLoop> loop);
  // One pass: ready tasks and due timers; waits up to maxWait when idle. Answers whether it ran
  // anything.
  bool runOnce(double maxWait);
  bool fireDueTimers();
  // Sets woken_, releases the lock and wakes the loop's thread if it sleeps.
  void wakeAfterUnlocking(std::unique_lock<std::mutex>& lock);
  double secondsUntilNextTimer() const;

  // Guards the tasks, the timers and the flags below.
  mutable std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
  std::vector<std::shared_ptr<Timer>> timers_;
  bool stopped_ = false;
  bool woken_ = false;
  // The loop's thread sleeps on wakeUps_ (outside the lock) while sleeping_ is set; a wake-up
  // changes the word under the lock, so one given before the thread sleeps is not missed.
  bool sleeping_ = false;
  std::atomic<std::uint32_t> wakeUps_{0};
  int clockListener_ = 0;
  // Notifiers between releasing the lock and the end of their wake-up.
  std::atomic<int> notifying_{0};
  std::shared_ptr<class Clock> listenedClock_;
};

}  // namespace platform
