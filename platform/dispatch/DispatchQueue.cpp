#include "platform/dispatch/DispatchQueue.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dispatch/Futex.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/SignalStack.h"
#include "platform/dispatch/Thread.h"

namespace platform {

namespace {

thread_local const char* tQueueLabel = nullptr;

// Marks the calling thread as running a queue's task for the task's duration.
class LabelScope {
 public:
  explicit LabelScope(const std::string& label) : previous_(tQueueLabel) {
    tQueueLabel = label.c_str();
  }
  ~LabelScope() { tQueueLabel = previous_; }

 private:
  const char* previous_;
};

// Set while a thread runs a task of the global queue's pool (a serial queue's drain included).
thread_local bool tPoolTask = false;

// The name a pool worker shows (in /proc, and so in crash records): the label of the queue whose
// work it runs (the global queue's or a serial queue's). It is renamed only when that changes.
thread_local char tShownName[16] = "";
// The name the calling thread shows now (asked of the system only before it was first renamed).
std::string shownName() {
  if (!*tShownName) ::pthread_getname_np(::pthread_self(), tShownName, sizeof tShownName);
  return tShownName;
}
void showThreadName(std::string_view name) {
  name = name.substr(0, sizeof tShownName - 1);
  if (name == tShownName) return;
  name.copy(tShownName, name.size());
  tShownName[name.size()] = '\0';
  ::pthread_setname_np(::pthread_self(), tShownName);
}

class MainQueue final : public DispatchQueue {
 public:
  MainQueue() : DispatchQueue("main-thread") {}
  void async(Task task) override {
    RunLoop::main().perform([this, task = std::move(task)] {
      LabelScope scope(label_);
      task();
    });
  }
  void after(double seconds, Task task) override {
    RunLoop::main().performAfterDelay(nullptr, seconds, [this, task = std::move(task)] {
      LabelScope scope(label_);
      task();
    });
  }
  bool isCurrent() const override { return RunLoop::isMainThread(); }
};

// The global queue: a pool of workers, which also drain the serial queues; delayed work waits
// on a timer thread. The first task starts a worker, and a burst of tasks queues for it: a
// thread costs more to start than most tasks take, and the threads of a process that run at once
// make each change of its memory map interrupt all their processors. Tasks that block (waiting on
// a semaphore, a group or another queue) cannot starve the ones they wait for: while tasks wait
// and no worker has taken one for kStallSeconds of real time, a watcher thread starts another
// worker, up to kMaxWorkers (a worker that waits in sync() starts one at once). The pool keeps a
// core of one worker per processor; workers beyond the core leave after kIdleSeconds without work.
// The timer thread starts with the first delayed task, the watcher with the first task that finds
// no idle worker.
class GlobalQueue final : public DispatchQueue {
 public:
  static constexpr unsigned kMaxWorkers = 64;
  static constexpr double kIdleSeconds = 10;
  static constexpr double kStallSeconds = 0.005;

  // Made once per process (the queue is never destroyed).
  GlobalQueue()
      : DispatchQueue("global.default"), core_(std::max(4u, std::thread::hardware_concurrency())) {
    forking_ = this;
    ::pthread_atfork([] { forking_->mutex_.lock(); }, [] { forking_->mutex_.unlock(); },
                     [] { forking_->startOverInForkedChild(); });
  }
  void async(Task task) override { submit(std::move(task), true); }
  // Queues a job; a worker running one that is not a plain task (a serial queue's drain) shows
  // the name the job gives it.
  void submit(Task job, bool plainTask) {
    {
      std::unique_lock lock(mutex_);
      tasks_.push_back({std::move(job), plainTask});
      if (idle_ < tasks_.size()) {
        if (workers_ == 0) return spawn(lock);
        if (!watching_) {
          watching_ = true;
          lock.unlock();
          std::thread([this] { watch(); }).detach();
          lock.lock();
        } else if (watcherAsleep_) {
          watch_.notify_one();
        }
        if (idle_ == 0) return;
      }
    }
    // The pool lives as long as the process, so the wake may follow the unlock: the woken worker
    // then finds the lock free.
    ready_.notify_one();
  }
  void after(double seconds, Task task) override {
    runLater(seconds, [this, task = std::move(task)]() mutable { async(std::move(task)); });
  }
  // Calls `start` on the timer thread after the delay on the Clock; it should only hand work on.
  void runLater(double seconds, std::function<void()> start) {
    Thread* timers = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (!timers_) timers_ = std::make_unique<Thread>("GlobalQueueTimers");
      timers = timers_.get();
    }
    timers->runLoop().performAfterDelay(nullptr, seconds, std::move(start));
  }
  bool isCurrent() const override { return tQueueLabel == label_.c_str(); }

