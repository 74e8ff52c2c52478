// The crash kit's facade and its beta update checks.
#include "kits/crash/Vovudivirez.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kits/core/DZDSettingsOnboardingManager.h"
#include "kits/crash/CRKBetaController.h"
#include "kits/crash/CRKCrashTestSupport.h"
#include "kits/crash/recorder/CRKContext.h"
#include "kits/tally/CRKAnalyticsController.h"
#include "kits/tally/Tally.h"
#include "platform/app/Application.h"
#include "platform/app/ClassRegistry.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/URLSessionClasses.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"

namespace {

using platform::Value;

// Implements just the older callback without a report, so the kit has to decide about submission
// itself. This override hides the two-argument overload in this class, which does no harm because
// the kit calls through VovudivirezDelegate.
class DeprecatedOnlyDelegate : public VovudivirezDelegate {
 public:
  bool respondsTo(Method method) const override {
    return method == Method::DidDetectCrashDuringPreviousExecution;
  }
  void vovudivirezDidDetectCrashDuringPreviousExecution(Vovudivirez&) override {
    // Noted during the call, since the thread cannot be determined afterwards.
    calledOnMain = platform::RunLoop::isMainThread();
    ++calls;
  }
  int calls = 0;
  bool calledOnMain = false;
};

// Clears the process-wide singletons before and after each test, so a kit started elsewhere
// neither leaks in nor out. Without the reset, started_ on an old shared instance would turn a
// later start() into a no-op.
class VovudivirezTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::net::registerURLSessionClasses();
    // A process-wide override; TearDown sets it to -1 so that the 1 does not outlast the test.
    CRKProcessSetDebuggerAttachedForTesting(1);
    Dazudi::resetForTesting();
    Vovudivirez::resetForTesting();
    Tally::resetForTesting();
  }
  void TearDown() override {
    Vovudivirez::resetForTesting();
    Tally::resetForTesting();
    Dazudi::resetForTesting();
    platform::ClassRegistry::shared().remove("UIAlertView");
    CRKProcessSetDebuggerAttachedForTesting(-1);
  }
  zvtest::LogCapture log_;
};

TEST_F(VovudivirezTest, TheSharedInstanceStartsOnceAndDebugModeOnlyTurnsOn) {
  crkkit::AppScope app;
  auto kit = Vovudivirez::sharedInstance();
  EXPECT_EQ(Vovudivirez::sharedInstance(), kit);
  EXPECT_FALSE(kit->isVovudivirezStarted());
  // False is passed on purpose: the switch must come on all the same.
  kit->setDebugMode(false);
  EXPECT_TRUE(kit->debugMode());
  kit->initializeIfNeeded();
  auto controller = kit->crashReportingController();
  ASSERT_TRUE(controller);
  // The second start must stop at started_. The unchanged controller pointer and a single version
  // line show that nothing was built or logged twice.
  kit->initializeIfNeeded();
  EXPECT_EQ(kit->crashReportingController(), controller);
  EXPECT_EQ(log_.count("[Vovudivirez] Version 3.3.4 (82)"), 1u);
  // A controller exists by now, so the late-debugging warning is due.
  kit->setDebugMode(true);
  EXPECT_TRUE(log_.contains("[Vovudivirez] Warning, consider enabling debug mode before starting"));
  EXPECT_EQ(kit->developmentPlatformName(), std::nullopt);
  EXPECT_TRUE(log_.contains("[Vovudivirez] developmentPlatformName is write-only"));
}

// Calls the kit's controller callbacks directly and never starts it, so the one report written
// here is the only one the delegate can be told about.
TEST_F(VovudivirezTest, ADelegateWithOnlyTheOlderMethodIsToldOnTheMainQueue) {
  crkkit::AppScope app;
  auto delegate = std::make_shared<DeprecatedOnlyDelegate>();
  auto kit = Vovudivirez::sharedInstance();
  kit->setDelegate(delegate);
  auto controller = CRKCrashReportingController::make(std::make_shared<CRKFileManager>(), kit);
  CRKCrashReportingController& reporting = *controller;
  ASSERT_TRUE(kit->reportingControllerMustInformDelegateOfReports(reporting));
  crkkit::writeReport(app.home() + "/earlier", "earlier", {"signal.crkrecord"});
  std::optional<bool> submitted;
  kit->reportingControllerDidDetectReportForLastExecution(
      reporting, CRKInternalReport::reportWithPath(app.home() + "/earlier"),
      [&](bool submit) { submitted = submit; });
  // The completion has already run inside the call, because the delegate has no method that
  // decides. The older callback is merely queued, so its count stays 0 until the main loop turns.
  EXPECT_EQ(submitted, true);
  EXPECT_EQ(delegate->calls, 0);
  platform::RunLoop::main().runUntil([&] { return delegate->calls > 0; }, zvtest::kHangSeconds);
  EXPECT_EQ(delegate->calls, 1);
  EXPECT_TRUE(delegate->calledOnMain);
  // Queued on the main queue just as start() does it; the warning appears once the loop runs.
  platform::OperationQueue::mainQueue()->addOperation([kit] { kit->warnDelegateAboutMethods(); });
  platform::RunLoop::main().runUntil([&] { return log_.contains("implements deprecated methods"); },
                                     zvtest::kHangSeconds);
  EXPECT_TRUE(log_.contains("implements deprecated methods.  Please see Vovudivirez for details."));
}

