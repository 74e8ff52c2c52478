/*
 * Checks the life of the shared manager and the order in which a dispatch with a completion
 * handler asks the two dispatchers. Both tests use the fixture's manager_, which is expected to be
 * the shared one at the start.
 */
#include "tagmanager/container/TAGManager.h"

#include <gtest/gtest.h>

#include <atomic>

#include "analytics/ANLRecordingSender_test.h"
#include "tagmanager/container/TAGContainerTestSupport.h"
#include "tagmanager/container/hits/TAGDispatcher.h"
#include "testing/HangLimit.h"

namespace {

using TAGManagerTest = tagtest::ContainerTest;

TEST_F(TAGManagerTest, SharedInstanceIsKeptUntilCleared) {
  EXPECT_EQ(TAGManager::instance(), manager_);
  EXPECT_EQ(TAGManager::initWithSameInstance(true), manager_);
  TAGManager::clearManagerInstance();
  auto fresh = TAGManager::instance();
  EXPECT_NE(fresh, manager_);
  EXPECT_NE(fresh->dataLayer(), manager_->dataLayer());
  EXPECT_EQ(fresh->refreshMode(), kTAGRefreshModeStandard);
  // Lets the new manager's store finish loading, so that the load does not run on past the test.
  runUntil([&] { return fresh->dataLayer()->persistentStoreLoaded(); }, zvtest::kHangSeconds);
}

TEST_F(TAGManagerTest, DispatchGoesToTheTagManagerWhenAnalyticsHadNothingToSend) {
  ANLRecordingScope analytics;
  auto dispatcher = TAGDispatcher::instance();
  const double interval = dispatcher->dispatchInterval();
  manager_->setDispatchInterval(30);
  EXPECT_EQ(manager_->dispatchInterval(), 30);
  EXPECT_EQ(analytics.sender->dispatchInterval(), 30);

  // The recording sender has nothing to send; the tag manager's empty store sends nothing either.
  std::atomic<int> outcome{-1};
  manager_->dispatchWithCompletionHandler([&](int result) { outcome = result; });
  EXPECT_TRUE(runUntil([&] { return outcome.load() != -1; }, zvtest::kHangSeconds));
  EXPECT_EQ(outcome.load(), TAGDispatcher::kNothingSent);
  // The call with a handler reached analytics once; the plain dispatch below makes it two.
  EXPECT_EQ(analytics.sender->dispatchCount(), 1);
  manager_->dispatch();
  EXPECT_EQ(analytics.sender->dispatchCount(), 2);
  // The dispatcher is shared by the process, so the interval changed above is put back for later
  // tests.
  dispatcher->setDispatchInterval(interval);
}

}  // namespace
