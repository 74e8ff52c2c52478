#include "platform/dispatch/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/dispatch/Thread.h"
#include "testing/FakeClockScope.h"

namespace platform {
namespace {

TEST(RunLoopTest, TimersRepeatFireOnDemandAndStopWhenInvalidated) {
  zvtest::FakeClockScope time;
  RunLoop& loop = RunLoop::main();
  int repeating = 0, once = 0;
  auto tick = loop.scheduleTimer(2.0, true, [&](Timer&) { ++repeating; });
  tick->setTolerance(0.5);
  auto single = loop.scheduleTimer(3.0, false, [&](Timer&) { ++once; });
  auto selfStopping = loop.scheduleTimer(1.0, true, [](Timer& t) { t.invalidate(); });

  struct Step {
    double advance;
    int repeating, once;
  } steps[] = {{1.9, 0, 0}, {0.1, 1, 0}, {1.0, 1, 1}, {1.0, 2, 1}, {10.0, 3, 1}};
  for (const auto& s : steps) {
    time.advance(s.advance);
    loop.drain();
    EXPECT_EQ(repeating, s.repeating);
    EXPECT_EQ(once, s.once);
  }
  EXPECT_FALSE(single->isValid());
  EXPECT_FALSE(selfStopping->isValid());

  tick->fire();  // on demand, without changing the schedule
  EXPECT_EQ(repeating, 4);
  tick->invalidate();
  tick->fire();
  time.advance(10.0);
  loop.drain();
  EXPECT_EQ(repeating, 4);
}

TEST(RunLoopTest, NamedThreadRunsPerformedWorkInOrderAndWaitsWhenAsked) {
  Thread thread("ANLThread");
  std::vector<int> order;
  for (int i = 0; i < 10; ++i) thread.perform([&order, i] { order.push_back(i); });
  std::string name;
  thread.perform([&] { name = Thread::currentName(); }, true);
  EXPECT_EQ(name, "ANLThread");
  EXPECT_EQ(order.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(order[i], i);
  bool inlineRan = false;
  thread.perform([&] { thread.perform([&] { inlineRan = true; }, true); }, true);
  EXPECT_TRUE(inlineRan);
}

// What a task holds is let go as its run ends, before the task behind it runs: a waiter woken by
// the later task finds the earlier one's hold already gone. The same for a timer's action once the
// timer fired for the last time or its owner invalidated it, however long the owner keeps it.
TEST(RunLoopTest, WhatWorkHoldsEndsWithTheWork) {
  RunLoop& loop = RunLoop::main();
  auto delayed = std::make_shared<int>(0);
  auto ticking = std::make_shared<int>(0);
  std::weak_ptr<int> delayedWatch = delayed, tickingWatch = ticking;
  bool fired = false;
  loop.performAfterDelay(nullptr, 0.001, [delayed = std::move(delayed), &fired] { fired = true; });
  auto repeating = loop.scheduleTimer(3600, true, [ticking = std::move(ticking)](Timer&) {});
  EXPECT_TRUE(loop.runUntil([&] { return fired; }, 10));
  EXPECT_TRUE(delayedWatch.expired());
  repeating->invalidate();
  loop.drain();
  EXPECT_TRUE(tickingWatch.expired());
  Thread thread("Holder");
  for (int i = 0; i < 50; ++i) {
    std::atomic<bool> go{false};
    thread.perform([&go] {
      while (!go) std::this_thread::yield();
    });
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    thread.perform([held = std::move(held)] {});
    bool releasedBeforeNext = false;
    thread.perform([&] { releasedBeforeNext = watch.expired(); });
    go = true;
    thread.perform([] {}, true);
    EXPECT_TRUE(releasedBeforeNext);
  }
}

TEST(RunLoopTest, ThreadDestroyedBeforeItsLoopStartsStillStops) {
  // The stop request can arrive before the thread enters its loop; it must not be lost.
  for (int i = 0; i < 200; ++i) Thread thread("ShortLived");
}

}  // namespace
}  // namespace platform