// No delegate is set, so the kit's own default answers: yes in an app, no in an extension.
TEST_F(VovudivirezTest, ExtensionsGetNoBackgroundSessionsWithoutAnAnswer) {
  auto kit = Vovudivirez::sharedInstance();
  {
    crkkit::AppScope app;
    auto controller = CRKCrashReportingController::make(std::make_shared<CRKFileManager>(), kit);
    EXPECT_TRUE(kit->reportingControllerCanUseBackgroundSessions(*controller));
  }
  // The NSExtension entry in the app's dictionary is what makes this process count as an
  // extension.
  crkkit::AppScope extension(
      {{"NSExtension", Value::map({{"NSExtensionPointIdentifier", "com.example.widget"}})}});
  auto controller = CRKCrashReportingController::make(std::make_shared<CRKFileManager>(), kit);
  EXPECT_FALSE(kit->reportingControllerCanUseBackgroundSessions(*controller));
  EXPECT_FALSE(CRKBetaController::isBetaSupported());
}

TEST_F(VovudivirezTest, EventsReachTheAnalyticsKit) {
  crkkit::AppScope app;
  Vovudivirez::sharedInstance()->start();
  auto analytics = Tally::sharedInstance()->analyticsController();
  // The analytics controller can be absent on a platform; the test then skips instead of
  // dereferencing null.
  if (!analytics) GTEST_SKIP() << "analytics are not supported here";
  Vovudivirez::sharedInstance()->logEvent("tapped");
  EXPECT_FALSE(log_.contains("Tally Event tracking is disabled"));
  // The event is written, as a custom event line, into one of the open fragment's logs.
  const std::filesystem::path fragment = analytics->currentSessionFragmentDirectory();
  // Polled from the run loop, because the event need not be on disk when logEvent() returns. The
  // error_code overload yields an empty range if the directory cannot be opened, so that poll
  // answers false and the next one tries again.
  auto written = [&] {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fragment, error)) {
      std::ifstream in(entry.path());
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Both words have to be in the same file, so an unrelated custom event or a stray name does
      // not pass.
      if (text.find("custom") != std::string::npos && text.find("tapped") != std::string::npos)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(platform::RunLoop::main().runUntil(written, zvtest::kHangSeconds));
}

// Refuses the loads the kit takes as script-error reports, as an app's web view delegate does.
class MonitoredWebViewDelegate : public platform::ui::WebViewDelegate {
 public:
  // The answer is inverted: handleWebView() says true for an error report, and true here would let
  // the load go ahead.
  bool shouldStartLoadWithRequest(platform::ui::WebView& view, const std::string& url,
                                  NavigationType type) override {
    return !Vovudivirez::sharedInstance()->handleWebView(view, url, type);
  }
};

// A page engine without scripts: every script answers "".
class ScriptlessPageHost : public platform::ui::WebViewHost {
 public:
  // Finishes at once without an error. Because each URL is noted, the list shows which navigations
  // got past the delegate.
  void load(const std::string& url, platform::Completion<platform::OptionalError> done) override {
    loaded.push_back(url);
    done(std::nullopt);
  }
  std::vector<std::string> loaded;
};

