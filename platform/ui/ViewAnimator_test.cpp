/*
 * Checks view animations and explicit layer animations against a fake clock, so that each reading
 * falls at an exact point of the curve. A test starts an animation, advances the clock and
 * compares the model value, which jumps at once, with the presentation value, which follows the
 * clock. Completion flags are collected in locals to show when a completion ran and whether it
 * heard true or false. The fake clock is installed before the first animation starts. Where a
 * completion waits for the next pass, the test drains the main run loop itself.
 */
#include "platform/ui/ViewAnimator.h"

#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/View.h"
#include "testing/FakeClockScope.h"

namespace platform::ui {
namespace {

TEST(ViewAnimatorTest, ModelTakesEndValuesAtOncePresentationMovesWithTheClock) {
  zvtest::FakeClockScope clock;
  auto v = std::make_shared<View>(Rect(0, 0, 100, 100));
  std::vector<bool> done;
  View::animate(
      1.0, 0, kAnimationOptionCurveLinear,
      [&] {
        v->setFrame(Rect(100, 0, 100, 100));
        v->setAlpha(0);
      },
      [&](bool finished) { done.push_back(finished); });
  EXPECT_EQ(v->frame(), Rect(100, 0, 100, 100));
  EXPECT_EQ(v->alpha(), 0);
  EXPECT_NEAR(v->presentationFrame().x(), 0, 1e-9);

  // A quarter of a linear one-second move: x is 0 + 0.25 * 100 = 25, and opacity falling from 1 to
  // 0 stands at 0.75.
  clock.advance(0.25);
  EXPECT_NEAR(v->presentationFrame().x(), 25, 1e-9);
  EXPECT_NEAR(v->layer().presentationState().opacity, 0.75, 1e-9);
  EXPECT_TRUE(done.empty());

  clock.advance(0.75);
  // Advancing to the full second is enough to deliver this completion; no separate drain is
  // needed.
  EXPECT_EQ(done, std::vector<bool>{true});
  EXPECT_EQ(v->presentationFrame(), Rect(100, 0, 100, 100));
  EXPECT_FALSE(v->layer().hasViewAnimations());
}

TEST(ViewAnimatorTest, ZeroDurationAppliesAtOnceAndCompletesOnTheNextPass) {
  zvtest::FakeClockScope clock;
  auto v = std::make_shared<View>(Rect(0, 0, 10, 10));
  int completions = 0;
  View::animate(
      0,
      [&] {
        v->setCenter({50, 50});
      },
      [&](bool finished) {
        EXPECT_TRUE(finished);
        ++completions;
      });
  // Moving the center to 50 puts the origin of a view 10 wide at 50 - 10 / 2 = 45, with no clock
  // advance in between.
  EXPECT_EQ(v->presentationFrame(), Rect(45, 45, 10, 10));
  // Still zero, because the completion is queued and not called from inside animate.
  EXPECT_EQ(completions, 0);
  RunLoop::main().drain();
  EXPECT_EQ(completions, 1);
}

TEST(ViewAnimatorTest, DelayHoldsTheStartAndRemovalReportsUnfinished) {
  zvtest::FakeClockScope clock;
  auto v = std::make_shared<View>(Rect(0, 0, 10, 10));
  View::animate(
      1.0, 0.5, kAnimationOptionCurveLinear, [&] { v->setAlpha(0.5); }, nullptr);
  clock.advance(0.5);
  EXPECT_NEAR(v->layer().presentationState().opacity, 1, 1e-9);
  // The first half second only used up the delay. This one covers half of the way from 1 to 0.5,
  // which gives 0.75.
  clock.advance(0.5);
  EXPECT_NEAR(v->layer().presentationState().opacity, 0.75, 1e-9);

  std::vector<bool> done;
  View::animate(
      2.0, [&] { v->setAlpha(1); }, [&](bool f) { done.push_back(f); });
  // Removal tells the completion before it returns, so the false is there without a drain or a
  // clock advance.
  v->layer().removeAllAnimations();
  EXPECT_EQ(done, std::vector<bool>{false});
  clock.advance(3);
  EXPECT_EQ(done, std::vector<bool>{false});  // told once only
  EXPECT_EQ(v->alpha(), 1);
}

TEST(ViewAnimatorTest, RepeatingBlocksCycleUntilRemoved) {
  zvtest::FakeClockScope clock;
  auto v = std::make_shared<View>(Rect(0, 0, 10, 10));
  std::vector<bool> done;
  View::animate(
      1.0, 0, kAnimationOptionRepeat | kAnimationOptionAutoreverse | kAnimationOptionCurveLinear,
      [&] { v->setAlpha(0); }, [&](bool f) { done.push_back(f); });
  clock.advance(0.25);
  EXPECT_NEAR(v->layer().presentationState().opacity, 0.75, 1e-9);
  // At 1.25 s the first leg has reached 0 and the return leg is a quarter done, so opacity is back
  // up at 0.25.
  clock.advance(1.0);  // on the way back
  EXPECT_NEAR(v->layer().presentationState().opacity, 0.25, 1e-9);
  clock.advance(10);
  EXPECT_TRUE(done.empty());
  v->layer().removeAllAnimations();
  EXPECT_EQ(done, std::vector<bool>{false});
  // With the cycle gone the presentation falls back to the model, which has held 0 since the block
  // ran.
  EXPECT_EQ(v->layer().presentationState().opacity, 0);
}

TEST(ViewAnimatorTest, ExplicitLayerAnimationsRunOnTheClock) {
  zvtest::FakeClockScope clock;
  auto layer = std::make_shared<Layer>();
  auto spin = std::make_shared<BasicAnimation>();
  spin->keyPath = "transform.rotation.z";
  spin->toValue = 6.0;
  spin->duration = 1.0;
  // Cumulative repeats build on the previous cycle's end: after 2.5 cycles the angle is 2 * 6 +
  // 0.5 * 6 = 15, where a plain repeat would be back at 3.
  spin->cumulative = true;
  spin->repeatCount = std::numeric_limits<double>::infinity();
  layer->addAnimation(spin, "rotationAnimation");
  clock.advance(2.5);
  EXPECT_NEAR(*layer->animatedValue("transform.rotation.z"), 15, 1e-9);

  auto fade = std::make_shared<BasicAnimation>();
  fade->keyPath = "opacity";
  fade->fromValue = 0;
  fade->toValue = 1;
  fade->duration = 2;
  bool finished = false;
  fade->completion = [&](bool f) { finished = f; };
  layer->addAnimation(fade, "fade");
  clock.advance(1);
  EXPECT_NEAR(*layer->animatedValue("opacity"), 0.5, 1e-9);
  clock.advance(1);
  EXPECT_TRUE(finished);
  // An animation that reaches its end leaves the layer by itself, while the endless one keeps its
  // key until it is removed.
  EXPECT_EQ(layer->animationForKey("fade"), nullptr);
  EXPECT_EQ(layer->animationKeys(), std::vector<std::string>{"rotationAnimation"});
  layer->removeAllAnimations();
  EXPECT_FALSE(layer->animatedValue("transform.rotation.z"));
}

// Animations that end are brought to their end at once, as if their time were up; endless ones
// run on.
TEST(ViewAnimatorTest, FinishingEndsWhatEndsAndCompletesOnTheNextPass) {
  zvtest::FakeClockScope clock;
  auto v = std::make_shared<View>(Rect(0, 0, 10, 10));
  std::vector<std::string> done;
  // Ends at 1.5 s because of the delay. At the 0.25 s where the test finishes it, the fade has not
  // started moving yet, and it must still jump to its end.
  View::animate(
      1.0, 0.5, kAnimationOptionCurveLinear, [&] { v->setAlpha(0); },
      [&](bool f) { done.push_back(f ? "fade" : "fade cut"); });
  auto cycling = std::make_shared<View>(Rect(0, 0, 10, 10));
  View::animate(
      1.0, 0, kAnimationOptionRepeat | kAnimationOptionCurveLinear,
      [&] { cycling->setCenter({50, 50}); },
      [&](bool f) { done.push_back(f ? "cycle" : "cycle cut"); });
  auto grow = std::make_shared<BasicAnimation>();
  grow->keyPath = "strokeEnd";
  grow->toValue = 1;
  grow->duration = 3;
  grow->completion = [&](bool f) { done.push_back(f ? "grow" : "grow cut"); };
  v->layer().addAnimation(grow, "grow");
  auto spin = std::make_shared<BasicAnimation>();
  spin->keyPath = "transform.rotation.z";
  spin->toValue = 6.0;
  spin->repeatCount = std::numeric_limits<double>::infinity();
  v->layer().addAnimation(spin, "spin");
  clock.advance(0.25);

  EXPECT_TRUE(v->layer().finishAnimations());
  EXPECT_EQ(v->layer().presentationState().opacity, 0);
  EXPECT_FALSE(v->layer().animatedValue("strokeEnd"));
  EXPECT_EQ(v->layer().animationKeys(), std::vector<std::string>{"spin"});
  EXPECT_FALSE(v->layer().hasViewAnimations());
  EXPECT_FALSE(cycling->layer().finishAnimations());  // the repeating block runs on
  EXPECT_TRUE(cycling->layer().hasViewAnimations());
  EXPECT_TRUE(done.empty());
  RunLoop::main().drain();
  // Both hear true, as if their time had run out. The explicit animation reports before the view
  // block, although the block was started first.
  EXPECT_EQ(done, (std::vector<std::string>{"grow", "fade"}));
  EXPECT_FALSE(v->layer().finishAnimations());
  // Passes the 1.5 s and 3 s at which the fade and the growth would have ended on their own.
  clock.advance(5);  // the timers of what was finished tell nobody again
  EXPECT_EQ(done, (std::vector<std::string>{"grow", "fade"}));
}

}  // namespace
}  // namespace platform::ui
