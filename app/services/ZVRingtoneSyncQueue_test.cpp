/*
 * Checks the growth of RetryBackoff by itself, then the delete hold-off that uses it, with a fake
 * clock whose advance runs the retries that have come due.
 */
#include "app/services/ZVRingtoneSyncQueue.h"

#include <gtest/gtest.h>

#include "testing/FakeClockScope.h"

namespace {

TEST(RetryBackoffTest, GrowsFromTheFirstPauseUpToTheCapAndStartsOverAfterReset) {
  RetryBackoff backoff(30, 100);
  EXPECT_EQ(backoff.delay(), 0);
  std::vector<double> pauses;
  for (int i = 0; i < 4; ++i) pauses.push_back(backoff.grow());
  // The third pause would be 120 and is cut to the cap of 100.
  EXPECT_EQ(pauses, (std::vector<double>{30, 60, 100, 100}));
  backoff.reset();
  EXPECT_EQ(backoff.grow(), 30);
}

TEST(RingtoneSyncQueueTest, ARefusedDeleteIsHeldForItsPauseAndRetriedOnceItHasPassed) {
  zvtest::FakeClockScope clock;
  ZVRingtoneSyncQueue queue;
  int retries = 0;
  queue.holdDelete("a", [&] { ++retries; });
  queue.holdDelete("b", [&] { ++retries; });
  const double first = ZVRingtoneSyncQueue::kFirstDeleteRetryDelay;
  // The second refusal doubled the pause although it was for another key.
  EXPECT_EQ(queue.deleteRetryDelay(), 2 * first);
  double now = clock.clock().uptime();
  EXPECT_FALSE(queue.deleteDue("a", now));
  EXPECT_TRUE(queue.deleteDue("c", now));
  EXPECT_EQ(queue.heldDeletes(now), (std::vector<std::string>{"a", "b"}));

  clock.advance(first);
  EXPECT_EQ(retries, 1);
  now = clock.clock().uptime();
  EXPECT_TRUE(queue.deleteDue("a", now));
  // A passed pause makes the row due but does not clear its refusal.
  EXPECT_TRUE(queue.deleteRefused("a"));
  EXPECT_EQ(queue.heldDeletes(now), std::vector<std::string>{"b"});

  // The pause starts over only once every refused row went through.
  queue.deleteSucceeded("a");
  EXPECT_FALSE(queue.deleteRefused("a"));
  EXPECT_EQ(queue.deleteRetryDelay(), 2 * first);
  queue.deleteSucceeded("b");
  EXPECT_EQ(queue.deleteRetryDelay(), 0);
  clock.advance(first);
  // The retry for "b" runs although its delete already succeeded, as its timer stays scheduled.
  EXPECT_EQ(retries, 2);
}

}  // namespace
