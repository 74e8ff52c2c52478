#include "platform/dispatch/RunLoop.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/dispatch/Futex.h"
#include "platform/foundation/Clock.h"

namespace platform {

namespace {
double realNow() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}
double clockNow() { return Clock::current()->uptime(); }

// The loop of a thread other than the main one, made on first use or adopted.
thread_local std::unique_ptr<RunLoop> tLoop;
}  // namespace

bool Timer::isValid() const {
  std::lock_guard lock(mutex_);
  return valid_;
}

void Timer::invalidate() {
  std::lock_guard lock(mutex_);
  valid_ = false;
}

void Timer::fire() {
  if (!isValid()) return;
  action_(*this);
  if (!repeats_) invalidate();
  if (!isValid()) action_ = nullptr;  // what an ended timer's action holds ends with it
}

RunLoop::RunLoop() = default;

RunLoop::~RunLoop() {
  // A notifier that changed the loop under its lock may still be waking it: the loop's thread can
  // see the change, finish and destroy the loop before the notifier is done.
  while (notifying_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  if (listenedClock_) listenedClock_->removeListener(clockListener_);
}

RunLoop& RunLoop::current() {
  if (isMainThread()) return main();
  if (!tLoop) tLoop.reset(new RunLoop());
  return *tLoop;
}

void RunLoop::adopt(std::unique_ptr<RunLoop> loop) { tLoop = std::move(loop); }

RunLoop& RunLoop::main() {
  static RunLoop* loop = new RunLoop();  // lives for the whole process
  return *loop;
}

bool RunLoop::isMainThread() { return syscall(SYS_gettid) == getpid(); }

// The change is made under the lock and the loop woken after it is released, so the woken thread
// does not wait for the lock again; the destructor waits until the wake-up has been given.
void RunLoop::wakeAfterUnlocking(std::unique_lock<std::mutex>& lock) {
  woken_ = true;
  if (!sleeping_) return lock.unlock();
  wakeUps_.fetch_add(1, std::memory_order_relaxed);
  notifying_.fetch_add(1, std::memory_order_relaxed);
  lock.unlock();
  futex::wake(wakeUps_, 1);
  notifying_.fetch_sub(1, std::memory_order_release);
}

void RunLoop::perform(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  tasks_.push_back(std::move(task));
  wakeAfterUnlocking(lock);
}

std::shared_ptr<Timer> RunLoop::scheduleTimer(double interval, bool repeats,
                                              std::function<void(Timer&)> action) {
  auto timer =
      std::shared_ptr<Timer>(new Timer(std::max(interval, 0.0), repeats, std::move(action)));
  auto clock = Clock::current();
  timer->fireAt_ = clock->uptime() + timer->interval_;
  std::shared_ptr<Clock> previousClock;
  int previousListener = 0;
  {
    std::unique_lock lock(mutex_);
    if (clock->isFake() && listenedClock_ != clock) {
      previousClock = std::move(listenedClock_);
      previousListener = clockListener_;
      listenedClock_ = clock;
      clockListener_ = clock->addListener([this] { wakeUp(); });
    }
    timers_.push_back(timer);
    wakeAfterUnlocking(lock);
  }
  // Outside the lock: removal waits for a running notification, which may be waking this loop.
  if (previousClock) previousClock->removeListener(previousListener);
  return timer;
}

void RunLoop::performAfterDelay(const void* target, double delay, std::function<void()> task) {
  auto timer = scheduleTimer(delay, false, [task = std::move(task)](Timer&) { task(); });
  std::lock_guard lock(mutex_);
  timer->target_ = target;
}

void RunLoop::cancelPreviousPerformRequests(const void* target) {
  std::lock_guard lock(mutex_);
  for (auto& t : timers_)
    if (t->target_ == target) t->invalidate();
}

void RunLoop::wakeUp() {
  std::unique_lock lock(mutex_);
  wakeAfterUnlocking(lock);
}

std::size_t RunLoop::pendingTaskCount() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

double RunLoop::secondsUntilNextTimer() const {
  double next = 1e9;
  double now = clockNow();
  for (const auto& t : timers_)
    if (t->isValid()) next = std::min(next, t->fireAt_ - now);
  return std::max(next, 0.0);
}

bool RunLoop::fireDueTimers() {
  std::vector<std::shared_ptr<Timer>> due;
  std::vector<std::shared_ptr<Timer>> ended;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(timers_, [&ended](const auto& t) {
      if (t->isValid()) return false;
      ended.push_back(t);
      return true;
    });
    double now = clockNow();
    for (const auto& t : timers_)
      if (t->fireAt_ <= now) due.push_back(t);
    std::sort(due.begin(), due.end(),
              [](const auto& a, const auto& b) { return a->fireAt_ < b->fireAt_; });
  }
  // A timer invalidated by its owner lets go of what its action holds as it leaves the loop, on
  // the loop's thread (outside the lock: the captures may queue work here), however long the
  // owner keeps the timer.
  for (auto& t : ended) t->action_ = nullptr;
  for (auto& t : due) {
    if (!t->isValid()) continue;
    if (t->repeats_) {
      std::lock_guard lock(mutex_);
      double now = clockNow();
      // Skip missed ticks, as the platform's timers do.
      t->fireAt_ += t->interval_ > 0 ? t->interval_ : 1e9;
      if (t->fireAt_ <= now && t->interval_ > 0)
        t->fireAt_ = now + t->interval_ - std::fmod(now - t->fireAt_, t->interval_);
    }
    t->fire();
  }
  return !due.empty();
}

// A pass that finds nothing to do allocates nothing; the list of a pass that ran tasks goes back
// to the loop for the next tasks.
bool RunLoop::runOnce(double maxWait) {
  std::vector<std::function<void()>> batch;
  {
    std::unique_lock lock(mutex_);
    if (tasks_.empty() && !stopped_) {
      double wait = std::min(maxWait, secondsUntilNextTimer());
      if (wait > 0 && !woken_) {
        const std::uint32_t seen = wakeUps_.load(std::memory_order_relaxed);
        sleeping_ = true;
        lock.unlock();
        futex::wait(wakeUps_, seen, wait);
        lock.lock();
        sleeping_ = false;
      }
    }
    woken_ = false;
    batch.swap(tasks_);
  }
  if (batch.empty()) return fireDueTimers();
  for (auto& task : batch) {
    task();
    task = nullptr;  // what a task holds (a record, a hold on the app's end) ends with its run
  }
  batch.clear();
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) tasks_.swap(batch);
  }
  fireDueTimers();
  return true;
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, double timeoutSeconds) {
  double deadline = realNow() + timeoutSeconds;
  while (!predicate()) {
    double left = deadline - realNow();
    if (left <= 0) return false;
    runOnce(std::min(left, 0.005));
  }
  return true;
}

void RunLoop::runFor(double seconds) {
  double deadline = realNow() + seconds;
  for (double left = seconds; left > 0; left = deadline - realNow()) runOnce(left);
}

void RunLoop::drain() {
  while (runOnce(0)) {
  }
}

// A stop() that arrives before run() starts still ends it; the flag is cleared on the way out so
// the loop can be run again.
void RunLoop::run() {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) {
        stopped_ = false;
        return;
      }
    }
    runOnce(1.0);
  }
}

void RunLoop::stop() {
  std::unique_lock lock(mutex_);
  stopped_ = true;
  wakeAfterUnlocking(lock);
}

}  // namespace platform