 private:
  // A forked child has only the thread that forked, holding mutex_ (taken before the fork, so
  // no worker held it mid-change): it forgets the parent's workers, timer and watcher threads and
  // the waits recorded in the condition variables (made anew: destroying one that counts waiters
  // which are gone would block), and drops the parent's queued tasks, which the parent runs
  // itself. The child's first tasks start workers of its own. A worker that forked from within
  // its task stays the one worker, running that task.
  void startOverInForkedChild() {
    new (&ready_) std::condition_variable;
    new (&idleChanged_) std::condition_variable;
    new (&watch_) std::condition_variable;
    tasks_.clear();
    const bool forkedInATask = tPoolTask;
    running_ = forkedInATask ? 1 : 0;
    workers_ = running_;
    idle_ = 0;
    watching_ = watcherAsleep_ = false;
    (void)timers_.release();  // its thread is not in this process; the object must not join it
    mutex_.unlock();
  }

  // Counts a new worker under the lock and starts its thread after releasing it, so the pool's
  // other threads do not wait while a thread is made. Workers are detached: the pool lives as
  // long as the process.
  void spawn(std::unique_lock<std::mutex>& lock) {
    ++workers_;
    lock.unlock();
    std::thread([this] { work(); }).detach();
  }
  // Holds the lock except while it runs a job, so a worker kept busy takes it once per job.
  void work() {
    SignalStack signalStack;
    tPoolTask = true;
    std::unique_lock lock(mutex_);
    while (true) {
      ++idle_;
      bool ready = ready_.wait_for(lock, std::chrono::duration<double>(kIdleSeconds),
                                   [this] { return !tasks_.empty(); });
      --idle_;
      if (!ready) {
        if (workers_ > core_) {
          --workers_;
          return;
        }
        continue;
      }
      Job job = std::move(tasks_.front());
      tasks_.pop_front();
      ++taken_;
      ++running_;
      lock.unlock();
      if (job.plainTask) {
        showThreadName(label_);
        LabelScope scope(label_);
        job.task();
      } else {
        job.task();
      }
      job.task = nullptr;  // outside the lock: it may hold the last reference to a serial queue
      lock.lock();
      if (--running_ == 0 && tasks_.empty()) idleChanged_.notify_all();
    }
  }
  // The watcher: sleeps while every waiting task has an idle worker to take it; otherwise starts
  // a worker each time kStallSeconds pass with tasks waiting and none taken.
  void watch() {
    SignalStack signalStack;
    ::pthread_setname_np(::pthread_self(), "global.watcher");
    std::unique_lock lock(mutex_);
    auto waiting = [this] { return idle_ < tasks_.size(); };
    while (true) {
      watcherAsleep_ = true;
      watch_.wait(lock, waiting);
      watcherAsleep_ = false;
      const std::uint64_t seen = taken_;
      const bool moved = watch_.wait_for(lock, std::chrono::duration<double>(kStallSeconds),
                                         [&] { return !waiting() || taken_ != seen; });
      if (!moved && workers_ < kMaxWorkers) {
        spawn(lock);
        lock.lock();
      }
    }
  }

 public:
  // Called by a worker about to wait for work it queued: with no idle worker to take that work,
  // one starts at once rather than after the watcher's stall.
  void workerWaits() {
    std::unique_lock lock(mutex_);
    if (idle_ < tasks_.size() && workers_ < kMaxWorkers) spawn(lock);
  }
  bool waitUntilIdle(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    return idleChanged_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                 [this] { return tasks_.empty() && running_ == 0; });
  }

 private:
  static inline GlobalQueue* forking_ = nullptr;
  // Guards the task list, the worker counts, the watcher's state and the timer thread below.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable idleChanged_;
  std::condition_variable watch_;
  struct Job {
    Task task;
    bool plainTask = true;
  };
  std::deque<Job> tasks_;
  std::size_t running_ = 0;
  const unsigned core_;
  unsigned workers_ = 0;
  std::size_t idle_ = 0;
  std::uint64_t taken_ = 0;  // jobs taken by workers so far: the watcher's sign of progress
  bool watching_ = false;    // the watcher thread runs
  bool watcherAsleep_ = false;
  std::unique_ptr<Thread> timers_;
};

GlobalQueue& pool() { return static_cast<GlobalQueue&>(*DispatchQueue::global()); }

