/*
 * Drives a banner and an interstitial through their display controllers, with scripted providers
 * and test adapters behind them. A test makes the ad, scripts its controller, calls loadAd() and
 * then answers or fails the newest provider in providers_. Later events are sent by calling the
 * controller's adapter callbacks by hand, in the order a real ad would give them. Recording
 * delegates turn what the application hears into short strings, so one comparison checks both the
 * calls and their order. Scripting has to come before the first load, since the tests reach the
 * provider of that load through providers_.
 */
#include "ads/display/public/VVAdView.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ads/core/VVAdClientEventManager.h"
#include "ads/display/ScriptedAdTestSupport.h"
#include "ads/display/public/VVInterstitialAd.h"
#include "platform/app/DeviceFacts.h"
#include "platform/foundation/Exception.h"
#include "testing/FakeClockScope.h"

namespace {

using adstest::adsResponse;
using adstest::ScriptedAdProvider;
using adstest::TestAdAdapter;
using platform::Value;
using ::testing::ElementsAre;

// Keeps the calls as strings in arrival order; an error adds its code, so code 1000 reads "fail
// 1000".
class RecordingBannerDelegate : public VVAdViewDelegate {
 public:
  void adViewDidClick(VVAdView&) override { calls.push_back("click"); }
  void adViewDidFinishHandlingClick(VVAdView&) override { calls.push_back("finish"); }
  void adViewDidLoad(VVAdView& view) override {
    calls.push_back("load");
    // Asked inside the callback, so the test proves that the banner is already valid when its
    // delegate hears of the load.
    valid = view.isAdValid();
  }
  void adViewDidFailWithError(VVAdView&, const platform::Error& error) override {
    calls.push_back("fail " + std::to_string(error.code));
  }
  void adViewWillLogImpression(VVAdView&) override { calls.push_back("impression"); }
  std::vector<std::string> calls;
  bool valid = false;
};

// Every provider a controller makes is scripted and kept here.
class PublicAdTest : public ::testing::Test {
 protected:
  PublicAdTest() {
    TestAdAdapter::registerClasses();
    // The list of made adapters is shared by all tests. It is emptied at both ends so that back()
    // cannot return an adapter of an earlier test.
    TestAdAdapter::made().clear();
  }
  ~PublicAdTest() override {
    TestAdAdapter::made().clear();
    // The screen size is set on a shared object and would otherwise carry over into the next test.
    platform::DeviceFacts::shared().reset();
  }
  // After this, providers_.back() is the provider of the latest load or refresh.
  void script(VVDisplayAdController& controller) { adstest::scriptProviders(controller, providers_); }
  // Ad data with which the adapter has loaded, and has a view, as soon as answer() returns; the
  // tests read both without waiting.
  static Value view() { return Value::map({{"mode", "load"}, {"view", true}}); }

  // Declared before providers_, so it is destroyed after them: members go in reverse order.
  zvtest::FakeClockScope clock_;
  std::vector<std::shared_ptr<ScriptedAdProvider>> providers_;
};

// A flexible size takes its width from the screen and keeps its own height: 50 high on a 375 wide
// screen gives 375x50. The fixed banner stays 320x50 on that same screen.
TEST_F(PublicAdTest, BannerSizesFitTheScreenWidth) {
  struct Case {
    VVAdSize size;
    double screenWidth;
    platform::ui::Size expected;
  };
  const Case cases[] = {
      {VVAdSizeBanner320x50, 375, {320, 50}},          {VVAdSizeFlexibleBanner50, 375, {375, 50}},
      {VVAdSizeFlexibleBanner50, 320, {320, 50}},      {VVAdSizeFlexibleBanner90, 414, {414, 90}},
      {VVAdSizeFlexibleRectangle250, 375, {375, 250}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screenWidth);
    // Must come before the banner is made, because the frame is checked straight after
    // construction, with no layout pass between.
    platform::DeviceFacts::shared().setScreen({c.screenWidth, 667, 2});
    auto banner = std::make_shared<VVAdView>("P", c.size, nullptr);
    EXPECT_EQ(banner->frame().size, c.expected);
  }
}

TEST_F(PublicAdTest, ANilPlacementIdThrowsAndIsRecorded) {
  VVAdClientEventManager::dumpClientEventsToJson();
  try {
    VVAdView banner(std::nullopt, VVAdSizeBanner320x50, nullptr);
    // Reached only if the constructor did not throw; FAIL() then ends the test.
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "NSInvalidArgumentException");
    EXPECT_EQ(e.reason(), "placementID cannot be nil");
  }
  // The same reason must also reach the client event record. Only the text is looked for, so the
  // rest of the JSON may change.
  EXPECT_THAT(VVAdClientEventManager::dumpClientEventsToJson(),
              ::testing::HasSubstr("placementID cannot be nil"));
}

