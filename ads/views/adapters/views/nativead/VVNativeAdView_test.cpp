/*
 * Drives VVNativeAdView through a small subclass that adds a fixed height and counts layouts. The
 * fixture's helper creates a view for a test ad, gives it a frame, puts it in a window and
 * populates it; the tests then look at frames, parts, the ad's registration, tap targets and
 * styling. Some tests call create() or populate() themselves, to see the state between the two.
 * Time comes from a fake clock, which tests move on by hand where an animation or a tap has to
 * finish first.
 */
#include "ads/views/adapters/views/nativead/VVNativeAdView.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ads/views/adapters/views/AdPicturesTestSupport.h"
#include "ads/views/adapters/views/nativead/NativeAdTestSupport.h"
#include "platform/foundation/Exception.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"

using platform::Value;
using platform::graphics::Color;
using platform::ui::Rect;

namespace {

// A bare template: the base's parts and layout, a fixed height to test the clipping rule, and a
// count of real layouts.
class TestTemplateView : public VVNativeAdView {
 public:
  explicit TestTemplateView(Token token) : VVNativeAdView(token) {}
  // The least content height when clipping is on; the frames in the layout test are chosen around
  // this 100.
  std::optional<double> fixedHeight() const override { return 100; }
  void updateView(bool changed) override {
    // The base is called whether or not anything changed, but only calls with changed set are
    // counted.
    if (changed) ++layouts;
    VVNativeAdView::updateView(changed);
  }
  int layouts = 0;
};

class VVNativeAdViewTest : public ::testing::Test {
 protected:
  // The frame and the superview are set before populate(), so the parts are built in a view that
  // already has its size and its window. The same ad goes to create() and to populate().
  std::shared_ptr<TestTemplateView> populated(const std::shared_ptr<VVNativeAd>& ad,
                                              VVNativeAdViewAttributes::Ptr attributes,
                                              Rect frame = Rect(0, 0, 320, 100)) {
    auto view = VVNativeAdView::create<TestTemplateView>(ad, 3, attributes);
    view->setFrame(frame);
    window_.controller->view()->addSubview(view);
    view->populate(ad);
    return view;
  }
  // Tests may go on changing the returned attributes, but have to do so before they create the
  // view with them.
  static VVNativeAdViewAttributes::Ptr clipping() {
    auto a = VVNativeAdView::defaultAttributes();
    a->setShouldClip(true);
    return a;
  }