// A serial queue runs its tasks one at a time, in order, on the pool's workers: at most one
// worker drains it at a time, showing the queue's label as its name meanwhile, so a run needs a
// few workers rather than a thread per queue. While it has tasks, a drain of it is queued or
// running and holds the queue, as delayed tasks do, so releasing it does not drop work already
// queued. Each task is let go as soon as it ran, outside the lock, since that may release what
// it captured. A forked child has none of the parent's drains: a queue marked as draining before
// the fork gets a drain of the child's own with its next task (the queue whose task the forking
// thread runs goes on draining there).
class SerialQueue final : public DispatchQueue {
 public:
  explicit SerialQueue(std::string label) : DispatchQueue(std::move(label)) {
    static const bool watchingForks = (::pthread_atfork(nullptr, nullptr, &startForkedChild), true);
    (void)watchingForks;
  }
  void async(Task task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
      if (draining_ && drainGeneration_ == gForkGeneration) return;
      draining_ = true;
      drainGeneration_ = gForkGeneration;
    }
    pool().submit([self = shared_from_this()] { static_cast<SerialQueue&>(*self).drain(); }, false);
  }
  void after(double seconds, Task task) override {
    pool().runLater(seconds, [self = shared_from_this(), task = std::move(task)]() mutable {
      self->async(std::move(task));
      self.reset();
    });
  }
  bool isCurrent() const override { return tDraining == this; }

 protected:
  // Holds the queue as a drain does while the task runs; what was queued meanwhile is then
  // drained on the pool as usual.
  bool runHereIfIdle(const Task& task) override {
    {
      std::lock_guard lock(mutex_);
      if (draining_ && drainGeneration_ == gForkGeneration) return false;
      draining_ = true;
      drainGeneration_ = gForkGeneration;
    }
    // The thread shows the queue's name meanwhile, as a worker running it would (a crash record
    // names it), and its own again after.
    struct Held {
      SerialQueue& queue;
      SerialQueue* outer = tDraining;
      LabelScope label{queue.label_};
      std::string shown = shownName();
      explicit Held(SerialQueue& q) : queue(q) {
        tDraining = &queue;
        showThreadName(queue.label_);
      }
      ~Held() {
        showThreadName(shown);
        tDraining = outer;
        {
          std::lock_guard lock(queue.mutex_);
          if (queue.tasks_.empty()) {
            queue.draining_ = false;
            return;
          }
        }
        pool().submit([self = queue.shared_from_this()] { static_cast<SerialQueue&>(*self).drain(); },
                      false);
      }
    } held(*this);
    task();
    return true;
  }

 private:
  static void startForkedChild() {
    ++gForkGeneration;
    if (tDraining) tDraining->drainGeneration_ = gForkGeneration;
  }

  void drain() {
    SerialQueue* outer = tDraining;
    tDraining = this;
    showThreadName(label_);
    LabelScope scope(label_);
    while (true) {
      Task task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) {
          draining_ = false;
          break;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    tDraining = outer;
  }

  static inline thread_local SerialQueue* tDraining = nullptr;
  // Forks this process descends through; changed only in a forked child before it starts threads.
  static inline unsigned gForkGeneration = 0;
  // Guards the tasks and the flags.
  std::mutex mutex_;
  std::deque<Task> tasks_;
  bool draining_ = false;         // a drain is queued on the pool or running
  unsigned drainGeneration_ = 0;  // the process generation whose drain draining_ means
};

}  // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
  static auto* queue = new std::shared_ptr<DispatchQueue>(std::make_shared<MainQueue>());
  return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
  static auto* queue = new std::shared_ptr<DispatchQueue>(std::make_shared<GlobalQueue>());
  return *queue;
}

bool DispatchQueue::waitUntilGlobalIdle(double timeoutSeconds) {
  return pool().waitUntilIdle(timeoutSeconds);
}

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string label) {
  return std::make_shared<SerialQueue>(std::move(label));
}

const char* DispatchQueue::currentLabel() { return tQueueLabel ? tQueueLabel : ""; }

void DispatchQueue::sync(const Task& task) {
  if (isCurrent()) {
    task();
    return;
  }
  if (runHereIfIdle(task)) return;
  // What the task throws reaches the caller, wherever the task ran.
  DoneSignal done;
  std::exception_ptr thrown;
  async([&] {
    try {
      task();
    } catch (...) {
      thrown = std::current_exception();
    }
    done.set();
  });
  if (tPoolTask) pool().workerWaits();
  done.wait();
  if (thrown) std::rethrow_exception(thrown);
}

void runOnMainThread(std::function<void()> task) {
  if (RunLoop::isMainThread()) {
    task();
  } else {
    DispatchQueue::main()->async(std::move(task));
  }
}

}  // namespace platform
