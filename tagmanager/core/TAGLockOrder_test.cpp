/*
 * Takes real locks in allowed and forbidden orders, with a data layer supplying the push lock.
 */
#include "tagmanager/core/TAGLockOrder.h"

#include <gtest/gtest.h>

#include "tagmanager/core/TAGDataLayer.h"
#include "tagmanager/core/TAGTestSupport.h"

namespace {

TEST(TAGLockOrderTest, LocksTakenInOrderOrAgainAreAllowed) {
  auto dataLayer = TAGDataLayer::dataLayer();
  TAGOrderedRecursiveMutex runtime(TAGLockRank::Runtime);
  TAGOrderedRecursiveMutex container(TAGLockRank::Container);
  {
    auto push = dataLayer->lockForPush();
    std::lock_guard runtimeLock(runtime);
    // A tag run pushing again re-enters the push lock it holds.
    dataLayer->push(tagtest::map(R"({"a": 1})"));
    std::lock_guard containerLock(container);
    // Runtime ranks before Container, but this thread already holds it, so taking it again is
    // allowed.
    std::lock_guard again(runtime);
    // Comparing two counts works in both kinds of build: 1 and 1 in debug, 0 and 0 in release.
    EXPECT_EQ(TAGLockOrder::held(TAGLockRank::Container), TAGLockOrder::held(TAGLockRank::Push));
  }
  EXPECT_EQ(TAGLockOrder::held(TAGLockRank::Push), 0);
  EXPECT_EQ(TAGLockOrder::held(TAGLockRank::Runtime), 0);
}

#ifndef NDEBUG
// Compiled only where the order is checked, as nothing would die otherwise.
TEST(TAGLockOrderDeathTest, ANewLockOfAnEarlierRankIsABrokenContract) {
  // Runs each death statement in a freshly started test process instead of a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto dataLayer = TAGDataLayer::dataLayer();
  TAGOrderedRecursiveMutex runtime(TAGLockRank::Runtime);
  TAGOrderedRecursiveMutex container(TAGLockRank::Container);
  EXPECT_DEATH(
      {
        std::lock_guard lock(container);
        dataLayer->push(tagtest::map(R"({"a": 1})"));
      },
      "check failed");
  EXPECT_DEATH(
      {
        std::lock_guard lock(container);
        std::lock_guard inner(runtime);
      },
      "check failed");
  // Even next to each other in rank, Runtime before Push is refused.
  EXPECT_DEATH(
      {
        std::lock_guard lock(runtime);
        dataLayer->lockForPush();
      },
      "check failed");
}
#endif

}  // namespace
