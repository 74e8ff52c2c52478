/*
 * Checks dispatch groups, semaphores and one-time blocks with real threads. Waits meant to time
 * out run under a fake clock: a helper thread makes the blocking call while the test thread moves
 * the clock on until it returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/Once.h"
#include "platform/dispatch/RunLoop.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"

namespace platform {
namespace {

// Runs the blocking call on a thread and advances the fake clock in steps until it returns.
template <class F>
auto advanceUntilReturns(zvtest::FakeClockScope& time, F call) {
  std::atomic<bool> done{false};
  decltype(call()) result{};
  std::thread waiter([&] {
    result = call();
    done = true;
  });
  // One big jump could come before the waiter has begun its wait and leave it blocked, so the
  // clock keeps moving; a 5.0 second wait takes about ten steps.
  while (!done) {
    time.clock().advance(0.5);
    std::this_thread::yield();
  }
  // The join also makes the waiter's write to the plain result visible here.
  waiter.join();
  return result;
}

TEST(DispatchGroupTest, NotifiesOnceAllWorkLeftAndWaitTimesOutOnTheClock) {
  DispatchGroup group;
  std::atomic<int> finished{0};
  auto serial = DispatchQueue::serial("test.group");
  for (int i = 0; i < 20; ++i)
    group.async(i % 2 ? serial : DispatchQueue::global(), [&] { ++finished; });
  bool notified = false;
  int seenByNotify = -1;
  group.notify(DispatchQueue::main(), [&] {
    notified = true;
    seenByNotify = finished;
  });
  EXPECT_TRUE(group.wait(-1));
  // The notification runs on the main queue, so this thread has to run the main loop to receive
  // it.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return notified; }, zvtest::kHangSeconds));
  EXPECT_EQ(seenByNotify, 20);

  zvtest::FakeClockScope time;
  group.enter();
  EXPECT_FALSE(group.wait(0));
  double before = time.clock().uptime();
  EXPECT_FALSE(advanceUntilReturns(time, [&] { return group.wait(5.0); }));
  // The clock may take extra steps before done is seen, hence a lower bound and not equality.
  EXPECT_GE(time.clock().uptime() - before, 5.0);
  group.leave();
  group.leave();  // unbalanced: ignored
  EXPECT_TRUE(group.wait(0));
}

TEST(DispatchSemaphoreTest, CountsSignalsAndTimesOutOnTheClock) {
  zvtest::FakeClockScope time;
  DispatchSemaphore semaphore(1);
  EXPECT_TRUE(semaphore.wait(0));
  EXPECT_FALSE(semaphore.wait(0));
  EXPECT_FALSE(advanceUntilReturns(time, [&] { return semaphore.wait(2.0); }));

  std::thread signaller([&] { semaphore.signal(); });
  // The first wait took the only count and the timed-out ones took none, so only the signal can
  // end this one.
  EXPECT_TRUE(semaphore.wait(-1));
  signaller.join();
}

TEST(OnceTest, RunsTheBlockOnceAcrossThreads) {
  OnceFlag flag;
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { dispatchOnce(flag, [&] { ++runs; }); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace platform
