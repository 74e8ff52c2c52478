#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// A unit of work for an OperationQueue. Subclasses implement main() and may poll isCancelled().
// A cancelled operation that has not started never runs main(), but still finishes (and runs its
// completion block).
//
// An asynchronous operation (isAsynchronous() true) only begins its work in main(): it stays
// executing, and keeps its slot in a queue, until it calls finish() (from any thread).
class Operation : public std::enable_shared_from_this<Operation> {
 public:
  virtual ~Operation() = default;

  void cancel() { cancelled_ = true; }
  bool isCancelled() const { return cancelled_; }
  bool isExecuting() const;
  bool isFinished() const;
  // Runs after main() (or after a cancelled operation was skipped), on the same thread.
  void setCompletionBlock(std::function<void()> block);
  virtual bool isAsynchronous() const { return false; }
  // Runs the operation on the calling thread (the queue calls this); a second call does nothing.
  virtual void start();
  // Blocks until the operation finished.
  void waitUntilFinished();
  // Called once the operation finished, after its completion block (a queue frees the
  // operation's slot with it).
  void setQueueHook(std::function<void()> hook);

 protected:
  virtual void main() = 0;
  // Marks the operation finished and runs its completion block; later calls do nothing.
  void finish();

 private:
  std::atomic<bool> cancelled_{false};
  // Guards state_ and completion_.
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  enum class State { Ready, Executing, Finished } state_ = State::Ready;
  std::function<void()> completion_;
  std::function<void()> queueHook_;
};

// An operation that runs a block.
class BlockOperation : public Operation {
 public:
  explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}

 protected:
  void main() override { block_(); }

 private:
  std::function<void()> block_;
};

}  // namespace platform
