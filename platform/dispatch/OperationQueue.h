#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Operation.h"
#include "platform/foundation/Executor.h"

namespace platform {

// Runs operations in the order added, at most maxConcurrentOperationCount at a time, on the
// global queue's workers (the main queue: on the main run loop, one at a time). Thread-safe.
// Workers keep the queue's state alive, so a queue may be released with work still pending.
class OperationQueue : public Executor {
 public:
  static constexpr int kDefaultMaxConcurrentOperationCount = -1;

  explicit OperationQueue(std::string name = "");
  ~OperationQueue() override;
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  static std::shared_ptr<OperationQueue> mainQueue();

  std::string name() const;
  void setName(std::string name);
  int maxConcurrentOperationCount() const;
  // -1 (default) picks a width from the machine; 1 makes the queue serial.
  void setMaxConcurrentOperationCount(int count);
  bool isSuspended() const;
  // A suspended queue starts no new operation; running ones go on.
  void setSuspended(bool suspended);

  void addOperation(std::shared_ptr<Operation> operation);
  // Wraps the block in a BlockOperation and answers it.
  std::shared_ptr<Operation> addOperationWithBlock(std::function<void()> block);
  void addOperation(std::function<void()> block) { addOperationWithBlock(std::move(block)); }
  void execute(std::function<void()> task) override { addOperationWithBlock(std::move(task)); }

  // Cancels every operation not yet finished: pending ones will not run their main().
  void cancelAllOperations();
  // Blocks until no operation is pending or running; on the main thread for the main queue it
  // runs the main run loop meanwhile.
  void waitUntilAllOperationsAreFinished();
  // Operations added and not yet finished.
  std::size_t operationCount() const;

 private:
  struct State;
  OperationQueue(std::string name, bool onMain);
  std::shared_ptr<State> state_;
};

}  // namespace platform
