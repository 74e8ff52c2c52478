/*
 * Feeds operations from a pending list into a bounded active set and runs them on global workers
 * or the main queue. Adding work, changing the limit and changing suspension all end in pump(),
 * which claims free slots under the mutex and launches outside it. A global worker keeps taking
 * operations until no slot or work is left, while the main queue handles one per task and pumps
 * again. An asynchronous operation frees its slot through its queue hook instead.
 */
#include "platform/dispatch/OperationQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"

namespace platform {

using OperationPtr = std::shared_ptr<Operation>;

struct OperationQueue::State : std::enable_shared_from_this<State> {
  // Guards the fields below.
  mutable std::mutex mutex;
  std::condition_variable idle;
  std::string name;
  bool onMain = false;
  int maxConcurrent = kDefaultMaxConcurrentOperationCount;
  bool suspended = false;
  std::deque<OperationPtr> pending;
  // Holds claimed operations, including those launched but not yet begun; its size is checked
  // against the width.
  std::vector<OperationPtr> active;

  int width() const {
    if (maxConcurrent >= 0) return maxConcurrent;
    // hardware_concurrency() may return 0, so the result is held to at least 2: 0 or 1 gives 2, 8
    // gives 8.
    return onMain ? 1 : static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  }

  // Moves the next operation to the active set when a slot is free. Call with mutex held.
  OperationPtr takeNext() {
    if (suspended || pending.empty() || static_cast<int>(active.size()) >= width()) return nullptr;
    OperationPtr op = std::move(pending.front());
    pending.pop_front();
    // Both lists change under one lock, so counting and waiting cannot miss an operation on its
    // way between them.
    active.push_back(op);
    return op;
  }

  // Call with mutex held.
  void finished(const OperationPtr& op) {
    std::erase(active, op);
    if (active.empty() && pending.empty()) idle.notify_all();
  }

  // Starts as many operations as there are free slots.
  void pump() {
    std::vector<OperationPtr> launch;
    {
      std::lock_guard lock(mutex);
      while (auto op = takeNext()) launch.push_back(std::move(op));
    }
    for (auto& op : launch) {
      auto self = shared_from_this();
      if (onMain) {
        DispatchQueue::main()->async([self, op] {
          if (self->run(op)) {
            std::lock_guard lock(self->mutex);
            self->finished(op);
          }
          self->pump();
        });
      } else {
        dispatchGlobal([self, op]() mutable {
          while (op) {
            bool done = self->run(op);
            std::lock_guard lock(self->mutex);
            if (done) self->finished(op);
            // Freeing a slot and claiming the next under the same lock reuses this worker. At a
            // limit of 1, an unfinished asynchronous operation still fills the slot, so this is
            // null and the loop ends.
            op = self->takeNext();
          }
        });
      }
    }
  }

  // Starts the operation; answers whether it finished here. An asynchronous one keeps its slot
  // until it finishes, then frees it and starts what waits.
  bool run(const OperationPtr& op) {
    if (!op->isAsynchronous()) {
      op->start();
      return true;
    }
    // The hook keeps the state alive until the operation finishes, as a worker would.
    op->setQueueHook([self = shared_from_this(), raw = op.get()] {
      {
        std::lock_guard lock(self->mutex);
        // The operation owns this hook, so capturing a shared pointer to it would make it own
        // itself; the active set keeps the address valid until here.
        std::erase_if(self->active, [raw](const OperationPtr& o) { return o.get() == raw; });
        if (self->active.empty() && self->pending.empty()) self->idle.notify_all();
      }
      self->pump();
    });
    // The hook must be in place first, as main() may call finish() before start() returns.
    op->start();
    return false;
  }
};

OperationQueue::OperationQueue(std::string name) : OperationQueue(std::move(name), false) {}

OperationQueue::OperationQueue(std::string name, bool onMain) : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->onMain = onMain;
}

OperationQueue::~OperationQueue() = default;

std::shared_ptr<OperationQueue> OperationQueue::mainQueue() {
  static auto* queue = new std::shared_ptr<OperationQueue>(new OperationQueue("main", true));
  return *queue;
}

std::string OperationQueue::name() const {
  std::lock_guard lock(state_->mutex);
  return state_->name;
}

void OperationQueue::setName(std::string name) {
  std::lock_guard lock(state_->mutex);
  state_->name = std::move(name);
}

int OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->maxConcurrent;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
  {
    std::lock_guard lock(state_->mutex);
    // Values below -1 become -1; 0 gives a width of zero, so nothing new starts.
    state_->maxConcurrent = std::max(count, -1);
  }
  state_->pump();
}

bool OperationQueue::isSuspended() const {
  std::lock_guard lock(state_->mutex);
  return state_->suspended;
}

void OperationQueue::setSuspended(bool suspended) {
  {
    std::lock_guard lock(state_->mutex);
    state_->suspended = suspended;
  }
  state_->pump();
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
  if (!operation) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->pending.push_back(std::move(operation));
  }
  state_->pump();
}

std::shared_ptr<Operation> OperationQueue::addOperationWithBlock(std::function<void()> block) {
  auto operation = std::make_shared<BlockOperation>(std::move(block));
  addOperation(operation);
  return operation;
}

void OperationQueue::cancelAllOperations() {
  std::lock_guard lock(state_->mutex);
  // This only sets a flag: pending operations stay counted until a slot takes them and start()
  // finishes them without main().
  for (auto& op : state_->pending) op->cancel();
  for (auto& op : state_->active) op->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  // Takes no lock itself; both uses below call it with the mutex held.
  auto done = [state = state_.get()] { return state->pending.empty() && state->active.empty(); };
  if (state_->onMain && RunLoop::isMainThread()) {
    // Blocking here would stall the very thread that has to run the operations.
    RunLoop::main().runUntil(
        [&] {
          std::lock_guard lock(state_->mutex);
          return done();
        },
        1e9);
    return;
  }
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, done);
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending.size() + state_->active.size();
}

}  // namespace platform
