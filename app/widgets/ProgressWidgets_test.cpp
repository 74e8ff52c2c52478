/*
 * Checks the progress ring, the sine wave preloader, the spinner and the translucent view through
 * their state, their layers and, for the ring, drawn pixels. Timed behaviour runs on a
 * FakeClockScope that the tests advance one tick or fade at a time, which makes positions and
 * angles exact sums of steps. Where a count of steps matters more than time, the tick method is
 * called directly. Several tests build on the state left by their earlier steps, so the order of
 * the statements matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "app/widgets/AnimagedSin.h"
#include "app/widgets/ZVActivityIndicator.h"
#include "app/widgets/ZVCircularProgressView.h"
#include "app/widgets/ZVSinusoidPreloader.h"
#include "app/widgets/ZVTranslucentView.h"
#include "platform/app/Bundle.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"

using platform::ui::Color;
using platform::ui::Rect;
using platform::ui::View;

namespace {

TEST(ZVCircularProgressViewTest, LineWidthFollowsTheWidthAndNeverDropsBelowOne) {
  EXPECT_FLOAT_EQ(std::make_shared<ZVCircularProgressView>(Rect(0, 0, 40, 40))->lineWidth(), 1);
  auto ring = std::make_shared<ZVCircularProgressView>(Rect(0, 0, 100, 100));
  // The progress arc is drawn at twice the line width, 2 * 2.5 = 5, while the background circle
  // and the icon use it as it is.
  EXPECT_FLOAT_EQ(ring->lineWidth(), 2.5);
  EXPECT_DOUBLE_EQ(ring->progressLayer()->lineWidth(), 5);
  // 0.5 is raised to 1, and the layers follow the raised value: 1, 1 and 2.
  ring->setLineWidth(0.5);
  EXPECT_FLOAT_EQ(ring->lineWidth(), 1);
  EXPECT_DOUBLE_EQ(ring->progressBackgroundLayer()->lineWidth(), 1);
  EXPECT_DOUBLE_EQ(ring->iconLayer()->lineWidth(), 1);
  EXPECT_DOUBLE_EQ(ring->progressLayer()->lineWidth(), 2);
  // The layers in drawing order, the icon on top; the tint strokes all three.
  ASSERT_EQ(ring->layer().sublayers().size(), 3u);
  EXPECT_EQ(ring->layer().sublayers()[2], ring->iconLayer());
  EXPECT_EQ(ring->progressLayer()->strokeColor(), ZVCircularProgressView::ios7Gray());
  ring->setTintColor(Color::redColor());
  EXPECT_EQ(ring->iconLayer()->strokeColor(), Color::redColor());
}

TEST(ZVCircularProgressViewTest, ProgressIsCappedAndAnUnchangedValueRedrawsNothing) {
  auto ring = std::make_shared<ZVCircularProgressView>(Rect(0, 0, 40, 40));
  // Drawing clears the pending redraw, so needsDisplay() below reports only what setProgress()
  // asked for.
  platform::ui::renderView(*ring);
  ring->setProgress(1.5);
  EXPECT_FLOAT_EQ(ring->progress(), 1);
  EXPECT_TRUE(ring->needsDisplay());
  platform::ui::renderView(*ring);
  // The 1.5 above was stored as 1, so this is the same value again and no redraw is due.
  ring->setProgress(1);
  EXPECT_FALSE(ring->needsDisplay());

  // Back at 0 the background circle is filled with the view's background colour again.
  ring->setBackgroundColor(Color::whiteColor());
  ring->setProgress(0);
  EXPECT_EQ(ring->progressBackgroundLayer()->fillColor(), Color::whiteColor());
}

TEST(ZVCircularProgressViewTest, SpinningGivesTheCircleAGapAndTurnsItUntilStopped) {
  auto ring = std::make_shared<ZVCircularProgressView>(Rect(0, 0, 40, 40));
  // Gives the length of the closed circle, against which the gap is measured: spinning leaves
  // about nine tenths of it, and stopping brings the full length back.
  ring->drawBackgroundCircle(false);
  double whole = ring->progressBackgroundLayer()->path()->length();
  ring->startSpinProgressBackgroundLayer();
  EXPECT_TRUE(ring->isSpinning());
  auto spin = ring->progressBackgroundLayer()->animationForKey("rotationAnimation");
  ASSERT_TRUE(spin);
  EXPECT_EQ(spin->keyPath, "transform.rotation.z");
  EXPECT_DOUBLE_EQ(*spin->toValue, 2 * std::numbers::pi);
  EXPECT_TRUE(std::isinf(spin->repeatCount));
  EXPECT_NEAR(ring->progressBackgroundLayer()->path()->length() / whole, 0.9, 0.01);

  ring->stopSpinProgressBackgroundLayer();
  EXPECT_FALSE(ring->isSpinning());
  EXPECT_TRUE(ring->progressBackgroundLayer()->animationKeys().empty());
  EXPECT_NEAR(ring->progressBackgroundLayer()->path()->length(), whole, 0.01);
}

TEST(ZVCircularProgressViewTest, DrawsTheArcClockwiseFromTheTopAndThePauseIcon) {
  auto ring = std::make_shared<ZVCircularProgressView>(Rect(0, 0, 100, 100));
  ring->setBackgroundColor(Color::whiteColor());
  ring->setTintColor(Color::blueColor());
  ring->setPauseColor(Color::redColor());
  ring->setShouldDrawPause(true);
  ring->setProgress(0.25);
  // At scale 1 a pixel coordinate equals a point, so the positions below can be worked out from
  // the view's 100 by 100 frame.
  auto picture = platform::ui::renderView(*ring, 1);
  // The quarter arc (radius 46.25) runs from the top to the right; the thin background circle
  // (radius 48.75) goes all round.
  auto arc = picture.pixel(82, 17);
  EXPECT_GT(arc.b, 200);
  EXPECT_LT(arc.r, 80);
  // This mirrors the first point on the left side. Both lie about 46 points from the centre (50,
  // 50), within the 5 point wide arc's track, but a quarter turn covers only the right one.
  auto noArc = picture.pixel(17, 17);
  EXPECT_GT(noArc.r, 200);
  auto circle = picture.pixel(1, 50);
  EXPECT_GT(circle.b, 150);
  EXPECT_LT(circle.r, 150);
  // The pause bars: filled red at (0.35 + 0.3 * 0.15) of the width, clear between them.
  auto bar = picture.pixel(40, 50);
  EXPECT_GT(bar.r, 200);
  EXPECT_LT(bar.b, 80);
  // Green tells the two apart: the white background is high in it and the red bars are not, while
  // both are high in red.
  auto gap = picture.pixel(50, 50);
  EXPECT_GT(gap.g, 200);
}

TEST(ZVSinusoidPreloaderTest, CoversTheViewHiddenAndShowsPercentThenAlmostDone) {
  auto host = std::make_shared<View>(Rect(0, 0, 320, 480));
  auto preloader = ZVSinusoidPreloader::initWithView(host);
  EXPECT_EQ(preloader->superview(), host);
  EXPECT_EQ(preloader->frame(), host->frame());
  EXPECT_TRUE(preloader->isHidden());
  EXPECT_EQ(preloader->arrayWithSins().size(), 9u);
  // The label is not made until the first setProgress().
  EXPECT_EQ(preloader->processlabel(), nullptr);
  // A null host is accepted and gives a preloader with an empty frame.
  EXPECT_EQ(ZVSinusoidPreloader::initWithView(nullptr)->frame(), Rect());

  preloader->setProgress(99);
  ASSERT_TRUE(preloader->processlabel());
  EXPECT_EQ(preloader->processlabel()->text(), "99%");
  EXPECT_EQ(preloader->processlabel()->frame(), Rect(0, 96, 320, 30));
  preloader->setProgress(100);
  std::string almostDone = platform::Bundle::mainBundle()->localizedString("AlmostDone");
  EXPECT_NE(almostDone, "AlmostDone");  // the bundle has the text
  EXPECT_EQ(preloader->processlabel()->text(), almostDone);
}

TEST(ZVSinusoidPreloaderTest, StripsMoveOnlyWhileShown) {
  zvtest::FakeClockScope clock;
  auto preloader = std::make_shared<ZVSinusoidPreloader>(Rect(0, 0, 320, 480));
  auto first = preloader->arrayWithSins()[0];
  double start = first->frame().x();
  EXPECT_DOUBLE_EQ(start, -320);  // strip 0 of a group starts one width to the left
  // Time passes before show() without moving anything, since no timer runs yet.
  clock.advance(0.01);
  EXPECT_DOUBLE_EQ(first->frame().x(), start);

  preloader->show();
  EXPECT_TRUE(preloader->isTimerRunning());
  // One interval per step gives one tick each, so the strip has moved 4 * 0.5 = 2 points, the
  // offset that must still stand after hide().
  for (int i = 0; i < 4; ++i) clock.advance(ZVSinusoidPreloader::kTickInterval);
  EXPECT_DOUBLE_EQ(first->frame().x(), start + 4 * 0.5);  // group 1 moves 0.5 a tick
  preloader->hide();
  EXPECT_FALSE(preloader->isTimerRunning());
  EXPECT_TRUE(preloader->isHidden());
  clock.advance(0.1);
  EXPECT_DOUBLE_EQ(first->frame().x(), start + 2);

  preloader->showAnimatedWithTimeInterval(0.3);
  EXPECT_TRUE(preloader->isTimerRunning());
  // hide() stops the timer at once, but the animated form keeps it going so that the strips still
  // move while they fade. Moving the clock 0.31 seconds takes it just past the end of the 0.3
  // second fade.
  preloader->hideAnimatedWithTimeInterval(0.3);
  EXPECT_TRUE(preloader->isTimerRunning());  // until the fade ends
  clock.advance(0.31);
  EXPECT_FALSE(preloader->isTimerRunning());
  EXPECT_TRUE(preloader->isHidden());
}

TEST(AnimagedSinTest, WrapsToTheLeftOncePastTheScreen) {
  auto sin = std::make_shared<AnimagedSin>(nullptr);
  EXPECT_FLOAT_EQ(sin->velocity(), 1);
  sin->setVelocity(2);
  // The tick moves first and compares afterwards: 637 + 2 = 639 is beyond the limit of 638, so the
  // strip jumps to -320, just left of the screen. Starting from 636 it lands on 638 exactly, and
  // the limit itself does not wrap.
  sin->setFrame(Rect(637, 0, 320, 10));
  sin->animationTick();  // 639 is not beyond 320 + 320 - 2 = 638? it is
  EXPECT_DOUBLE_EQ(sin->frame().x(), -320);
  sin->setFrame(Rect(636, 0, 320, 10));
  sin->animationTick();  // 638 stays
  EXPECT_DOUBLE_EQ(sin->frame().x(), 638);
}

TEST(ZVActivityIndicatorTest, IsAlways21PointsAndTurnsWhileAnimatingInAWindow) {
  zvtest::FakeClockScope clock;
  // The origin is kept, but the requested size of 20 by 20 is replaced.
  auto spinner = std::make_shared<ZVActivityIndicator>(Rect(5, 7, 20, 20));
  EXPECT_EQ(spinner->frame(), Rect(5, 7, 21, 21));
  EXPECT_FALSE(spinner->hasTimer());
  auto window = std::make_shared<platform::ui::Window>();
  // The timer depends on being in a window: it appears when the spinner is added and goes when it
  // is removed, without any call to startAnimating().
  window->addSubview(spinner);
  EXPECT_TRUE(spinner->hasTimer());
  EXPECT_TRUE(spinner->isAnimating());
  EXPECT_TRUE(spinner->hidesWhenStopped());
  EXPECT_EQ(spinner->nativeIndicatorStyle(), ZVActivityIndicator::kNativeGray);
  // Three ticks add up to 0.39, which is 0.13 radians a tick.
  for (int i = 0; i < 3; ++i) clock.advance(ZVActivityIndicator::kTickInterval);
  EXPECT_NEAR(spinner->angle(), 0.39, 1e-5);

  spinner->stopAnimating();
  EXPECT_TRUE(spinner->isHidden());
  EXPECT_FLOAT_EQ(spinner->angle(), 0);
  EXPECT_EQ(spinner->activityImageView()->transform(), platform::ui::AffineTransform::rotation(0));
  // A tick's worth of time after stopping must leave the angle at 0.
  clock.advance(ZVActivityIndicator::kTickInterval);
  EXPECT_FLOAT_EQ(spinner->angle(), 0);
  spinner->startAnimating();
  EXPECT_FALSE(spinner->isHidden());

  // The angle starts over after a whole turn (49 steps pass 6.283).
  for (int i = 0; i < 49; ++i) spinner->handleTimer();
  EXPECT_FLOAT_EQ(spinner->angle(), 0);

  spinner->removeFromSuperview();
  EXPECT_FALSE(spinner->hasTimer());
  clock.advance(ZVActivityIndicator::kTickInterval);
  EXPECT_FLOAT_EQ(spinner->angle(), 0);
}

TEST(ZVActivityIndicatorTest, StylesChooseTheImage) {
  // The name joins a style part and a colour part. Style 0 is the gradient, 1 the segment and 2
  // the full segment; colours 0 and 1 give white and 2 gives gray. An unknown number drops only
  // its own part: style 7 leaves "_gray", and colour 9 leaves the gradient without a suffix.
  struct Case {
    int style, native;
    const char* name;
  } cases[] = {
      {0, 2, "ZVActivityIndicator.bundle/activity_gradient_gray"},
      {1, 2, "ZVActivityIndicator.bundle/activity_segment_gray"},
      {2, 0, "ZVActivityIndicator.bundle/activity_segment_full_white"},
      {1, 1, "ZVActivityIndicator.bundle/activity_segment_white"},
      {7, 2, "ZVActivityIndicator.bundle/_gray"},
      {0, 9, "ZVActivityIndicator.bundle/activity_gradient"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZVActivityIndicator::imageNameForStyle(c.style, c.native), c.name);

  auto spinner = std::make_shared<ZVActivityIndicator>();
  // Kept so that the change of style can be shown to load a different picture.
  auto gradient = spinner->activityImageView()->image();
  ASSERT_TRUE(gradient);
  spinner->setIndicatorStyle(ZVActivityIndicator::kStyleSegment);
  EXPECT_NE(spinner->activityImageView()->image(), gradient);
  ASSERT_TRUE(spinner->activityImageView()->image());
}

TEST(ZVTranslucentViewTest, KeepsItsBarOutOfSightOfCallers) {
  auto view = std::make_shared<ZVTranslucentView>(Rect(0, 0, 100, 50));
  ASSERT_TRUE(view->initComplete());
  // subviews() leaves out the view that holds the bar, and allSubviews() includes it.
  EXPECT_TRUE(view->subviews().empty());
  ASSERT_EQ(view->allSubviews().size(), 1u);
  auto bottom = view->allSubviews()[0];

  auto a = std::make_shared<View>(), b = std::make_shared<View>();
  view->addSubview(a);
  // Index 0 counts only the caller's views, so b goes below a but stays above the bar's view.
  view->insertSubview(b, 0);
  EXPECT_EQ(view->subviews(), (std::vector<platform::ui::ViewPtr>{b, a}));
  EXPECT_EQ(view->allSubviews()[0], bottom);
  view->exchangeSubviews(0, 1);
  EXPECT_EQ(view->subviews(), (std::vector<platform::ui::ViewPtr>{a, b}));
  // The back, for a caller's view, is the place just above the bar's view, which remains first.
  view->sendSubviewToBack(b);
  EXPECT_EQ(view->allSubviews(), (std::vector<platform::ui::ViewPtr>{bottom, b, a}));

  // The frame grows the bar's container but never shrinks it.
  view->setFrame(Rect(0, 0, 200, 40));
  EXPECT_EQ(bottom->frame(), Rect(0, 0, 200, 40));
  // The width grows from 100 to 200, but the height stays at 50 although the view is now only 40
  // high.
  EXPECT_EQ(view->toolBarBG()->superview()->frame().size, (platform::ui::Size{200, 50}));
}

TEST(ZVTranslucentViewTest, AlphaTintAndBackgroundColour) {
  auto view = std::make_shared<ZVTranslucentView>(Rect(0, 0, 100, 50));
  // Values outside 0 to 1 are clamped to the nearer end.
  view->setTranslucentAlpha(2);
  EXPECT_FLOAT_EQ(view->translucentAlpha(), 1);
  view->setTranslucentAlpha(-1);
  EXPECT_FLOAT_EQ(view->translucentAlpha(), 0);
  EXPECT_DOUBLE_EQ(view->toolBarBG()->alpha(), 0);

  auto defaultTint = view->toolBarBG()->barTintColor();
  view->setTranslucentTintColor(Color::redColor());
  EXPECT_EQ(view->toolBarBG()->barTintColor(), Color::redColor());
  // The clear colour stands for no tint and brings back the bar's own, which was saved above for
  // the comparison.
  view->setTranslucentTintColor(Color::clearColor());
  EXPECT_EQ(view->toolBarBG()->barTintColor(), defaultTint);

  // While the view is translucent, its colour goes to the overlay and the view itself stays clear,
  // so that the bar is not covered. Switching translucency off hides the bar and gives the colour
  // back to the view.
  view->setBackgroundColor(Color::greenColor());
  EXPECT_EQ(view->overlayBackgroundView()->backgroundColor(), Color::greenColor());
  EXPECT_EQ(view->backgroundColor(), Color::clearColor());
  view->setTranslucent(false);
  EXPECT_TRUE(view->toolBarBG()->isHidden());
  EXPECT_EQ(view->backgroundColor(), Color::greenColor());
}

}  // namespace
