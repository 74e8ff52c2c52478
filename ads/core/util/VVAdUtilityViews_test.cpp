/*
 * Checks the view helpers on small hand-built trees: controller lookup, traversal, touchable
 * targets, snapshots, text formatting, flexible sizes and fade animations. The main screen's key
 * window and scale are shared state that tests set for themselves. The animation tests hold a fake
 * clock, so time moves when they advance it and they can look at the moments in between.
 */
#include <gtest/gtest.h>

#include <limits>
#include <typeindex>

#include "ads/core/util/VVAdUtility.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"

using platform::ui::Color;
using platform::ui::Rect;
using platform::ui::View;
using platform::ui::ViewController;
using platform::ui::ViewPtr;

namespace {

// Stand-ins for the ad views' player and play button: only their exact types are left out.
class VideoViewLike : public View {};
// Derives from a type that gets registered as untouchable, to show that the registration does not
// carry over to subclasses.
class VideoViewSubclass : public VideoViewLike {};
class PlayButtonLike : public View {};

// Makes the window key, because the search for the top controller starts at the key window. The
// test holds on to the returned window while it runs.
std::shared_ptr<platform::ui::Window> keyWindowWith(const std::shared_ptr<ViewController>& root) {
  auto window = std::make_shared<platform::ui::Window>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  return window;
}

TEST(VVAdUtilityViewsTest, ControllerComesFromTheResponderChainElseTheTopPresented) {
  auto root = std::make_shared<ViewController>();
  auto window = keyWindowWith(root);
  auto a = std::make_shared<ViewController>();
  auto b = std::make_shared<ViewController>();
  // Builds the chain root, a, b, which makes b the top controller.
  root->presentViewController(a, false);
  a->presentViewController(b, false);

  auto inRoot = std::make_shared<View>();
  auto deeper = std::make_shared<View>();
  root->view()->addSubview(inRoot);
  inRoot->addSubview(deeper);
  // The responder chain wins over presentation: a view two levels down in root finds root,
  // although b is on top.
  EXPECT_EQ(VVAdUtility::viewControllerFromView(deeper.get()), root);
  EXPECT_EQ(VVAdUtility::viewControllerFromView(root->view().get()), root);

  auto detached = std::make_shared<View>();
  // A view outside any tree meets no controller on its way up, so the top presented one is used
  // instead.
  EXPECT_EQ(VVAdUtility::viewControllerFromView(detached.get()), b);
  EXPECT_EQ(VVAdUtility::topViewController(), b);
  EXPECT_EQ(VVAdUtility::traverseResponderChainForViewController({}), nullptr);
  EXPECT_EQ(VVAdUtility::traverseResponderChainForViewController({detached.get(), nullptr}),
            nullptr);

  // Without a key window there is nowhere to start, and the result is null.
  platform::ui::Screen::main().setKeyWindow(nullptr);
  EXPECT_EQ(VVAdUtility::topViewController(), nullptr);
}

TEST(VVAdUtilityViewsTest, TraverseVisitsTheViewAndItsChildrenOnly) {
  auto top = std::make_shared<View>();
  auto first = std::make_shared<View>();
  auto second = std::make_shared<View>();
  auto grandchild = std::make_shared<View>();
  top->addSubview(first);
  top->addSubview(second);
  first->addSubview(grandchild);
  std::vector<View*> seen;
  VVAdUtility::traverseView(top, [&](const ViewPtr& v) { seen.push_back(v.get()); });
  // The view comes first and its children follow in order; the grandchild is missing.
  EXPECT_EQ(seen, (std::vector<View*>{top.get(), first.get(), second.get()}));
  VVAdUtility::traverseView(top, nullptr);  // nothing to call
}

TEST(VVAdUtilityViewsTest, TouchableTargetsSkipExactVideoTypesAndExcludeDirectSubviewsOnly) {
  // These registrations go into the process-wide set and outlast the test, but they name types
  // local to this file, so plain views are unaffected.
  VVAdUtility::addUntouchableViewType(typeid(VideoViewLike));
  VVAdUtility::addUntouchableViewType(typeid(PlayButtonLike));
  auto root = std::make_shared<View>();
  auto video = std::make_shared<VideoViewLike>();
  auto insideVideo = std::make_shared<View>();
  video->addSubview(insideVideo);
  auto button = std::make_shared<PlayButtonLike>();
  auto subclass = std::make_shared<VideoViewSubclass>();
  auto insideSubclass = std::make_shared<View>();
  subclass->addSubview(insideSubclass);
  auto excluded = std::make_shared<View>();
  auto panel = std::make_shared<View>();
  auto excludedGrandchild = std::make_shared<View>();
  panel->addSubview(excludedGrandchild);
  auto inert = std::make_shared<View>();
  inert->setUserInteractionEnabled(false);
  // Stays touchable under a parent that is not, since switching off the parent's interaction does
  // not end the search there.
  auto underInert = std::make_shared<View>();
  inert->addSubview(underInert);
  for (const ViewPtr& v : std::vector<ViewPtr>{video, button, subclass, excluded, panel, inert}) {
    root->addSubview(v);
  }

  VVAdUtility::ViewSet exclude;
  exclude.insert(excluded);
  // This view sits below panel, not directly under root, so excluding it has no effect and it is
  // expected among the targets.
  exclude.insert(excludedGrandchild);
  auto targets = VVAdUtility::allInteractableTargets(root, exclude);
  for (const ViewPtr& in : std::vector<ViewPtr>{root, subclass, insideSubclass, panel,
                                                excludedGrandchild, underInert}) {
    EXPECT_TRUE(targets.contains(in.get())) << in->description();
  }
  for (const ViewPtr& out : std::vector<ViewPtr>{video, insideVideo, button, excluded, inert}) {
    EXPECT_FALSE(targets.contains(out.get())) << out->description();
  }
  // The exact count catches any extra target that the two lists above do not name.
  EXPECT_EQ(targets.count(), 6u);

  // The set holds its views weakly.
  root->addSubview(std::make_shared<View>());
  // Without exclusions the six from before are joined by excluded and the temporary view, making
  // eight. Only root owns the temporary view, so removing it destroys it and the count falls to
  // seven.
  auto withTemporary = VVAdUtility::allInteractableTargets(root);
  root->allSubviews().back()->removeFromSuperview();
  EXPECT_EQ(withTemporary.count(), 7u);
}

TEST(VVAdUtilityViewsTest, SnapshotHasTheRectangleAtScreenScaleAndShowsTheView) {
  // At scale 2 the 60x20 point view becomes a bitmap 120 pixels wide, so pixel positions below are
  // twice the point positions.
  platform::ui::Screen::main().setScale(2);
  auto view = std::make_shared<View>(Rect(30, 40, 60, 20));
  view->setBackgroundColor(Color::rgba(0, 0, 1));
  auto red = std::make_shared<View>(Rect(30, 0, 30, 20));
  red->setBackgroundColor(Color::rgba(1, 0, 0));
  view->addSubview(red);
  bool called = false;
  auto image = VVAdUtility::snapshotOfView(view, [&](View& v, platform::graphics::Context&) {
    EXPECT_EQ(&v, view.get());
    called = true;
  });
  ASSERT_TRUE(image);
  EXPECT_TRUE(called);
  EXPECT_EQ(image->size(), (platform::ui::Size{60, 20}));
  const auto& bitmap = image->bitmap();
  ASSERT_EQ(bitmap.width(), 120);
  // Pixel (10, 10) is point (5, 5), on the blue background. Pixel (100, 30) is point (50, 15),
  // inside the red subview that covers x from 30 to 60.
  EXPECT_EQ(bitmap.pixel(10, 10), (platform::graphics::Pixel{0, 0, 255, 255}));
  EXPECT_EQ(bitmap.pixel(100, 30), (platform::graphics::Pixel{255, 0, 0, 255}));
  EXPECT_EQ(VVAdUtility::snapshotOfView(nullptr, nullptr), nullptr);
}

TEST(VVAdUtilityViewsTest, StringsAndAttributedStrings) {
  // The "%f" format writes six decimals even for whole numbers.
  EXPECT_EQ(stringFromSize({320, 50}), "320.000000, 50.000000");
  EXPECT_EQ(stringFromRect(Rect(1, 2.5, 3, 4)), "1.000000, 2.500000, 3.000000, 4.000000");
  EXPECT_EQ(javaScriptString("it's"), "'it's'");
  auto attributes = platform::Value::map({{"color", "red"}});
  EXPECT_EQ(*vv_newAttributedStringWithString("ad", attributes),
            platform::ui::AttributedString("ad", attributes));
  // A missing string keeps its attributes and becomes empty text.
  EXPECT_EQ(*vv_newAttributedStringWithString(std::nullopt, attributes),
            platform::ui::AttributedString("", attributes));
  EXPECT_EQ(*vv_newAttributedStringWithString("ad", std::nullopt),
            platform::ui::AttributedString("ad"));
}

TEST(VVAdUtilityViewsTest, AFlexibleSizeIsAtLeast320WideAndKeepsTheAdsHeight) {
  struct Case {
    float wanted;
    bool flexible;
    VVAdCGSize fits;
  };
  const VVAdCGSize actual{300, 250};
  // The infinite and not-a-number widths check that the comparison falls to 320 for both. The last
  // case is not flexible, so it returns the actual size even though 480 was offered.
  const Case cases[] = {
      {480, true, {480, 250}},
      {200, true, {320, 250}},
      {std::numeric_limits<float>::quiet_NaN(), true, {320, 250}},
      {-std::numeric_limits<float>::infinity(), true, {320, 250}},
      {480, false, actual},
  };
  for (const auto& c : cases) {
    // Adds the wanted width to a failure message, to tell which case broke.
    SCOPED_TRACE(c.wanted);
    // The offered height of 40 must not show up in any result.
    const VVAdCGSize fits = VVAdUtility::sizeThatFits({c.wanted, 40}, c.flexible, actual);
    EXPECT_EQ(fits.width, c.fits.width);
    EXPECT_EQ(fits.height, c.fits.height);
  }
}

TEST(VVAdUtilityAnimationsTest, FadeInStartsAtZeroAndReachesOneAfterHalfASecond) {
  zvtest::FakeClockScope clock;
  auto visible = std::make_shared<View>(Rect(0, 0, 10, 10));
  std::vector<bool> done;
  VVAdUtility::animateWithFadeIn({visible}, [&](bool finished) { done.push_back(finished); });
  EXPECT_EQ(visible->alpha(), 1);  // the model takes the end value at once
  // The presentation state is what is on screen at this moment, and it still stands at the start
  // of the fade.
  EXPECT_NEAR(visible->layer().presentationState().opacity, 0, 1e-9);
  clock.advance(0.25);
  // Halfway through, the loose bound shows progress without fixing the shape of the curve.
  EXPECT_GT(visible->layer().presentationState().opacity, 0.1);
  EXPECT_TRUE(done.empty());
  clock.advance(0.25);
  EXPECT_NEAR(visible->layer().presentationState().opacity, 1, 1e-9);
  EXPECT_EQ(done, std::vector<bool>{true});

  // Here the duration is given. One second into two, the view must still be partly visible, which
  // a half-second fade would not allow.
  VVAdUtility::animateWithFadeOut({visible}, 2.0, nullptr);
  EXPECT_EQ(visible->alpha(), 0);
  clock.advance(1.0);
  EXPECT_GT(visible->layer().presentationState().opacity, 0.1);
}

TEST(VVAdUtilityAnimationsTest, DisabledRunsTheBlockAndCompletesBeforeReturning) {
  zvtest::FakeClockScope clock;
  std::vector<std::string> calls;
  // The clock is not advanced, so both calls must have happened before the function returned, with
  // the 0.5 second duration playing no part.
  VVAdUtility::animateEnabled(
      false, [&] { calls.push_back("animations"); }, 0.5,
      [&](bool finished) { calls.push_back(finished ? "finished" : "cut short"); });
  EXPECT_EQ(calls, (std::vector<std::string>{"animations", "finished"}));
  VVAdUtility::animateEnabled(false, nullptr, 0.5, nullptr);  // both blocks may be missing
}

TEST(VVAdUtilityAnimationsTest, EmptyViewListStillRunsTheCustomAnimationsAndCompletion) {
  zvtest::FakeClockScope clock;
  auto moved = std::make_shared<View>(Rect(0, 0, 10, 10));
  int completions = 0;
  // With no views to fade, the custom block's change is still animated over half a second.
  VVAdUtility::animateWithFadeOut(
      {}, [&] { moved->setFrame(Rect(100, 0, 10, 10)); }, [&](bool) { ++completions; });
  // The model frame jumps to 100 at once, while the frame on screen stays at 0 until the clock
  // moves.
  EXPECT_EQ(moved->frame().x(), 100);
  EXPECT_EQ(moved->presentationFrame().x(), 0);
  clock.advance(0.5);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(moved->presentationFrame().x(), 100);
}

}  // namespace