// Follows both routes by which a page reports an error, the special URL of the older web view and
// the script message of the newer one, including the cases where monitoring cannot be set up.
TEST_F(VovudivirezTest, WebViewsHandTheirErrorReportsToTheKit) {
  crkkit::AppScope app;
  auto kit = Vovudivirez::sharedInstance();
  auto host = std::make_shared<ScriptlessPageHost>();
  auto delegate = std::make_shared<MonitoredWebViewDelegate>();
  auto view = std::make_shared<platform::ui::WebView>();
  view->setHost(host);
  view->setDelegate(delegate);
  // A page's error report is refused; its other navigations load.
  EXPECT_FALSE(view->navigate("vovudivirez://exception/uiwebkit?msg=boom&url=x&line=1",
                              platform::ui::WebView::NavigationType::Other));
  EXPECT_TRUE(view->navigate("https://example.com/", platform::ui::WebView::NavigationType::Other));
  ASSERT_TRUE(
      platform::RunLoop::main().runUntil([&] { return !view->isLoading(); }, zvtest::kHangSeconds));
  EXPECT_EQ(host->loaded, std::vector<std::string>{"https://example.com/"});

  // A page that runs no scripts cannot be monitored; nor can a configuration without user scripts,
  // though its messages reach the kit.
  kit->monitorErrorsForUIWebView(*view);
  // The check stops at 0x because the address after it differs from run to run.
  EXPECT_TRUE(log_.contains("[Vovudivirez] Unable to monitor UIWebView (0x"));
  std::function<void(const Value&)> handler;
  CRKUserContentController controller;
  // Keeps the kit's handler so the test can play the page and send a message itself. The rest of
  // the controller is left at its defaults, so installing the user script fails.
  controller.addScriptMessageHandler = [&](const std::string& name, auto received) {
    EXPECT_EQ(name, "vovudivirez");
    handler = std::move(received);
  };
  kit->monitorErrorsForWKWebViewConfiguration(controller);
  EXPECT_TRUE(log_.contains("[Vovudivirez] Unable to monitor <WKWebViewConfiguration: 0x"));
  ASSERT_TRUE(handler);
  // A plain string is not a body the recorder accepts, so the kit logs it and carries on.
  handler(Value("not a dictionary"));
  EXPECT_TRUE(log_.contains("[Vovudivirez] Unable to record exception from WKWebView"));
}

// The catch clause is part of the check: an exception of another type would escape it and fail the
// test.
TEST_F(VovudivirezTest, TestExceptionsAreThePlatformsOwn) {
  try {
    Vovudivirez::sharedInstance()->throwException();
  } catch (const platform::Exception& exception) {
    EXPECT_EQ(exception.name(), "VovudivirezTestException");
    EXPECT_EQ(exception.reason(), "This is an Objective-C exception using for testing.");
  }
}

// Stands in for the kit with a fixed key and default settings, so the beta controller can run
// without a Vovudivirez instance.
class BetaDelegate : public CRKBetaControllerDelegate {
 public:
  std::optional<std::string> APIKeyForBetaController(CRKBetaController&) override { return "key"; }
  std::shared_ptr<CRKSettings> settingsForBetaController(CRKBetaController&) override {
    return std::make_shared<CRKSettings>();
  }
};

// Runs the beta controller against a loopback server. Tests call useApp() first, since trigger()
// and the wait helpers need the app scope and controller it creates.
class CRKBetaControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::net::registerURLSessionClasses();
    platform::ui::AlertView::registerClass();
    Dazudi::resetForTesting();
    // Starts from a new application object, so URLs opened by an earlier test are not counted.
    platform::Application::resetSharedApplication();
  }
  void TearDown() override {
    // The controller goes first, before the SDK state it worked with is reset.
    beta_.reset();
    Dazudi::resetForTesting();
    platform::ClassRegistry::shared().remove("UIAlertView");
  }
  // May be called twice in one test: emplace() ends the old app scope before making the new one,
  // and the old controller is then replaced. The app must come first, because its dictionary holds
  // the tester flag and the endpoint.
  void useApp(bool signedForDistribution) {
    app_.emplace(platform::ValueMap{
        {"VovudivirezSignedForDistribution", signedForDistribution},
        {"Vovudivirez", Value::map({{"BetaEndpoint", server_.baseURL()}})}});
    beta_ = CRKBetaController::make(delegate_);
  }
  // Posts the notification that settings have arrived, which is what sets off an update check.
  void trigger() {
    platform::NotificationCenter::defaultCenter().post(kDZDSettingsAvailableNotification);
  }
  // The result of the wait is ignored, so a timeout comes back as null; callers assert on the
  // pointer before using it.
  std::shared_ptr<platform::ui::AlertView> waitForAlert() {
    platform::RunLoop::main().runUntil(
        [] { return !platform::ui::AlertView::visibleAlerts().empty(); }, zvtest::kHangSeconds);
    auto alerts = platform::ui::AlertView::visibleAlerts();
    return alerts.empty() ? nullptr : alerts.back();
  }
  // False means the time ran out before the checks were suspended.
  bool waitForSuspension() {
    return platform::RunLoop::main().runUntil([&] { return beta_->checksSuspended(); },
                                              zvtest::kHangSeconds);
  }

  zvtest::LoopbackServer server_;
  std::optional<crkkit::AppScope> app_;
  // The controller gets a weak reference, so the fixture has to own the delegate. Members are
  // destroyed in reverse order, so beta_ goes before it.
  std::shared_ptr<BetaDelegate> delegate_ = std::make_shared<BetaDelegate>();
  std::shared_ptr<CRKBetaController> beta_;
  zvtest::LogCapture log_;
};

// Has to match the path the controller asks for, which includes the test app's identifier.
const char* kBetaPath = "/spi/v2/platforms/ios/apps/test.app/beta_update_check";

