#include "platform/dispatch/DispatchQueue.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/RunLoop.h"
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

// A serial queue runs on a Thread of its own, started with its first task (many queues are made
// and never used); its run loop gives ordering and delayed work. Queued and delayed tasks hold
// the queue, so releasing it does not drop work already queued; each task lets go of it as soon
// as it ran, outside the run loop's lock, since that may be the last reference and destroy the
// queue on its own thread.
class SerialQueue final : public DispatchQueue {
 public:
  explicit SerialQueue(std::string label) : DispatchQueue(std::move(label)) {}
  ~SerialQueue() override = default;
  void async(Task task) override { thread().runLoop().perform(wrap(std::move(task))); }
  void after(double seconds, Task task) override {
    thread().runLoop().performAfterDelay(nullptr, seconds, wrap(std::move(task)));
  }
  bool isCurrent() const override {
    const Thread* started = started_.load(std::memory_order_acquire);
    return started && started->isCurrent();
  }

 private:
  Thread& thread() {
    std::call_once(starting_, [this] {
      thread_ = std::make_unique<Thread>(label_);
      started_.store(thread_.get(), std::memory_order_release);
    });
    return *thread_;
  }
  std::function<void()> wrap(Task task) {
    return [self = shared_from_this(), task = std::move(task)]() mutable {
      auto queue = std::move(self);
      {
        LabelScope scope(queue->label());
        task();
      }
      task = nullptr;
    };
  }
  std::once_flag starting_;
  std::unique_ptr<Thread> thread_;
  std::atomic<const Thread*> started_{nullptr};
};

// The global queue: a pool of workers; delayed work waits on a timer thread. Workers start as
// tasks come: the pool grows, up to kMaxWorkers, while every worker is busy, so tasks that block
// (waiting on a semaphore or a group) cannot starve the ones they wait for. It keeps a core of
// one worker per processor; workers beyond the core leave after kIdleSeconds without work. The
// timer thread starts with the first delayed task.
class GlobalQueue final : public DispatchQueue {
 public:
  static constexpr unsigned kMaxWorkers = 64;
  static constexpr double kIdleSeconds = 10;

  // Made once per process (the queue is never destroyed).
  GlobalQueue()
      : DispatchQueue("global.default"), core_(std::max(4u, std::thread::hardware_concurrency())) {
    forking_ = this;
    ::pthread_atfork([] { forking_->mutex_.lock(); }, [] { forking_->mutex_.unlock(); },
                     [] { forking_->startOverInForkedChild(); });
  }
  void async(Task task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    if (idle_ < tasks_.size() && workers_ < kMaxWorkers) {
      spawn();
    } else {
      ready_.notify_one();
    }
  }
  void after(double seconds, Task task) override {
    Thread* timers = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (!timers_) timers_ = std::make_unique<Thread>("GlobalQueueTimers");
      timers = timers_.get();
    }
    timers->runLoop().performAfterDelay(nullptr, seconds,
                                        [this, task = std::move(task)] { async(task); });
  }
  bool isCurrent() const override { return tQueueLabel == label_.c_str(); }

 private:
  // A forked child has only the thread that forked, holding mutex_ (taken before the fork, so
  // no worker held it mid-change): it forgets the parent's workers, timer thread and the waits
  // recorded in the condition variables (made anew: destroying one that counts waiters which are
  // gone would block), and drops the parent's queued tasks, which the parent runs itself. The
  // child's first tasks start workers of its own. A worker that forked from within its task stays
  // the one worker, running that task.
  void startOverInForkedChild() {
    new (&ready_) std::condition_variable;
    new (&idleChanged_) std::condition_variable;
    tasks_.clear();
    const bool forkedInATask = isCurrent();
    running_ = forkedInATask ? 1 : 0;
    workers_ = running_;
    idle_ = 0;
    (void)timers_.release();  // its thread is not in this process; the object must not join it
    mutex_.unlock();
  }

  // Call with mutex_ held. Workers are detached: the pool lives as long as the process.
  void spawn() {
    ++workers_;
    std::thread([this] { work(); }).detach();
  }
  void work() {
    while (true) {
      Task task;
      {
        std::unique_lock lock(mutex_);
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
        task = std::move(tasks_.front());
        tasks_.pop_front();
        ++running_;
      }
      {
        LabelScope scope(label_);
        task();
      }
      std::lock_guard lock(mutex_);
      if (--running_ == 0 && tasks_.empty()) idleChanged_.notify_all();
    }
  }

 public:
  bool waitUntilIdle(double timeoutSeconds) {
    std::unique_lock lock(mutex_);
    return idleChanged_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                                 [this] { return tasks_.empty() && running_ == 0; });
  }

 private:
  static inline GlobalQueue* forking_ = nullptr;
  // Guards the task list, the worker counts and the timer thread below.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable idleChanged_;
  std::deque<Task> tasks_;
  std::size_t running_ = 0;
  const unsigned core_;
  unsigned workers_ = 0;
  std::size_t idle_ = 0;
  std::unique_ptr<Thread> timers_;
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
  return static_cast<GlobalQueue&>(*global()).waitUntilIdle(timeoutSeconds);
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
  std::promise<void> done;
  auto finished = done.get_future();
  async([&] {
    task();
    done.set_value();
  });
  finished.wait();
}

void runOnMainThread(std::function<void()> task) {
  if (RunLoop::isMainThread()) {
    task();
  } else {
    DispatchQueue::main()->async(std::move(task));
  }
}

}  // namespace platform
