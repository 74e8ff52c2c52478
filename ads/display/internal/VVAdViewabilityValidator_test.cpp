/*
 * Exercises the validator against real views, the real main run loop and global queue, and a fake
 * clock that moves the timer. Scene builds the window, container and view and runs a single check,
 * reading the reason back from the log; the fixture hides the status bar and raises the log level,
 * which those readings depend on. Passes arrive through the global queue, so tests turn the main
 * run loop until the expected state shows, bounded by kHangSeconds. The later tests drive
 * scheduling, the delegate's answers, a released view, and moves to the background and back.
 */
#include "ads/display/internal/VVAdViewabilityValidator.h"

#include <gtest/gtest.h>

#include <atomic>

#include "ads/core/util/VVAdLogger.h"
#include "ads/core/util/VVTimer.h"
#include "platform/app/Application.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"

namespace {

using platform::ui::Rect;
using platform::ui::View;

// Counts the visible calls and replies with `answer`: true ends the checking, false keeps it
// going. The off-screen call keeps its inherited reply of false, so failures neither count nor end
// anything.
class CountingDelegate : public VVAdViewabilityValidatorDelegate {
 public:
  bool viewDidAppearOnScreen() override {
    ++appeared;
    return answer;
  }
  int appeared = 0;
  bool answer = true;
};

// A 320 x 568 window (the whole screen) holding a container holding the watched view.
struct Scene {
  Scene() {
    window->addSubview(container);
    container->addSubview(view);
  }
  // The outcome of one run of the tests and the reason logged for it.
  std::pair<bool, std::string> check(std::int32_t minViewability) const {
    auto validator = VVAdViewabilityValidator::initWithView(view, minViewability, false);
    zvtest::LogCapture log;
    // -1 means no answer yet. Atomic because a pass is written from the global queue while the
    // main thread polls it.
    std::atomic<int> result{-1};
    validator->isViewOnScreenWithBlock([&](bool onScreen) { result = onScreen ? 1 : 0; });
    // Waiting here also keeps `result` alive while the block that refers to it is pending.
    platform::RunLoop::main().runUntil([&] { return result != -1; }, zvtest::kHangSeconds);
    // The validator logs before it calls the block, so the reason is already captured once the
    // result is in.
    const auto texts = log.texts();
    const std::string last = texts.empty() ? "" : texts.back();
    // The reason follows the ": - " separator, which is 4 characters long.
    return {result == 1, last.substr(last.find(": - ") + 4)};
  }

  std::shared_ptr<platform::ui::Window> window =
      std::make_shared<platform::ui::Window>(Rect{0, 0, 320, 568});
  std::shared_ptr<View> container = std::make_shared<View>(Rect{0, 0, 320, 568});
  std::shared_ptr<View> view = std::make_shared<View>(Rect{0, 100, 320, 100});
};

class ViewabilityValidatorTest : public ::testing::Test {
 protected:
  ViewabilityValidatorTest() {
    // With the bar hidden the whole 568 points count as screen, which the positions in the cases
    // rely on.
    platform::Application::sharedApplication()->setStatusBarHidden(true);
    // The validator logs its outcomes at level 5, and Scene::check() reads the reason from that
    // log.
    VVAdLogger::setLogLevel(5);
  }
  ~ViewabilityValidatorTest() override {
    // The log level and the shared application outlive the fixture, so both are set back for the
    // tests that follow.
    VVAdLogger::setLogLevel(2);
    platform::Application::sharedApplication()->setStatusBarHidden(false);
  }

