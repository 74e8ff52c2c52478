/*
 * Moves an operation from Ready through Executing to Finished under one mutex, calling main() and
 * the blocks with it released so they may call back into the operation.
 */
#include "platform/dispatch/Operation.h"

namespace platform {

bool Operation::isExecuting() const {
  std::lock_guard lock(mutex_);
  return state_ == State::Executing;
}

bool Operation::isFinished() const {
  std::lock_guard lock(mutex_);
  return state_ == State::Finished;
}

void Operation::setCompletionBlock(std::function<void()> block) {
  std::lock_guard lock(mutex_);
  completion_ = std::move(block);
}

void Operation::start() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::Ready) return;
    state_ = State::Executing;
  }
  // A cancelled operation still goes through finish(), so waiters wake and its queue slot is
  // freed.
  if (isCancelled()) return finish();
  main();
  if (!isAsynchronous()) finish();
}

void Operation::finish() {
  std::function<void()> completion, hook;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::Finished) return;
    state_ = State::Finished;
    // Moved out to run after the lock is released; the hook comes last, so the slot stays taken
    // during the completion block.
    completion = std::move(completion_);
    hook = std::move(queueHook_);
    finished_.notify_all();
  }
  if (completion) completion();
  if (hook) hook();
}

void Operation::setQueueHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  queueHook_ = std::move(hook);
}

void Operation::waitUntilFinished() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return state_ == State::Finished; });
}

}  // namespace platform
