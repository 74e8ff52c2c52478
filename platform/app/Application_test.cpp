/*
 * Drives an Application through its lifecycle, background tasks, URL opening and push
 * registration, and checks what reaches its delegate and its observers. A recording delegate turns
 * each callback into a string, so a test can compare order and arguments in one vector. The
 * fixture gives every test a new Application with that delegate and an observer already attached.
 * Some callbacks arrive only once the main run loop is drained, so those tests look at the record
 * first, drain, and look again. Tests about time install a fake clock and advance it by hand.
 */
#include "platform/app/Application.h"

#include <gtest/gtest.h>

#include "platform/app/Bundle.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/NotificationCenter.h"
#include "testing/FakeClockScope.h"
#include "testing/LogCapture.h"

namespace platform {
namespace {

// Callbacks with a payload append it after a colon: a launch with options {"k": "v"} is recorded
// as "didFinishLaunching:v". The two callbacks that return a value answer true, so the application
// sees the launch and the URL as accepted.
class RecordingDelegate : public ApplicationDelegate {
 public:
  bool didFinishLaunching(Application&, const Value& options) override {
    calls.push_back("didFinishLaunching:" + options["k"].stringOr(""));
    return true;
  }
  void didBecomeActive(Application&) override { calls.push_back("didBecomeActive"); }
  void willResignActive(Application&) override { calls.push_back("willResignActive"); }
  void didEnterBackground(Application&) override { calls.push_back("didEnterBackground"); }
  void willEnterForeground(Application&) override { calls.push_back("willEnterForeground"); }
  void willTerminate(Application&) override { calls.push_back("willTerminate"); }
  bool openURL(Application&, const URL& url, const std::string& source, const Value&) override {
    calls.push_back("openURL:" + url.absoluteString() + ":" + source);
    return true;
  }
  void didRegisterUserNotificationSettings(Application&, const Value& settings) override {
    calls.push_back("settings:" + settings["types"].description());
  }
  void didRegisterForRemoteNotifications(Application&, const Data& token) override {
    calls.push_back("token:" + token.toString());
  }
  void didFailToRegisterForRemoteNotifications(Application&, const Error& error) override {
    calls.push_back("fail:" + std::to_string(error.code));
  }
  std::vector<std::string> calls;
};

class ApplicationTest : public ::testing::Test {
 protected:
  ApplicationTest() {
    app_.setDelegate(delegate_);
    token_ = NotificationCenter::defaultCenter().addObserverForName(
        "", &app_, nullptr, [this](const Notification& n) { notifications_.push_back(n.name); });
  }
  // The default center outlives the fixture and its callback writes through `this`, so the
  // observer has to go before the members are destroyed.
  ~ApplicationTest() override { NotificationCenter::defaultCenter().removeObserver(token_); }
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  Application app_;
  std::vector<std::string> notifications_;
  NotificationToken token_;
};

TEST_F(ApplicationTest, LifecycleCallsTheDelegateAndPostsInOrder) {
  zvtest::FakeClockScope clock;
  EXPECT_TRUE(app_.launch(Value::map({{"k", "v"}})));
  EXPECT_EQ(app_.applicationState(), ApplicationState::Inactive);
  app_.becomeActive();
  EXPECT_EQ(app_.applicationState(), ApplicationState::Active);
  app_.enterBackground();  // resigns first
  EXPECT_EQ(app_.applicationState(), ApplicationState::Background);
  // Returning from the background stops at Inactive; it takes a separate becomeActive to reach
  // Active.
  app_.enterForeground();
  EXPECT_EQ(app_.applicationState(), ApplicationState::Inactive);
  app_.becomeActive();
  app_.becomeActive();  // already active: nothing
  EXPECT_FALSE(app_.isTerminated());
  app_.terminate();
  app_.terminate();  // ends once
  EXPECT_TRUE(app_.isTerminated());
  // The repeated becomeActive and terminate add no entry, which leaves seven callbacks. The
  // notifications below match them one for one, in the same order.
  EXPECT_EQ(delegate_->calls,
            (std::vector<std::string>{"didFinishLaunching:v", "didBecomeActive", "willResignActive",
                                      "didEnterBackground", "willEnterForeground",
                                      "didBecomeActive", "willTerminate"}));
  EXPECT_EQ(notifications_, (std::vector<std::string>{
                                kApplicationDidFinishLaunchingNotification,
                                kApplicationDidBecomeActiveNotification,
                                kApplicationWillResignActiveNotification,
                                kApplicationDidEnterBackgroundNotification,
                                kApplicationWillEnterForegroundNotification,
                                kApplicationDidBecomeActiveNotification,
                                kApplicationWillTerminateNotification,
                            }));
}

TEST_F(ApplicationTest, BackgroundTasksExpireWhenTheBackgroundTimeRunsOut) {
  zvtest::FakeClockScope clock;
  zvtest::LogCapture log;
  int expiredEnded = 0, expiredOpen = 0;
  BackgroundTaskIdentifier ended = kBackgroundTaskInvalid;
  // The handler captures `ended` by reference because the identifier is assigned only after
  // beginBackgroundTask returns; a copy would still hold the invalid value.
  ended = app_.beginBackgroundTask("upload", [&] {
    ++expiredEnded;
    app_.endBackgroundTask(ended);
  });
  app_.beginBackgroundTask("forgotten", [&] { ++expiredOpen; });
  EXPECT_NE(ended, kBackgroundTaskInvalid);
  // Until the app enters the background the remaining time is practically unlimited.
  EXPECT_GT(app_.backgroundTimeRemaining(), 1e9);

  app_.becomeActive();
  app_.enterBackground();
  // The allowance is 180: after 179 there is 1 left and no handler has run, and the next step of 1
  // runs both.
  clock.advance(179);
  EXPECT_EQ(expiredEnded + expiredOpen, 0);
  EXPECT_DOUBLE_EQ(app_.backgroundTimeRemaining(), 1);
  clock.advance(1);
  EXPECT_EQ(expiredEnded, 1);
  EXPECT_EQ(expiredOpen, 1);
  // "upload" ended itself in its handler. "forgotten" only counted its expiry, so it is the one
  // still open and the one named in the log.
  EXPECT_EQ(app_.openBackgroundTaskCount(), 1u);
  EXPECT_TRUE(log.contains("forgotten"));
  EXPECT_EQ(app_.backgroundTimeRemaining(), 0);

  // A task begun after the time ran out expires at once.
  int late = 0;
  app_.beginBackgroundTask("late", [&] { ++late; });
  // Draining the main run loop is enough here; the clock does not move again.
  RunLoop::main().drain();
  EXPECT_EQ(late, 1);
}

TEST_F(ApplicationTest, ReturningToTheForegroundCancelsExpiry) {
  zvtest::FakeClockScope clock;
  int expired = 0;
  app_.beginBackgroundTask([&] { ++expired; });
  app_.enterBackground();
  clock.advance(100);
  app_.enterForeground();
  // 100 + 500 is far past the 180 allowance, so an expiry left over from the first stay in the
  // background would show up here.
  clock.advance(500);
  EXPECT_EQ(expired, 0);
  app_.enterBackground();  // a fresh allowance
  // Had the earlier 100 been counted, the task would expire after another 80. It lasts 179 and
  // goes at 180, so the allowance starts over.
  clock.advance(179);
  EXPECT_EQ(expired, 0);
  clock.advance(1);
  EXPECT_EQ(expired, 1);
}

TEST_F(ApplicationTest, OpensOnlyTheConfiguredSchemesAndRecordsEveryURL) {
  auto web = *URL::fromString("https://example.org/a");
  auto messenger = *URL::fromString("vv-Messenger-api://share");
  EXPECT_FALSE(app_.canOpenURL(web));
  EXPECT_FALSE(app_.openURL(web));
  // Schemes match whatever their case: this entry admits the "vv-Messenger-api" URL above.
  app_.setOpenableSchemes({"https", "VV-MESSENGER-API"});
  EXPECT_TRUE(app_.openURL(web));
  EXPECT_TRUE(app_.canOpenURL(messenger));
  // The two entries are the refused attempt and the accepted one for the same URL. Asking
  // canOpenURL records nothing.
  EXPECT_EQ(app_.openedURLs().size(), 2u);
  // An incoming URL reaches the delegate during the call itself, so no drain is needed before the
  // check.
  EXPECT_TRUE(app_.handleOpenURL(*URL::fromString("zorvik://ringtone/7"), "source.app"));
  EXPECT_EQ(delegate_->calls.back(), "openURL:zorvik://ringtone/7:source.app");
}

// A URL in one of the app's own schemes comes back to the app, later, on the main queue.
TEST_F(ApplicationTest, OpeningTheAppsOwnSchemeComesBackToTheDelegate) {
  // The installed bundle declares "zorvik" as the app's own scheme, and its identifier is what the
  // delegate later receives as the source.
  EnvironmentScope environment;
  environment.setBundle(Bundle::withInfo(Value::map({
      {"CFBundleIdentifier", "viz.test.app"},
      {"CFBundleURLTypes",
       Value::list({Value::map({{"CFBundleURLSchemes", Value::list({"zorvik"})}})})},
  })));
  delegate_->calls.clear();
  EXPECT_TRUE(app_.openURL(*URL::fromString("Zorvik://ringtone/7")));
  // Nothing has arrived yet although openURL already answered true; delivery waits for the drain.
  // The capital Z still matches the declared scheme, and the delegate gets the URL as it was
  // spelled.
  EXPECT_TRUE(delegate_->calls.empty());
  RunLoop::main().drain();
  EXPECT_EQ(delegate_->calls, std::vector<std::string>{"openURL:Zorvik://ringtone/7:viz.test.app"});
  // URLs that come back to the app are not recorded as opened, while the foreign one below is
  // recorded even though it is refused.
  EXPECT_TRUE(app_.openedURLs().empty());
  // Another scheme stays with the outside.
  EXPECT_FALSE(app_.openURL(*URL::fromString("other://x")));
  RunLoop::main().drain();
  EXPECT_EQ(delegate_->calls.size(), 1u);
  EXPECT_EQ(app_.openedURLs().size(), 1u);
}

class FixedPushHost : public PushHost {
 public:
  // Completes inside the call, before registerDevice returns, so an application using this host
  // must cope with an answer that comes that early.
  void registerDevice(std::function<void(Result<Data>)> completion) override {
    completion(Data::fromString("abc"));
  }
};

TEST_F(ApplicationTest, RemoteNotificationTokensComeFromThePushHost) {
  app_.registerUserNotificationSettings(Value::map({{"types", 7}}));
  EXPECT_TRUE(delegate_->calls.empty());
  RunLoop::main().drain();
  EXPECT_EQ(delegate_->calls.back(), "settings:7");
  EXPECT_EQ(app_.currentUserNotificationSettings()["types"].intOr(0), 7);
  // No push host is set yet, so the registration ends in the failure callback with code 3010 and
  // the app stays unregistered. The same call succeeds once a host is in place.
  app_.registerForRemoteNotifications();
  RunLoop::main().drain();
  EXPECT_EQ(delegate_->calls.back(), "fail:3010");
  EXPECT_FALSE(app_.isRegisteredForRemoteNotifications());
  app_.setPushHost(std::make_shared<FixedPushHost>());
  app_.registerForRemoteNotifications();
  RunLoop::main().drain();
  EXPECT_EQ(delegate_->calls.back(), "token:abc");
  EXPECT_TRUE(app_.isRegisteredForRemoteNotifications());
}

}  // namespace
}  // namespace platform