TEST_F(CRKBetaControllerTest, AnOfferIsShownOnceAndInstallOpensIt) {
  server_.on("GET", kBetaPath,
             zvtest::Reply::json(R"json({"url":"https://beta.example/install","version_string":"1.3 (8)"})json"));
  useApp(true);
  ASSERT_TRUE(beta_->start());
  // rfind() with position 0 looks just at the start, so this is a prefix test.
  EXPECT_EQ(beta_->betaToken()->rfind("2:", 0), 0u);
  trigger();
  auto alert = waitForAlert();
  ASSERT_TRUE(alert);
  auto request = server_.lastRequest();
  // Build 7 and version 1.2 describe the running app; the offered 1.3 (8) shows up in the alert's
  // text below.
  EXPECT_EQ(request.param("build_version"), "7");
  EXPECT_EQ(request.param("display_version"), "1.2");
  EXPECT_EQ(request.param("source"), "3");
  EXPECT_EQ(request.header("X-Vovudivirez-Beta-Token"), *beta_->betaToken());
  EXPECT_EQ(alert->title(), "New Build Available");
  EXPECT_EQ(alert->message(), "A new version of Test is available for testing.\n1.3 (8)");
  EXPECT_TRUE(alert->tapButton("Install"));
  ASSERT_EQ(platform::Application::sharedApplication()->openedURLs().size(), 1u);
  EXPECT_EQ(platform::Application::sharedApplication()->openedURLs()[0].absoluteString(),
            "https://beta.example/install");
  // Answering the alert clears the pending update.
  EXPECT_FALSE(beta_->activeUpdate());
}

// A version without a url is no offer. The fake clock puts the end of the pause between 3599 and
// 3600 seconds: a trigger at 3599 sends no second request, and one second later checks are allowed
// again.
TEST_F(CRKBetaControllerTest, AReplyWithoutAnOfferSuspendsChecksForTheDuration) {
  zvtest::FakeClockScope clock;
  server_.on("GET", kBetaPath, zvtest::Reply::json(R"({"version_string":"1.3"})"));
  useApp(true);
  ASSERT_TRUE(beta_->start());
  trigger();
  ASSERT_TRUE(waitForSuspension());
  // Lets queued main-thread work run, so an alert that was on its way would be visible to the next
  // check.
  platform::RunLoop::main().drain();
  EXPECT_TRUE(platform::ui::AlertView::visibleAlerts().empty());
  clock.advance(3599);
  platform::NotificationCenter::defaultCenter().post(
      platform::kApplicationWillEnterForegroundNotification);
  // Gives background work a chance to send a request before the count is read.
  platform::DispatchQueue::waitUntilGlobalIdle(5);
  EXPECT_EQ(server_.requestCount(), 1u);
  clock.advance(1);
  EXPECT_FALSE(beta_->checksSuspended());
  EXPECT_TRUE(beta_->shouldGetUpdates());
}

// Two cases share one server, so the final count of 1 covers both: none from the app without the
// tester flag, and one from the tester's build, whose 404 keeps the second trigger from asking
// again.
TEST_F(CRKBetaControllerTest, NothingIsAskedOutsideATestersBuildOrAfterAFailedRequest) {
  useApp(false);
  EXPECT_FALSE(CRKBetaController::isBetaSupported());
  // start() succeeds even without the tester flag; it is the check itself that does not happen.
  ASSERT_TRUE(beta_->start());
  trigger();
  // There is no event to wait for when nothing should happen, so the loop runs for a fixed short
  // time.
  platform::RunLoop::main().runFor(0.2);
  EXPECT_EQ(server_.requestCount(), 0u);

  server_.on("GET", kBetaPath, zvtest::Reply::json("{}", 404));
  useApp(true);
  ASSERT_TRUE(beta_->start());
  trigger();
  ASSERT_TRUE(server_.waitForRequests(1));
  // The request has arrived, but its reply still has to be handled before the second trigger means
  // anything.
  platform::RunLoop::main().runFor(0.2);
  trigger();
  platform::RunLoop::main().runFor(0.2);
  EXPECT_EQ(server_.requestCount(), 1u);
}

// A url alone is enough for an offer. Cancel has to clear the pending update just as Install does,
// but without opening the url.
TEST_F(CRKBetaControllerTest, CancelOpensNothing) {
  server_.on("GET", kBetaPath, zvtest::Reply::json(R"({"url":"https://beta.example/i"})"));
  useApp(true);
  ASSERT_TRUE(beta_->start());
  trigger();
  auto alert = waitForAlert();
  ASSERT_TRUE(alert);
  EXPECT_TRUE(alert->tapButton("Cancel"));
  EXPECT_TRUE(platform::Application::sharedApplication()->openedURLs().empty());
  EXPECT_FALSE(beta_->activeUpdate());
}

}  // namespace