// Takes one banner through a load, a refresh, a click, an unload and a failed refresh, and
// compares the whole list of delegate calls at the end.
TEST_F(PublicAdTest, ABannerShowsEachLoadedViewAndTellsItsDelegateInOrder) {
  auto banner = std::make_shared<VVAdView>("P", VVAdSizeBanner320x50, nullptr);
  auto delegate = std::make_shared<RecordingBannerDelegate>();
  banner->setDelegate(delegate);
  script(*banner->adController());
  EXPECT_FALSE(banner->isAdValid());
  banner->loadAd();
  providers_.back()->answer(adsResponse({{"Test", view()}}));
  // Held in a variable because the refresh below makes another adapter, and back() then returns
  // that one.
  auto first = TestAdAdapter::made().back();
  EXPECT_TRUE(delegate->valid);
  // An ASSERT, not an EXPECT: the next line indexes the vector, which must not happen when it is
  // empty.
  ASSERT_EQ(banner->subviews().size(), 1u);
  EXPECT_EQ(banner->subviews()[0], first->adView());
  EXPECT_EQ(first->adView()->frame(), (platform::ui::Rect{0, 0, 320, 50}));
  EXPECT_EQ(first->starts, 1);

  banner->loadAd();  // a refresh, not a second set-up
  providers_.back()->answer(adsResponse({{"Test", view()}}));
  // Still one subview: the new ad's view has taken the place of the old one and is not stacked on
  // it.
  ASSERT_EQ(banner->subviews().size(), 1u);
  EXPECT_EQ(banner->subviews()[0], TestAdAdapter::made().back()->adView());

  auto& controller = *banner->adController();
  auto current = TestAdAdapter::made().back();
  controller.adapterWillLogImpression(*current);
  controller.adapterDidClick(*current, std::nullopt, false);
  controller.adapterDidFinishHandlingClick(*current);
  // Unloading the adapter takes the ad away: the banner is no longer valid and has no subview
  // left.
  controller.adapterDidUnload(*current);
  EXPECT_FALSE(banner->isAdValid());
  EXPECT_TRUE(banner->subviews().empty());
  // The refresh makes a new provider, which is then failed; its code 1000 reaches the delegate
  // unchanged.
  controller.refresh();
  providers_.back()->fail(platform::Error("test", 1000));
  // No "impression" is expected, though the adapter reported one above; the interstitial's test
  // further down does expect it.
  EXPECT_THAT(delegate->calls, ElementsAre("load", "load", "click", "finish", "fail 1000"));
}

// Covers three cases: an ad arriving in an empty banner keeps its own size, later frame or bounds
// changes resize it, and in a subclass they leave the presented view alone.
TEST_F(PublicAdTest, ABannerWithZeroBoundsKeepsTheAdViewsFrameAndResizesOnlyAsItsOwnClass) {
  auto banner = std::make_shared<VVAdView>("P", VVAdSizeBanner320x50, nullptr);
  script(*banner->adController());
  // Emptied before the load, so the ad's view arrives when there are no bounds to fill.
  banner->setFrame({});
  banner->loadAd();
  providers_.back()->answer(adsResponse({{"Test", view()}}));
  auto adView = banner->adView();
  ASSERT_NE(adView, nullptr);
  EXPECT_EQ(adView->frame(), (platform::ui::Rect{0, 0, 320, 50}));
  // The ad's view follows the banner's bounds, not its frame: the size 300x40 is taken over, the
  // origin 10, 10 is not.
  banner->setFrame({10, 10, 300, 40});
  EXPECT_EQ(adView->frame(), (platform::ui::Rect{0, 0, 300, 40}));
  banner->setBounds({0, 0, 200, 30});
  EXPECT_EQ(adView->frame(), (platform::ui::Rect{0, 0, 200, 30}));

  // Adds nothing but its own type, so any difference in resizing comes from the class alone.
  struct Subclass : VVAdView {
    using VVAdView::VVAdView;
  };
  auto sub = std::make_shared<Subclass>("P", VVAdSizeBanner320x50, nullptr);
  auto child = std::make_shared<platform::ui::View>(platform::ui::Rect{0, 0, 5, 5});
  // Called directly, without a load. The child grows from 5x5 to the banner's 320x50 here and must
  // keep that when the frame becomes 100x100.
  sub->onAdViewPresented(child);
  sub->setFrame({0, 0, 100, 100});
  EXPECT_EQ(child->frame(), (platform::ui::Rect{0, 0, 320, 50}));
}

TEST_F(PublicAdTest, DisableAutoRefreshBeforeTheFirstLoadKeepsTheBannerStill) {
  auto banner = std::make_shared<VVAdView>("P", VVAdSizeBanner320x50, nullptr);
  script(*banner->adController());
  // Comes before loadAd(), so the setting must last through the set-up that the first load makes.
  banner->disableAutoRefresh();
  banner->loadAd();
  providers_.back()->answer(adsResponse({{"Test", view()}}, nullptr));
  // The timer is checked after the impression and not just after the load, so neither step may
  // start one.
  banner->adController()->adapterWillLogImpression(*TestAdAdapter::made().back());
  EXPECT_EQ(banner->adController()->refreshTimer(), nullptr);
}

