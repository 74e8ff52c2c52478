/*
 * Checks when a timer runs its block and what ends it, on a fake clock, so no test waits for real
 * time. Advancing the clock is enough to deliver ticks, whereas a fire() is only queued and needs
 * the main run loop drained.
 */
#include "ads/core/util/VVTimer.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/RunLoop.h"
#include "testing/FakeClockScope.h"

namespace {

class VVTimerTest : public ::testing::Test {
 protected:
  zvtest::FakeClockScope clock_;
  int runs_ = 0;
  VVTimer::Block count() {
    return [this] { ++runs_; };
  }
};

TEST_F(VVTimerTest, AOneShotTimerRunsOnceAfterItsIntervalThenIsInvalid) {
  auto timer = VVTimer::scheduledTimerWithTimeInterval(2.0, false, count());
  EXPECT_TRUE(timer->isValid());
  clock_.advance(1.9);
  EXPECT_EQ(runs_, 0);
  clock_.advance(0.1);
  EXPECT_EQ(runs_, 1);
  EXPECT_FALSE(timer->isValid());
  clock_.advance(10);
  EXPECT_EQ(runs_, 1);
}

TEST_F(VVTimerTest, ARepeatingTimerRunsEveryIntervalUntilInvalidated) {
  auto timer = VVTimer::scheduledTimerWithTimeInterval(1.0, true, count());
  for (int i = 0; i < 3; ++i) clock_.advance(1.0);
  EXPECT_EQ(runs_, 3);
  timer->invalidate();
  timer->invalidate();
  EXPECT_FALSE(timer->isValid());
  clock_.advance(5.0);
  EXPECT_EQ(runs_, 3);
}

TEST_F(VVTimerTest, ADroppedTimerNeverFires) {
  // The returned pointer isn't kept, so the timer is destroyed at the end of this statement,
  // before the clock moves.
  VVTimer::scheduledTimerWithTimeInterval(1.0, true, count());
  clock_.advance(3.0);
  EXPECT_EQ(runs_, 0);
}

TEST_F(VVTimerTest, AConditionIsAskedAfterEachRun) {
  int asked = 0;
  auto timer = VVTimer::scheduledTimerWithTimeInterval(
      1.0, [&] { return ++asked == 3; }, nullptr, count());
  for (int i = 0; i < 6; ++i) clock_.advance(1.0);
  EXPECT_EQ(runs_, 3);
  EXPECT_FALSE(timer->isValid());
}

TEST_F(VVTimerTest, ANullQueueRunsOnTheMainThread) {
  bool onMain = false;
  // A lambda without captures also converts to bool through a function pointer, which would make
  // the call ambiguous with the overload taking a repeat flag; naming Condition settles it.
  auto timer = VVTimer::scheduledTimerWithTimeInterval(
      0.5, VVTimer::Condition([] { return true; }), nullptr, [&] { onMain = platform::RunLoop::isMainThread(); });
  clock_.advance(0.5);
  EXPECT_TRUE(onMain);
}

TEST_F(VVTimerTest, FireRunsOutOfTurnAndStopsAOneShotTimer) {
  auto timer = VVTimer::scheduledTimerWithTimeInterval(5.0, false, count());
  timer->fire();
  EXPECT_EQ(runs_, 0);  // queued, not run inline
  platform::RunLoop::main().drain();
  EXPECT_EQ(runs_, 1);
  EXPECT_FALSE(timer->isValid());
  // The early run used up the one shot, so neither the original 5 seconds nor another fire() adds
  // a run.
  clock_.advance(5.0);
  timer->fire();
  platform::RunLoop::main().drain();
  EXPECT_EQ(runs_, 1);
}

TEST_F(VVTimerTest, AFireQueuedBeforeInvalidationRunsNothing) {
  auto timer = VVTimer::scheduledTimerWithTimeInterval(5.0, true, count());
  timer->fire();
  timer->invalidate();
  platform::RunLoop::main().drain();
  EXPECT_EQ(runs_, 0);
}

}  // namespace
