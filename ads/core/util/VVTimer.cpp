/*
 * Runs a block on a queue after an interval through a timer source. The factory overloads all lead
 * to start(), which wraps block and condition in one routine shared by the ticks and by fire().
 * That routine runs the block, asks the condition and invalidates the timer when the answer is
 * true. The mutex covers only the members; the block and the source's cancel run outside it.
 */
#include "ads/core/util/VVTimer.h"

#include "platform/foundation/Exception.h"

namespace {

constexpr double kLeeway = 0.1;

}  // namespace

std::unique_ptr<platform::QueueTimer> VVTimerCreateDispatchSource(double interval,
                                                                  platform::QueuePtr queue,
                                                                  std::function<void()> handler) {
  // Answers null instead of throwing, so a direct caller has to check the result.
  if (!queue || !handler) return nullptr;
  auto source = std::make_unique<platform::QueueTimer>(std::move(queue), std::move(handler));
  source->start(interval, true, kLeeway);
  return source;
}

VVTimer::~VVTimer() { invalidate(); }

std::shared_ptr<VVTimer> VVTimer::scheduledTimerWithTimeInterval(double interval, bool repeats,
                                                                 Block block) {
  return scheduledTimerWithTimeInterval(interval, repeats, platform::DispatchQueue::main(),
                                        std::move(block));
}

std::shared_ptr<VVTimer> VVTimer::scheduledTimerWithTimeInterval(double interval, bool repeats,
                                                                 platform::QueuePtr queue,
                                                                 Block block) {
  // The flag becomes a constant condition: repeats = false answers true after the first run and
  // ends the timer, repeats = true never ends it.
  return scheduledTimerWithTimeInterval(
      interval, [stop = !repeats] { return stop; }, std::move(queue), std::move(block));
}

std::shared_ptr<VVTimer> VVTimer::scheduledTimerWithTimeInterval(double interval,
                                                                 Condition repeatsUntilCondition,
                                                                 platform::QueuePtr queue,
                                                                 Block block) {
  return std::make_shared<VVTimer>()->start(interval, std::move(repeatsUntilCondition),
                                            std::move(queue), std::move(block));
}

std::shared_ptr<VVTimer> VVTimer::start(double interval, Condition repeatsUntilCondition,
                                        platform::QueuePtr queue, Block block) {
  if (!block || !repeatsUntilCondition) {
    throw platform::Exception("NSInvalidArgumentException",
                              "A timer needs a block and a condition");
  }
  // A strong reference here would make the timer own itself through block_, and dropping the last
  // outside reference would no longer stop it.
  std::weak_ptr<VVTimer> weakSelf = weak_from_this();
  auto routine = std::make_shared<const Block>(
      [weakSelf, block = std::move(block), condition = std::move(repeatsUntilCondition)] {
        // Locked before the block runs, so a block that drops the last outside reference can't
        // destroy the timer halfway through its own run.
        auto self = weakSelf.lock();
        block();
        if (condition() && self) self->invalidate();
      });
  if (!queue) queue = platform::DispatchQueue::main();
  auto source = VVTimerCreateDispatchSource(interval, queue, [routine] { (*routine)(); });
  std::lock_guard lock(mutex_);
  queue_ = std::move(queue);
  timer_ = std::move(source);
  block_ = std::move(routine);
  timeInterval_ = interval;
  return shared_from_this();
}

void VVTimer::invalidate() {
  // Both are moved out under the lock but released after it, because destroying the block's
  // captures may run code that calls back into this timer. A second call finds a null source and
  // does nothing.
  std::unique_ptr<platform::QueueTimer> source;
  std::shared_ptr<const Block> routine;
  {
    std::lock_guard lock(mutex_);
    source = std::move(timer_);
    routine = std::move(block_);
    queue_.reset();
  }
  if (source) source->cancel();
}

bool VVTimer::isValid() const {
  std::lock_guard lock(mutex_);
  return timer_ != nullptr;
}

platform::QueuePtr VVTimer::queue() const {
  std::lock_guard lock(mutex_);
  return queue_;
}

void VVTimer::fire() {
  platform::QueuePtr queue;
  {
    std::lock_guard lock(mutex_);
    if (!timer_ || !block_) return;
    queue = queue_;
  }
  // The routine is looked up again when the task runs, so an invalidation in between leaves
  // nothing to run. The copy is called without the lock, since a last run calls invalidate(),
  // which takes the same mutex.
  queue->async([self = shared_from_this()] {
    std::shared_ptr<const Block> routine;
    {
      std::lock_guard lock(self->mutex_);
      routine = self->block_;
    }
    if (routine) (*routine)();
  });
}
