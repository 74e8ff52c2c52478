/*
 * Checks the notices that cover part of a screen: the offline strip, the empty ringtone list, the
 * blurred splash and the mute notice. The timed tests hold a FakeClockScope and advance it by
 * hand, so slides, fades and delays end at exact moments without real waiting. Small delegate
 * structs record the calls that the views make, and a host view shows whether a notice has removed
 * itself.
 */
#include <gtest/gtest.h>

#include "app/widgets/NoInternetView.h"
#include "app/widgets/ZVBluredSplashView.h"
#include "app/widgets/ZVMuteModeView.h"
#include "app/widgets/ZVNoRingtonesView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Screen.h"
#include "testing/FakeClockScope.h"

using platform::ui::Rect;
using platform::ui::Size;
using platform::ui::View;

namespace {

// Keeps the calls in order, so that a test can check their sequence as well as their number.
struct StripDelegate : NoInternetViewDelegate {
  std::vector<std::string> calls;
  void noInternetViewOpened() override { calls.push_back("opened"); }
  void noInternetViewClosed() override { calls.push_back("closed"); }
};

TEST(NoInternetViewTest, SlidesBetweenItsShowAndHideFrames) {
  zvtest::FakeClockScope clock;
  auto strip = std::make_shared<NoInternetView>(Rect(0, 64, 320, 20));
  auto delegate = std::make_shared<StripDelegate>();
  strip->setDelegate(delegate);
  EXPECT_EQ(strip->frameForShow(), Rect(0, 64, 320, 20));
  // The hidden frame is derived from the shown one: same x, width and height, with y set to 0.
  EXPECT_EQ(strip->frameForHide(), Rect(0, 0, 320, 20));
  EXPECT_DOUBLE_EQ(strip->appearanceDuration(), 0.5);
  EXPECT_TRUE(strip->isUserInteractionEnabled());

  strip->hide();
  EXPECT_FALSE(strip->isActive());
  // The frame holds its final value as soon as the slide begins; only the hiding waits for the
  // clock.
  EXPECT_EQ(strip->frame(), strip->frameForHide());
  EXPECT_FALSE(strip->isHidden());  // until the slide ends
  clock.advance(0.5);
  EXPECT_TRUE(strip->isHidden());

  strip->show();
  EXPECT_TRUE(strip->isActive());
  EXPECT_FALSE(strip->isHidden());
  EXPECT_EQ(strip->frame(), strip->frameForShow());
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"closed", "opened"}));

  // Shown again while it slides away: it stays visible.
  strip->hide();
  strip->show();
  // 0.6 seconds is past the 0.5 second slide, so the completion of the interrupted hide() has had
  // its chance to hide the strip.
  clock.advance(0.6);
  EXPECT_FALSE(strip->isHidden());
  EXPECT_TRUE(strip->isActive());
}

TEST(NoInternetViewTest, ATapHidesItOnlyWhenAsked) {
  // A new strip for each pass, so the second starts from the same state as the first. isActive()
  // changes at once inside hide(), so no fake clock is needed.
  for (bool hideOnTouch : {false, true}) {
    auto strip = std::make_shared<NoInternetView>(Rect(0, 64, 320, 20));
    strip->setHideOnTouch(hideOnTouch);
    strip->show();
    strip->touchesBegan({platform::ui::Touch{}});
    EXPECT_EQ(strip->isActive(), !hideOnTouch) << hideOnTouch;
  }
}

struct PickerOpener : ZVNoRingtonesViewDelegate {
  int pressed = 0;
  void buttonPressed() override { ++pressed; }
};

TEST(ZVNoRingtonesViewTest, BackgroundFollowsTheScreenHeight) {
  auto& screen = platform::ui::Screen::main();
  // The main screen is shared by the whole process, so its size is put back for the tests that
  // follow.
  Size saved = screen.size();
  screen.setSize({320, 480});
  EXPECT_EQ(ZVNoRingtonesView::backgroundImageName(), "960_app_zorvik@2x");
  screen.setSize({320, 568});
  EXPECT_EQ(ZVNoRingtonesView::backgroundImageName(), "1136_app_zorvik@2x");
  screen.setSize(saved);
}