  // Declared before the window, so the fake clock is in place when the window is made and is still
  // there when the window is destroyed.
  zvtest::FakeClockScope clock_;
  nativeadtest::KeyWindow window_{Rect(0, 0, 414, 736)};
};

// A 400 wide frame leaves 40 points beyond the 360 limit, half on each side, so the content starts
// at x 20. A frame 80 high is raised to the fixed 100 when clipping is on and stays 80 when it is
// off.
TEST_F(VVNativeAdViewTest, TheContentIsAtMost360WideCentredAndNoLowerThanTheFixedHeight) {
  struct Case {
    Rect frame;
    bool shouldClip;
    Rect content;
  } cases[] = {
      {Rect(0, 0, 400, 300), true, Rect(20, 0, 360, 300)},
      {Rect(0, 0, 320, 300), true, Rect(0, 0, 320, 300)},
      {Rect(0, 0, 320, 80), true, Rect(0, 0, 320, 100)},
      {Rect(0, 0, 320, 80), false, Rect(0, 0, 320, 80)},
  };
  for (const auto& c : cases) {
    // The frame names the failing case; the last two cases share one frame and differ only in
    // shouldClip.
    SCOPED_TRACE(c.frame.description());
    auto a = VVNativeAdView::defaultAttributes();
    a->setShouldClip(c.shouldClip);
    auto view = populated(nativeadtest::nativeAd({.rating = 4.5}), a, c.frame);
    EXPECT_EQ(view->containerView()->frame(), c.content);
  }
  // A frame of no height is not raised to 100, even with clipping on. This view is made without an
  // ad and never populated, so contentBounds() has to work before any parts exist.
  auto flat = VVNativeAdView::create<TestTemplateView>(nullptr, 3, clipping());
  flat->setFrame(Rect(0, 0, 320, 0));
  EXPECT_EQ(flat->contentBounds().height(), 0);
}

TEST_F(VVNativeAdViewTest, OnlyARealFrameChangeLaysOut) {
  auto view = populated(nativeadtest::nativeAd({.rating = 4.5}), clipping());
  // Populating may lay out by itself, so the later counts are compared with this one and not with
  // zero.
  const int before = view->layouts;
  // Neither the same frame again nor an empty frame may count as a change.
  view->setFrame(view->frame());
  view->setFrame(Rect(0, 0, 0, 0));
  EXPECT_EQ(view->layouts, before);
  view->setFrame(Rect(0, 0, 300, 120));
  EXPECT_EQ(view->layouts, before + 1);
}

TEST_F(VVNativeAdViewTest, PopulateBuildsFillsAndRegistersOnce) {
  auto ad = nativeadtest::nativeAd({.rating = 4.5});
  auto view = VVNativeAdView::create<TestTemplateView>(ad, 3, clipping());
  // create() already makes the view the ad's delegate, before populate() is called.
  EXPECT_EQ(ad->delegate().get(), static_cast<VVNativeAdDelegate*>(view.get()));
  view->setFrame(Rect(0, 0, 320, 300));
  window_.controller->view()->addSubview(view);
  // A null ad is ignored: no container is built and the view stays unloaded, so a real ad can
  // still be populated afterwards.
  view->populate(nullptr);
  EXPECT_FALSE(view->containerView());
  EXPECT_FALSE(view->isLoaded());

  view->populate(ad);
  ASSERT_TRUE(view->isLoaded());
  EXPECT_EQ(view->titleLabel()->text(), "Ringtones of the week");
  EXPECT_EQ(view->descriptionLabel()->text(), "Fresh sounds for your phone, picked every week.");
  EXPECT_EQ(view->callToActionButton()->titleForState(platform::ui::kControlStateNormal),
            "Install");
  EXPECT_TRUE(view->sponsoredView());
  EXPECT_TRUE(view->bodyView());
  EXPECT_EQ(view->coverImageView()->nativeAd(), ad);
  EXPECT_TRUE(ad->isRegistered());
  EXPECT_EQ(ad->nativeAdView(), view);
  // With an ad that is not fully clickable, the button is one of the click roots, while the
  // sponsored badge is held out of them.
  EXPECT_TRUE(view->clickableViews()->contains(view->callToActionButton().get()));
  EXPECT_TRUE(view->excludedClickableViews().contains(view->sponsoredView().get()));

  auto button = view->callToActionButton();
  view->populate(ad);  // fills again without building again
  // Compares the pointers: the same button object must survive, not just an equal one.
  EXPECT_EQ(view->callToActionButton(), button);
}

TEST_F(VVNativeAdViewTest, SwitchesDecideRegistrationClickRootsAndMedia) {
  auto skip = clipping();
  skip->setSkipRegistration(true);
  auto unregistered = nativeadtest::nativeAd({.rating = 4.5});
  // The returned view is dropped here, since only the ad's state is checked.
  populated(unregistered, skip);
  EXPECT_FALSE(unregistered->isRegistered());

  auto whole = nativeadtest::nativeAd({.fullyClickable = true});
  auto wholeView = populated(whole, clipping());
  // A fully clickable ad has no set of clickable views; the template view itself is the target
  // instead.
  EXPECT_FALSE(wholeView->clickableViews());
  const auto targets = wholeView->allInteractableTargets();
  EXPECT_NE(std::find(targets.begin(), targets.end(), wholeView), targets.end());

  // Leaving out either the icon or the cover is enough to keep the ad from the cover view.
  for (nativeadtest::AdFields fields :
       {nativeadtest::AdFields{.icon = false}, nativeadtest::AdFields{.cover = false}}) {
    auto view = populated(nativeadtest::nativeAd(fields), clipping());
    EXPECT_FALSE(view->coverImageView()->nativeAd());
  }
}

TEST_F(VVNativeAdViewTest, ATapOnTheAdChoicesBadgeOfAFullyClickableAdIsNeverAClick) {
  // With an icon and a link the badge opens its page; the "Sponsored" badge does nothing.
  for (bool adChoices : {false, true}) {
    SCOPED_TRACE(adChoices);
    int clicks = 0;
    // The callback counts in a local of this round, so the ad must not report clicks after the
    // round ends.
    auto ad = nativeadtest::nativeAd({.fullyClickable = true,
                                      .adChoices = adChoices,
                                      .onClick = [&](const auto&, const Value&) { ++clicks; }});
    auto view = populated(ad, clipping());
    clock_.advance(1);  // the fade-in
    auto badge = view->sponsoredView();
    const auto targets = view->allInteractableTargets();
    EXPECT_NE(std::find(targets.begin(), targets.end(), view), targets.end());
    // The badge may have no image view or no label, so null parts are skipped. The others must not
    // be targets themselves, or a tap on them would count as a click.
    for (const platform::ui::ViewPtr& part :
         std::vector<platform::ui::ViewPtr>{badge, badge->sponsoredImageView(), badge->label()}) {
      if (part) {
        EXPECT_EQ(std::find(targets.begin(), targets.end(), part), targets.end());
      }
    }

    auto window = window_.window;
    // The window takes taps in its own coordinates, so the centre is converted from the view's
    // bounds.
    auto tapCentreOf = [&](const platform::ui::View& v) {
      window->tap(v.convertRectTo(v.bounds(), window.get()).center());
    };
    // A tap that does count comes first; without it, a count that never moved would also pass the
    // badge check below.
    tapCentreOf(*view->titleLabel());  // the rest of the ad counts
    EXPECT_EQ(clicks, 1);
    if (adChoices) {
      tapCentreOf(*badge->sponsoredImageView());
    } else {
      tapCentreOf(*badge);
    }
    // Gives a late click or the opening page time to show before both are checked.
    clock_.advance(1);
    EXPECT_EQ(clicks, 1);
    // The round without AdChoices runs first and expects nothing presented; the other order would
    // leave the browser from the first round on the shared controller.
    EXPECT_EQ(window_.controller->presentedViewController(),
              adChoices ? badge->adChoicesBrowserController() : nullptr);
    // Both rounds share one window, so this view has to go before the next is added.
    view->removeFromSuperview();
  }
}

TEST_F(VVNativeAdViewTest, TheAttributePassStylesThePartsButNotTheAdChoicesBadge) {
  auto a = clipping();
  a->setBackgroundColor(Color::rgba255(250, 240, 200));
  a->setDescriptionColor(Color::rgba255(10, 120, 10));
  a->setButtonBorderColor(Color::rgba255(200, 0, 0));
  a->setIconBorderRadius(7.5);
  auto view = populated(nativeadtest::nativeAd({.rating = 4.5}), a);
  EXPECT_EQ(view->backgroundColor(), Color::rgba255(250, 240, 200));
  EXPECT_EQ(view->bodyView()->backgroundColor(), Color::rgba255(250, 240, 200));
  EXPECT_NE(view->sponsoredView()->backgroundColor(), Color::rgba255(250, 240, 200));
  EXPECT_EQ(view->descriptionLabel()->textColor(), Color::rgba255(10, 120, 10));
  // Only the border colour was set; a width of 1 comes with it.
  EXPECT_EQ(view->callToActionButton()->layer().borderWidth(), 1.0);
  EXPECT_EQ(view->iconImageView()->layer().cornerRadius(), 7.5);
  EXPECT_EQ(view->callToActionButton()->layer().cornerRadius(), 0);  // unset radius
}

TEST_F(VVNativeAdViewTest, TheBaseAndInvalidAdsAreRefused) {
  try {
    // Without an exception the next line is reached and reports the failure.
    VVNativeAdView::create<VVNativeAdView>();
    ADD_FAILURE() << "the base was made";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.reason(), "VVNativeAdView is being instantiated directly, not by a subclass.");
  }
  auto invalid = nativeadtest::nativeAd({.icon = false});  // an ad needs its icon
  // Validation has to be on for this ad, or the missing icon would not be noticed.
  invalid->setBypassValidation(false);
  EXPECT_THROW(VVNativeAdView::create<TestTemplateView>(invalid, 3, clipping()),
               platform::Exception);
  // The attribute lets create() accept the ad it has just refused, yet nativeAdViewWithNativeAd()
  // with 0 still answers null for it.
  auto bypass = clipping();
  bypass->setBypassAdLoad(true);
  EXPECT_NO_THROW(VVNativeAdView::create<TestTemplateView>(invalid, 3, bypass));
  EXPECT_FALSE(VVNativeAdView::nativeAdViewWithNativeAd(invalid, 0, bypass));
}

TEST_F(VVNativeAdViewTest, APopulatedTemplateLooksAsItsPicture) {
  // The ad has no icon, so the picture shows only the remaining parts.
  auto view = populated(nativeadtest::nativeAd({.icon = false}), clipping(), Rect(0, 0, 320, 100));
  clock_.advance(1);
  // The frames are set by hand, side by side: the button ends at x 80 and the body starts at 90,
  // both inside the 320 by 100 view.
  view->bodyView()->setFrame(Rect(90, 10, 200, 60));
  view->callToActionButton()->setFrame(Rect(10, 30, 70, 40));
  // The folder is derived from this source file's path, so the source tree has to be there when
  // the test runs.
  adtest::expectLooksLikePicture(*view, std::filesystem::path(__FILE__).parent_path() / "testdata",
                                 "native-ad-view-base");
}

}  // namespace