  zvtest::FakeClockScope clock_;
  Scene scene_;
  // A reference to the scene's own pointer, so resetting it releases the scene's hold on the view.
  // It must be declared after scene_.
  std::shared_ptr<View>& view_ = scene_.view;
};

TEST_F(ViewabilityValidatorTest, TheTestsFailInOrderWithTheirReasons) {
  struct Case {
    const char* name;
    std::function<void(View& view, View& container)> setUp;
    std::int32_t minViewability;
    bool onScreen;
    const char* reason;
  };
  // The view is 100 points tall, so 50 % allows 50 points off screen: y -50 passes and -51 fails.
  // At the bottom, y 518 ends at 618, 50 past the screen's 568, and 519 is one too many.
  const Case cases[] = {
      {"visible", [](View&, View&) {}, 50, true, "Passed all checks."},
      {"empty frame",
       [](View& v, View&) {
         v.setFrame({0, 100, 0, 100});
       },
       50, false, "View's frame is empty or null."},
      {"alpha 0.9", [](View& v, View&) { v.setAlpha(0.9); }, 50, true, "Passed all checks."},
      {"alpha 0.89", [](View& v, View&) { v.setAlpha(0.89); }, 50, false,
       "View hidden or has alpha set below minimum."},
      {"hidden", [](View& v, View&) { v.setHidden(true); }, 50, false,
       "View hidden or has alpha set below minimum."},
      {"no window", [](View&, View& c) { c.removeFromSuperview(); }, 50, false,
       "View not in window or has no superview."},
      {"hidden grandparent", [](View&, View& c) { c.superview()->setHidden(true); }, 50, false,
       "Superview hidden or has alpha set below minimum."},
      {"faint parent", [](View&, View& c) { c.setAlpha(0.5); }, 50, false,
       "Superview hidden or has alpha set below minimum."},
      {"below the screen",
       [](View& v, View&) {
         v.setFrame({0, 600, 320, 100});
       },
       0, false, "View is not on screen."},
      {"1 point off the left",
       [](View& v, View&) {
         // At 0 % the whole height may be off screen, yet a single point off the side still fails:
         // the percentage does not loosen the horizontal rule.
         v.setFrame({-1, 100, 320, 100});
       },
       0, false, "View is not fully on screen horizontally."},
      {"1 point off the right",
       [](View& v, View&) {
         v.setFrame({1, 100, 320, 100});
       },
       0, false, "View is not fully on screen horizontally."},
      {"50 above at 50 %",
       [](View& v, View&) {
         v.setFrame({0, -50, 320, 100});
       },
       50, true, "Passed all checks."},
      {"51 above at 50 %",
       [](View& v, View&) {
         v.setFrame({0, -51, 320, 100});
       },
       50, false, "View's top is too far offscreen."},
      {"50 below at 50 %",
       [](View& v, View&) {
         v.setFrame({0, 518, 320, 100});
       },
       50, true, "Passed all checks."},
      {"51 below at 50 %",
       [](View& v, View&) {
         v.setFrame({0, 519, 320, 100});
       },
       50, false, "View's bottom is too far offscreen."},
      {"1 above at 100 %",
       [](View& v, View&) {
         // 100 % allows 0 points, so one point above the screen is enough to fail.
         v.setFrame({0, -1, 320, 100});
       },
       100, false, "View's top is too far offscreen."},
      {"99 above at 0 %",
       [](View& v, View&) {
         // One point still overlaps the screen, so the intersection test passes, and 99 is within
         // the 100 allowed.
         v.setFrame({0, -99, 320, 100});
       },
       0, true, "Passed all checks."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes its views, so each gets a fresh scene instead of the fixture's.
    Scene scene;
    c.setUp(*scene.view, *scene.container);
    auto [onScreen, reason] = scene.check(c.minViewability);
    EXPECT_EQ(onScreen, c.onScreen);
    EXPECT_EQ(reason, c.reason);
  }
}

TEST_F(ViewabilityValidatorTest, TheStatusBarIsNotScreen) {
  platform::Application::sharedApplication()->setStatusBarHidden(false);
  view_->setFrame({0, 0, 320, 100});
  // At 100 % nothing may be covered, so a view starting at the top of the screen fails under the
  // bar. At 80 % the allowance is 20 points, which the bar stays within.
  EXPECT_EQ(scene_.check(100).second, "View's top is too far offscreen.");
  EXPECT_EQ(scene_.check(80).second, "Passed all checks.");
}

TEST_F(ViewabilityValidatorTest, ANullViewMakesNoValidator) {
  EXPECT_EQ(VVAdViewabilityValidator::initWithView(nullptr, 50, false), nullptr);
}

TEST_F(ViewabilityValidatorTest, AReleasedViewStopsTheCheckingAndDropsTheDelegate) {
  auto delegate = std::make_shared<CountingDelegate>();
  auto validator = VVAdViewabilityValidator::initWithView(view_, 50, true);
  validator->setDelegate(delegate);
  // The container holds the view too, so it has to let go before the reset can release the view
  // and the validator's weak pointer expires.
  view_->removeFromSuperview();
  view_.reset();
  // The first check runs within this call on the main thread, so the effects can be tested without
  // turning the run loop.
  validator->scheduleViewabilityCheck();
  // The local pointer still keeps the delegate alive, so null here means the validator dropped it,
  // not that it expired.
  EXPECT_EQ(validator->delegate(), nullptr);
  EXPECT_FALSE(validator->isObservingNotifications());
  EXPECT_EQ(delegate->appeared, 0);
}

TEST_F(ViewabilityValidatorTest, TheDelegateHearsOnceAndAnAnswerOfNoKeepsChecking) {
  // The validator keeps its delegate weakly; this local is what keeps it alive through the test.
  auto delegate = std::make_shared<CountingDelegate>();
  delegate->answer = false;
  auto validator = VVAdViewabilityValidator::initWithView(view_, 50, false);
  validator->setDelegate(delegate);
  validator->scheduleViewabilityCheck();
  platform::RunLoop::main().runUntil([&] { return delegate->appeared == 1; }, zvtest::kHangSeconds);
  // The answer was no, so the timer must still be there for a second round.
  ASSERT_NE(validator->checkViewabilityTimer(), nullptr);
  delegate->answer = true;
  // One default interval, enough for the repeating timer to fire once more.
  clock_.advance(1.0);
  platform::RunLoop::main().runUntil([&] { return delegate->appeared == 2; }, zvtest::kHangSeconds);
  // The count rises inside the delegate call, while the flag is set after that call returns, so
  // the flag is awaited separately.
  platform::RunLoop::main().runUntil([&] { return validator->isViewOnScreenNotificationSent(); },
                                     zvtest::kHangSeconds);
  EXPECT_EQ(validator->checkViewabilityTimer(), nullptr);
  validator->checkViewability();  // ended: no further check
  // Gives a stray check time to travel through the global queue and back before the count is read.
  platform::RunLoop::main().runFor(0.05);
  EXPECT_EQ(delegate->appeared, 2);
}

TEST_F(ViewabilityValidatorTest,
       TheBackgroundPausesTheChecksAndTheForegroundResumesThemEverySecond) {
  auto delegate = std::make_shared<CountingDelegate>();
  // A yes would end the checking, and the return to the foreground would then make no timer.
  delegate->answer = false;
  auto validator = VVAdViewabilityValidator::initWithView(view_, 50, true);
  validator->setDelegate(delegate);
  // Differs from the default interval, so the 1.0 seen after the foreground shows that the earlier
  // interval is not kept.
  validator->scheduleViewabilityCheck(0.25);
  ASSERT_NE(validator->checkViewabilityTimer(), nullptr);
  EXPECT_EQ(validator->checkViewabilityTimer()->timeInterval(), 0.25);
  auto app = platform::Application::sharedApplication();
  app->enterBackground();
  platform::RunLoop::main().drain();  // the notifications come through the main queue
  EXPECT_EQ(validator->checkViewabilityTimer(), nullptr);
  app->enterForeground();
  app->becomeActive();
  platform::RunLoop::main().drain();
  ASSERT_NE(validator->checkViewabilityTimer(), nullptr);
  EXPECT_EQ(validator->checkViewabilityTimer()->timeInterval(), 1.0);
  validator->stopViewabilityCheck();
  EXPECT_EQ(validator->checkViewabilityTimer(), nullptr);
  EXPECT_FALSE(validator->isObservingNotifications());
}

}  // namespace