// Notes the validity seen inside the load and failure callbacks. This holds the ad to changing its
// state first and telling the delegate second.
class RecordingInterstitialDelegate : public VVInterstitialAdDelegate {
 public:
  void interstitialAdDidLoad(VVInterstitialAd& ad) override {
    calls.push_back(std::string("load valid=") + (ad.isAdValid() ? "1" : "0"));
  }
  void interstitialAdDidFailWithError(VVInterstitialAd& ad, const platform::Error& error) override {
    calls.push_back("fail " + std::to_string(error.code) +
                    " valid=" + (ad.isAdValid() ? "1" : "0"));
  }
  void interstitialAdWillLogImpression(VVInterstitialAd&) override {
    calls.push_back("impression");
  }
  void interstitialAdDidClick(VVInterstitialAd&) override { calls.push_back("click"); }
  void interstitialAdWillClose(VVInterstitialAd&) override { calls.push_back("will close"); }
  void interstitialAdDidClose(VVInterstitialAd&) override { calls.push_back("did close"); }
  std::vector<std::string> calls;
};

TEST_F(PublicAdTest, AnInterstitialIsValidOnlyWhileLoadedAndShowsOnce) {
  auto ad = std::make_shared<VVInterstitialAd>("P");
  auto delegate = std::make_shared<RecordingInterstitialDelegate>();
  ad->setDelegate(delegate);
  script(*ad->adController());
  EXPECT_FALSE(ad->isAdValid());
  ad->loadAd();
  // The first loadAd() has set the initialized flag, but the ad is not ready until the provider
  // answers, and validity needs both.
  EXPECT_FALSE(ad->isAdValid());
  providers_.back()->answer(
      adsResponse({{"Test", Value::map({{"mode", "load"}, {"view", true}})}}));
  EXPECT_TRUE(ad->isAdValid());
  auto root = std::make_shared<platform::ui::ViewController>();
  EXPECT_TRUE(ad->showAdFromRootViewController(root));
  auto adapter = TestAdAdapter::made().back();
  auto& controller = *ad->adController();
  controller.adapterWillLogImpression(*adapter);
  controller.adapterDidClick(*adapter, std::nullopt, false);
  // Leaves no entry of its own in the list, as the interstitial's delegate has no call for it.
  controller.adapterDidFinishHandlingClick(*adapter);
  controller.adapterDidUnload(*adapter);
  EXPECT_EQ(controller.refreshTimer(), nullptr);  // never reloads itself
  try {
    // The count goes to 2, above the maximum of 1, so this throws before the controller is asked.
    ad->showAdFromRootViewController(root);
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "InvalidOperationException");
    EXPECT_EQ(e.reason(), "showAdFromRootViewController may only be called once");
  }
  ad->loadAd();
  // The error is what ends validity. Neither the close nor the second loadAd() clears the ready
  // flag, which still stands from the first load.
  providers_.back()->fail(platform::Error("test", 1000));
  EXPECT_FALSE(ad->isAdValid());
  EXPECT_THAT(delegate->calls, ElementsAre("load valid=1", "impression", "click", "will close",
                                           "did close", "fail 1000 valid=0"));
}

TEST_F(PublicAdTest, AShowBeforeTheLoadCountsFailsAndAnswersNo) {
  auto ad = std::make_shared<VVInterstitialAd>();
  auto delegate = std::make_shared<RecordingInterstitialDelegate>();
  ad->setDelegate(delegate);
  script(*ad->adController());
  // The provider is left unanswered, so the ad is still loading when it is shown.
  ad->loadAd();
  EXPECT_EQ(ad->adController()->placementID(), "");
  EXPECT_FALSE(ad->showAdFromRootViewController(nullptr));
  // The failed show has used up the only one allowed, which is why the next call throws and does
  // not answer false again.
  EXPECT_EQ(ad->showCount(), 1u);
  EXPECT_THAT(delegate->calls, ElementsAre("fail 2001 valid=0"));
  EXPECT_THROW(ad->showAdFromRootViewController(nullptr), platform::Exception);
}

TEST_F(PublicAdTest, AnInterstitialSupportsTheOrientationsOfItsPreferredOne) {
  // Overrides the one method the mask is derived from, so that each landscape side can be tried.
  struct Landscape : VVInterstitialAd {
    explicit Landscape(platform::InterfaceOrientation o) : preferred(o) {}
    platform::InterfaceOrientation preferredInterfaceOrientationForPresentation() const override {
      return preferred;
    }
    platform::InterfaceOrientation preferred;
  };
  // The base class gives portrait and upside down, 2 | 4 = 6; either landscape side gives both
  // landscape bits, 8 | 16 = 24.
  EXPECT_EQ(VVInterstitialAd().supportedInterfaceOrientations(), 2u | 4u);
  EXPECT_EQ(
      Landscape(platform::InterfaceOrientation::LandscapeRight).supportedInterfaceOrientations(),
      8u | 16u);
  EXPECT_EQ(
      Landscape(platform::InterfaceOrientation::LandscapeLeft).supportedInterfaceOrientations(),
      8u | 16u);
}

}  // namespace