TEST(ZVNoRingtonesViewTest, ButtonAsksTheDelegateAndTheNotificationRemovesTheNotice) {
  auto host = std::make_shared<View>(Rect(0, 0, 320, 568));
  bool handlerCalled = false;
  auto notice =
      std::make_shared<ZVNoRingtonesView>(Rect(0, 64, 320, 455), [&] { handlerCalled = true; });
  host->addSubview(notice);
  auto delegate = std::make_shared<PickerOpener>();
  notice->setDelegate(delegate);
  // The button sits 115 points above the bottom edge, at y 340, and leaves 16 points on each side:
  // 320 - 2 * 16 = 288.
  EXPECT_EQ(notice->button()->frame(), Rect(16, 455 - 115, 288, 45));
  EXPECT_EQ(notice->button()->currentTitle(), "Create Ringtone");
  EXPECT_EQ(notice->backgroundView()->frame(), Rect(0, 0, 320, 455));
  EXPECT_TRUE(notice->buttonPressedHandler());

  // The button reacts to the finger going down, not to its release.
  notice->button()->sendActionsForControlEvents(platform::ui::kControlEventTouchDown);
  EXPECT_EQ(delegate->pressed, 1);
  EXPECT_FALSE(handlerCalled);  // kept for the caller, never called by the notice

  std::weak_ptr<ZVNoRingtonesView> weak = notice;
  // From here on the host holds the notice. An expired weak pointer after the post therefore shows
  // that removal also freed it, and that nothing else keeps it alive.
  notice.reset();
  platform::NotificationCenter::defaultCenter().post(
      ZVNoRingtonesView::kRemoveNoRingtonesViewNotification);
  EXPECT_TRUE(host->subviews().empty());
  EXPECT_TRUE(weak.expired());
}

TEST(ZVBluredSplashViewTest, FadesInStartsTheSpinnerThenFadesOutAndLeaves) {
  zvtest::FakeClockScope clock;
  auto host = std::make_shared<View>(Rect(0, 0, 320, 568));
  auto splash = std::make_shared<ZVBluredSplashView>(host->bounds());
  host->addSubview(splash);
  EXPECT_DOUBLE_EQ(splash->layer().opacity(), 0);
  EXPECT_EQ(splash->splashTitle()->text(), "Creating video tone…");
  EXPECT_EQ(splash->splashTitle()->frame(), Rect(0, 309, 320, 50));
  EXPECT_EQ(splash->indicator()->frame(), Rect(150, 274, 21, 21));
  EXPECT_DOUBLE_EQ(splash->blurView()->blurRadius(), 20);

  // Stopped by hand first, so that the spinner running after 0.2 seconds can only come from the
  // end of the fade-in.
  splash->indicator()->stopAnimating();
  splash->startAnimation();
  EXPECT_DOUBLE_EQ(splash->layer().opacity(), 1);
  EXPECT_FALSE(splash->indicator()->isAnimating());
  clock.advance(0.2);
  EXPECT_TRUE(splash->indicator()->isAnimating());

  splash->stopAnimation();
  clock.advance(0.2);
  EXPECT_TRUE(host->subviews().empty());
}

TEST(ZVMuteModeViewTest, FadesTwoSecondsAfterTheFirstShow) {
  zvtest::FakeClockScope clock;
  auto notice = std::make_shared<ZVMuteModeView>(Rect(0, 0, 200, 120));
  EXPECT_DOUBLE_EQ(notice->layer().opacity(), 0);
  EXPECT_FALSE(notice->isUserInteractionEnabled());
  // The 40-point icon centred, at a third of the free height; the text right below it.
  Rect icon = notice->iconView()->frame(), text = notice->textLabel()->frame();
  // Centred across: (200 - 40) / 2 = 80. Down, a third of the free height: (120 - 40) / 3, about
  // 26.7.
  EXPECT_EQ(icon.origin.x, 80);
  EXPECT_NEAR(icon.origin.y, 80.0 / 3, 1e-9);
  EXPECT_EQ(icon.size, (Size{40, 40}));
  EXPECT_NEAR(text.origin.y, 80.0 / 3 + 40, 1e-9);
  EXPECT_EQ(text.size, (Size{200, 34}));

  notice->setText("Silent mode is on");
  notice->show();
  EXPECT_DOUBLE_EQ(notice->layer().opacity(), ZVMuteModeView::kShownOpacity);
  clock.advance(1.5);
  // This second show(), 1.5 seconds in, must not restart the wait; if it did, the fade would begin
  // only at 3.5 seconds and the next check would still find the shown opacity.
  notice->show();
  clock.advance(0.6);  // 2.1 s after the first show: fading
  EXPECT_DOUBLE_EQ(notice->layer().opacity(), 0);
  clock.advance(0.7);
  // opacity() gives the target value as soon as the fade starts, while the presentation state
  // gives what is on screen. That has come down by 2.8 seconds.
  EXPECT_LT(notice->layer().presentationState().opacity, 0.01);
}

}  // namespace
