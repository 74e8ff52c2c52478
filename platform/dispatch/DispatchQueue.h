#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Executor.h"

namespace platform {

class Thread;

// A queue of work: the main queue (drained by the main run loop), the global queue (a thread
// pool) or a serial queue (one task at a time, in order, on its own thread).
class DispatchQueue : public Executor, public std::enable_shared_from_this<DispatchQueue> {
 public:
  using Task = std::function<void()>;
  virtual ~DispatchQueue() = default;

  static std::shared_ptr<DispatchQueue> main();
  static std::shared_ptr<DispatchQueue> global();
  static std::shared_ptr<DispatchQueue> serial(std::string label);
  // Waits until the global queue has no task queued or running, at most `timeoutSeconds` of
  // real time (answers false then). A barrier for tests, whose work may hop through it.
  static bool waitUntilGlobalIdle(double timeoutSeconds);

  const std::string& label() const { return label_; }
  // The label of the queue running the calling code ("" when none); also usable from a crash
  // handler, since it reads a thread-local pointer only.
  static const char* currentLabel();

  virtual void async(Task task) = 0;
  void execute(Task task) final { async(std::move(task)); }
  // Runs the task and waits for it: on the calling thread when the caller is already on this
  // queue, or when it is a serial queue with nothing queued or running (the caller would only
  // wait for another thread meanwhile). What the task throws is thrown to the caller.
  void sync(const Task& task);
  // Runs the task after a delay on the Clock (a fake clock moves it).
  virtual void after(double seconds, Task task) = 0;
  virtual bool isCurrent() const = 0;

 protected:
  explicit DispatchQueue(std::string label) : label_(std::move(label)) {}
  // Runs the task now on the calling thread, as the queue's own, when the queue allows it;
  // answers whether it did.
  virtual bool runHereIfIdle(const Task&) { return false; }
  std::string label_;
};

using QueuePtr = std::shared_ptr<DispatchQueue>;

// Shorthands used throughout the code base.
inline void dispatchMain(DispatchQueue::Task task) {
  DispatchQueue::main()->async(std::move(task));
}
inline void dispatchGlobal(DispatchQueue::Task task) {
  DispatchQueue::global()->async(std::move(task));
}

}  // namespace platform
