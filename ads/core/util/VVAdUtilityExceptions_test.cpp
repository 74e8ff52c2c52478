/*
 * Checks the exception, observer and status bar helpers against the real event manager and the
 * shared application. The tests share that global state, so the first two clear what they depend
 * on before they act.
 */
#include <gtest/gtest.h>

#include "ads/core/VVAdClientEventManager.h"
#include "ads/core/util/VVAdUtility.h"
#include "platform/app/Application.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/JSON.h"

namespace {

TEST(VVAdUtilityExceptionsTest, ARaisedExceptionLeavesOneErrorEventBeforeItPropagates) {
  // The result is dropped on purpose: this call empties the event list, so that the size check
  // below counts only the event of this throw.
  VVAdClientEventManager::dumpClientEventsToJson();
  try {
    VVAdUtility::throwExceptionWithName("InvalidOperationException",
                                        "VVNativeAd loadAd can only be called once");
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "InvalidOperationException");
    auto events = platform::JSON::parse(VVAdClientEventManager::dumpClientEventsToJson()).value();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["data"]["ex"].stringOr(""), "InvalidOperationException");
    // No userInfo was passed, and the recorded message shows this as "(null)" after the reason.
    EXPECT_EQ(events[0]["data"]["ex_msg"].stringOr(""),
              "VVNativeAd loadAd can only be called once (null)");
    return;
  }
  // Reached only when the call returns normally, since the catch block leaves the test itself.
  FAIL() << "nothing was thrown";
}

TEST(VVAdUtilityExceptionsTest, ObserversFollowTheApplicationUntilStopped) {
  // A new application keeps observers and state of earlier tests out; it must be in place before
  // registration, which binds to the shared instance.
  platform::Application::resetSharedApplication();
  auto app = platform::Application::sharedApplication();
  app->launch({});
  auto observer = std::make_shared<int>(0);
  int background = 0;
  int foreground = 0;
  VVAdUtility::startObservingNotifications(
      observer, [&](const platform::Notification&) { ++background; },
      [&](const platform::Notification&) { ++foreground; });
  app->becomeActive();
  app->enterBackground();
  // The main run loop is drained before the counters are read, so blocks queued there have run.
  platform::RunLoop::main().drain();
  EXPECT_EQ(foreground, 1);
  EXPECT_EQ(background, 1);

  VVAdUtility::stopObservingNotifications(observer.get());
  // The same two transitions are repeated, so a registration left behind would raise a counter to
  // 2.
  app->becomeActive();
  app->enterBackground();
  platform::RunLoop::main().drain();
  EXPECT_EQ(foreground, 1);
  EXPECT_EQ(background, 1);
  VVAdUtility::stopObservingNotifications(observer.get());  // not observed: nothing
}

TEST(VVAdUtilityExceptionsTest, HidingTheStatusBarFadesShowingItDoesNotAnimate) {
  auto app = platform::Application::sharedApplication();
  VVAdUtility::setApplicationStatusBarHidden(true);
  EXPECT_TRUE(app->isStatusBarHidden());
  EXPECT_EQ(app->lastStatusBarAnimation(), platform::StatusBarAnimation::Fade);
  VVAdUtility::setApplicationStatusBarHidden(false);
  EXPECT_FALSE(app->isStatusBarHidden());
  EXPECT_EQ(app->lastStatusBarAnimation(), platform::StatusBarAnimation::None);
}

}  // namespace
