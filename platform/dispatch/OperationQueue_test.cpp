/*
 * Checks operation queues, notification delivery on queues, and queue timers. Worker tests hold
 * operations open with a semaphore or an asynchronous operation, so counts can be checked at a
 * known point. Main-queue tests hand over work from a joined thread and then run the main loop,
 * and the timer test moves a fake clock by hand. Blocks capture locals by reference, so the
 * operation tests wait for their work before those locals go out of scope.
 */
#include "platform/dispatch/OperationQueue.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/QueueTimer.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"

namespace platform {
namespace {

TEST(OperationQueueTest, NeverRunsMoreThanTheMaximumAtOnce) {
  OperationQueue queue("test.ops");
  queue.setMaxConcurrentOperationCount(2);
  std::atomic<int> current{0}, highest{0}, started{0};
  DispatchSemaphore release;
  for (int i = 0; i < 8; ++i)
    queue.addOperation([&] {
      int now = ++current;
      // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends once
      // now is stored or no longer larger.
      for (int seen = highest; now > seen && !highest.compare_exchange_weak(seen, now);) {
      }
      ++started;
      release.wait();
      --current;
    });
  while (started < 2) std::this_thread::yield();
  // The running operations are blocked on the semaphore, so none has finished: 2 active plus 6
  // pending.
  EXPECT_EQ(queue.operationCount(), 8u);
  // Signals sent before a wait stay in the count, so operations that start later still find their
  // unit.
  for (int i = 0; i < 8; ++i) release.signal();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(started, 8);
  EXPECT_EQ(highest, 2);
  EXPECT_EQ(queue.operationCount(), 0u);
  EXPECT_EQ(queue.name(), "test.ops");
}

TEST(OperationQueueTest, CancelledOperationsSkipTheirWorkButStillFinish) {
  OperationQueue queue;
  // Suspension lets the completion blocks be set and the cancels land before any operation starts.
  queue.setSuspended(true);
  std::atomic<int> ran{0}, completed{0};
  std::vector<std::shared_ptr<Operation>> ops;
  for (int i = 0; i < 5; ++i) {
    auto op = queue.addOperationWithBlock([&] { ++ran; });
    op->setCompletionBlock([&] { ++completed; });
    ops.push_back(op);
  }
  EXPECT_EQ(queue.operationCount(), 5u);
  queue.cancelAllOperations();
  queue.setSuspended(false);
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(ran, 0);
  // A slot is freed only after the completion block, so an idle queue means all five have run.
  EXPECT_EQ(completed, 5);
  for (auto& op : ops) EXPECT_TRUE(op->isCancelled() && op->isFinished());

  auto later = queue.addOperationWithBlock([&] { ++ran; });  // cancel is not sticky
  later->waitUntilFinished();
  EXPECT_EQ(ran, 1);
}

// Begins its work in main() and finishes when told to.
class PendingOperation : public Operation {
 public:
  bool isAsynchronous() const override { return true; }
  void complete() { finish(); }
  std::atomic<bool> began{false};

 protected:
  void main() override { began = true; }
};

TEST(OperationQueueTest, AnAsynchronousOperationHoldsItsSlotUntilItFinishes) {
  OperationQueue queue("test.async");
  queue.setMaxConcurrentOperationCount(1);
  auto first = std::make_shared<PendingOperation>();
  std::atomic<bool> secondRan{false}, completed{false};
  first->setCompletionBlock([&] { completed = true; });
  queue.addOperation(first);
  queue.addOperation([&] { secondRan = true; });
  while (!first->began) std::this_thread::yield();
  EXPECT_TRUE(first->isExecuting());
  EXPECT_FALSE(secondRan);
  // At a limit of 1, the first is active and the second still pending.
  EXPECT_EQ(queue.operationCount(), 2u);
  // Runs the completion block on this thread, then the hook, which frees the slot and launches the
  // second operation.
  first->complete();
  first->complete();  // once only
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(first->isFinished());
  EXPECT_TRUE(completed);
  EXPECT_TRUE(secondRan);
}

TEST(OperationQueueTest, MainQueueRunsOnTheMainThreadInOrder) {
  auto main = OperationQueue::mainQueue();
  std::vector<int> order;
  bool allOnMain = true;
  std::thread([&] {
    for (int i = 0; i < 5; ++i)
      main->addOperation([&, i] {
        allOnMain = allOnMain && RunLoop::isMainThread();
        order.push_back(i);
      });
  }).join();
  main->waitUntilAllOperationsAreFinished();  // runs the main loop meanwhile
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(allOnMain);
}

TEST(QueueDeliveryTest, NotificationsWithAQueueArriveOnThatQueue) {
  NotificationCenter center;
  std::atomic<int> onMain{0}, elsewhere{0};
  auto count = [&](const Notification&) { ++(RunLoop::isMainThread() ? onMain : elsewhere); };
  center.addObserverForName("Ready", nullptr, DispatchQueue::main(), count);
  center.addObserverForName("Ready", nullptr, OperationQueue::mainQueue(), count);
  std::thread([&] { center.post("Ready"); }).join();
  EXPECT_EQ(onMain, 0);  // queued, not yet run
  // One delivery through each kind of queue makes 2; the time limit turns a lost one into a
  // failure instead of a hang.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return onMain == 2; }, zvtest::kHangSeconds));
  EXPECT_EQ(elsewhere, 0);
}

TEST(QueueTimerTest, FiresOnItsQueueByTheClockUntilCancelled) {
  zvtest::FakeClockScope time;
  int fires = 0;
  QueueTimer timer(DispatchQueue::main(), [&] { ++fires; });
  timer.start(10.0);
  for (int expected : {0, 1, 2, 3}) {
    EXPECT_EQ(fires, expected);
    // The check comes before each step, so the fourth advance brings fires to 4, which is checked
    // after the cancel.
    time.advance(10.0);
  }
  timer.cancel();
  time.advance(50.0);
  EXPECT_EQ(fires, 4);

  timer.start(5.0, false);
  time.advance(5.0);
  time.advance(5.0);
  EXPECT_EQ(fires, 5);
  EXPECT_FALSE(timer.isRunning());

  // A first delay of its own, then the interval.
  timer.startAfter(2.0, 10.0);
  time.advance(2.0);
  EXPECT_EQ(fires, 6);
  time.advance(9.0);
  EXPECT_EQ(fires, 6);
  // 2 + 9 = 11 falls short of the second firing at 2 + 10 = 12; this step reaches it.
  time.advance(1.0);
  EXPECT_EQ(fires, 7);
  timer.cancel();

  auto serial = DispatchQueue::serial("test.timer");
  DispatchSemaphore fired;
  std::atomic<bool> onSerial{false};
  QueueTimer background(serial, [&] {
    onSerial = serial->isCurrent();
    fired.signal();
  });
  background.start(1.0);
  time.clock().advance(1.0);
  // The handler stores onSerial before it signals, so the value is ready once this wait returns.
  EXPECT_TRUE(fired.wait(-1));
  EXPECT_TRUE(onSerial);
}

}  // namespace
}  // namespace platform
