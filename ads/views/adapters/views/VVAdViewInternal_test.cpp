/*
 * Drives the HTML ad view from the outside and reads back what it did. Ad data goes in through the
 * view's factory, a page load finishes when the main run loop is drained, and a user's taps come
 * in as link navigations on the web view. Results are read from the delegate's call list, the
 * scripts and loads noted by the page host, the application's opened URLs and the client events. A
 * test that depends on a finished page therefore drains the loop first, and clears the call list
 * when the load call would get in its way.
 */
#include "ads/views/adapters/views/VVAdViewInternal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ads/core/util/VVAdLogger.h"
#include "ads/views/adapters/views/AdPicturesTestSupport.h"
#include "ads/views/adapters/views/HTMLAdTestSupport.h"
#include "platform/foundation/Exception.h"
#include "testing/FakeClockScope.h"

namespace {

using htmladtest::takeClientEvents;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One object serves both delegate interfaces and writes into one vector, so the order of calls
// arriving through different interfaces can be checked as well.
class RecordingInternalDelegate : public VVAdViewDelegate, public VVAdViewInternalDelegate {
 public:
  void adViewDidClick(VVAdView&) override { calls.push_back("click"); }
  void adViewDidFinishHandlingClick(VVAdView&) override { calls.push_back("finish"); }
  void adViewDidLoad(VVAdView&) override { calls.push_back("load"); }
  void adViewWillLogImpression(VVAdView&) override { calls.push_back("impression"); }
  void adViewWillClose(VVAdViewInternal&) override { calls.push_back("close"); }
  std::vector<std::string> calls;
};

// The activation command matters for the script counts below: it is one of the two scripts that
// prepare a page, next to the AdControl definition.
platform::Value htmlAd(const std::string& markup = "<p>Summer ringtones</p>") {
  return platform::Value::map({{"request_id", "R7"},
                               {"markup", markup},
                               {"activation_command", "activate();"},
                               {"native_impression_report_url", "https://ads.test/imp"}});
}

class InternalViewTest : public ::testing::Test {
 protected:
  // Taking the client events also empties them, so a test starts without those an earlier one left
  // behind.
  InternalViewTest() { takeClientEvents(); }

  std::shared_ptr<VVAdViewInternal> banner(VVAdSize size = VVAdSizeBanner320x50,
                                           const platform::Value& data = htmlAd()) {
    // The page finishes only when the run loop is drained, so delegates attached after make still
    // receive the load call.
    auto view = VVAdViewInternal::make(data, 50, size, window_.root);
    view->setDelegate(delegate_);
    view->setInternalDelegate(delegate_);
    return view;
  }
  VVAdWebContentContainer& web(VVAdViewInternal& view) {
    // The unchecked cast relies on the factory building a web container for each size used here;
    // the first test checks that with a dynamic cast.
    return static_cast<VVAdWebContentContainer&>(*view.adContentContainer());
  }
  // A user's tap on a link in the ad's page.
  bool tap(VVAdViewInternal& view, const std::string& url) {
    // True means the page goes on to load the link, false means the ad has dealt with the tap
    // itself or ignored it.
    return web(view).webView()->navigate(url, platform::ui::WebView::NavigationType::LinkClicked);
  }

  // Members are built top down and destroyed in reverse, so the clock and the page host are in
  // place before the window and outlast it.
  zvtest::FakeClockScope clock_;
  htmladtest::PageHostScope pages_;
  htmladtest::PresentingWindow window_;
  std::shared_ptr<RecordingInternalDelegate> delegate_ =
      std::make_shared<RecordingInternalDelegate>();
};

TEST_F(InternalViewTest, TheFactoryMakesWebContainersThatKnowInterstitials) {
  struct Case {
    VVAdSize size;
    bool interstitial;
  };
  // Only the full-screen size may set the interstitial flag; a flexible banner and a size with
  // zero width must not.
  for (const Case& c : {Case{VVAdSizeBanner320x50, false}, Case{VVAdSizeFlexibleBanner90, false},
                        Case{{{0, 50}}, false}, Case{VVAdSizeFullScreen, true}}) {
    // The container is made on its own, without an ad view around it, and the link check at the
    // end of the loop depends on that.
    auto container = VVAdContentContainerFactory::createAdContentContainer({320, 50}, {}, c.size);
    auto web = std::dynamic_pointer_cast<VVAdWebContentContainer>(container);
    ASSERT_TRUE(web);
    EXPECT_EQ(web->isInterstitial(), c.interstitial);
    EXPECT_TRUE(web->webView()->isHidden());
    EXPECT_FALSE(web->webView()->scrollView()->bounces());
    EXPECT_FALSE(web->webView()->mediaPlaybackRequiresUserAction());
    EXPECT_FALSE(web->logClickWithExtraData({}));  // no link tapped yet
    // With no parent to hand it to, a tapped link loads in the page and is the click's.
    EXPECT_TRUE(web->webView()->navigate("https://ads.test/landing",
                                         platform::ui::WebView::NavigationType::LinkClicked));
    ASSERT_TRUE(web->requestURL());
    EXPECT_EQ(web->requestURL()->absoluteString(), "https://ads.test/landing");
  }
}

TEST_F(InternalViewTest, ABannerRunsItsScriptsOncePerMarkupAndLogsItsImpressionWhenSeen) {
  auto view = banner();
  EXPECT_TRUE(view->isAdValid());
  EXPECT_TRUE(view->isHidden());
  EXPECT_FALSE(view->viewDidAppearOnScreen());  // the page has not finished: nothing logged
  EXPECT_FALSE(view->isImpressionSent());
  EXPECT_THAT(delegate_->calls, IsEmpty());

  // Finishing the page load is what shows the view, reports the load and runs the scripts.
  platform::RunLoop::main().drain();
  EXPECT_FALSE(view->isHidden());
  EXPECT_THAT(delegate_->calls, ElementsAre("load"));
  // Asserted, because the next lines index into the list. AdControl is defined first, so it exists
  // by the time the activation command runs.
  ASSERT_EQ(pages_.host->scripts.size(), 2u);
  EXPECT_THAT(pages_.host->scripts[0],
              ::testing::StartsWith("var AdControl = { getAnalogInfo : function() { return '{"));
  EXPECT_EQ(pages_.host->scripts[1], "activate();");
  EXPECT_EQ(pages_.host->loads, std::vector<std::string>{"https://ads.vavezazi.viz/"});

  EXPECT_TRUE(view->viewDidAppearOnScreen());
  EXPECT_THAT(delegate_->calls, ElementsAre("load", "impression"));
  EXPECT_EQ(pages_.host->scripts.back(), "vavezaziAd.sendImpression();");
  // The result says that the impression is in, not that this call sent it: the count stays at 3,
  // two preparing scripts plus one impression.
  EXPECT_TRUE(view->viewDidAppearOnScreen());  // logged once
  EXPECT_EQ(pages_.host->scripts.size(), 3u);

  // Another load of the same markup finishes again, but the scripts ran for this markup.
  web(*view).webView()->reload();
  platform::RunLoop::main().drain();
  EXPECT_EQ(pages_.host->scripts.size(), 3u);
  // New markup makes the scripts due again, and the last one is the command passed along with it
  // instead of the one from the ad data.
  web(*view).loadAdMarkup("<p>next</p>", "again();");
  platform::RunLoop::main().drain();
  EXPECT_EQ(pages_.host->scripts.back(), "again();");
}

TEST_F(InternalViewTest, AnInterstitialRunsItsScriptsAtTheImpression) {
  auto view = banner(VVAdSizeFullScreen);
  EXPECT_TRUE(view->commandHandler()->hideStatusBarOnStoreViewController());
  // The page has finished here, yet nothing runs: an interstitial is loaded ahead of its showing,
  // and its scripts wait for the impression.
  platform::RunLoop::main().drain();
  EXPECT_THAT(pages_.host->scripts, IsEmpty());
  window_.root->view()->addSubview(view);
  EXPECT_FALSE(view->viewabilityValidator());  // interstitials never get one
  // Runs the two held-back scripts first and the impression call last, which makes three.
  view->sendImpression();
  ASSERT_EQ(pages_.host->scripts.size(), 3u);
  EXPECT_EQ(pages_.host->scripts[1], "activate();");
  EXPECT_EQ(pages_.host->scripts[2], "vavezaziAd.sendImpression();");
}

TEST_F(InternalViewTest, FramesAreClampedToTheContainerBounds) {
  struct Case {
    VVAdCGSize minimum, maximum;
    platform::ui::Size frame, expected;
  };
  // A zero in a bound leaves that axis free. The minimum {0, 50} turns {300, 30} into {300, 50},
  // raising the height alone, while the maximum {320, 0} cuts {400, 100} to {320, 100} and keeps
  // the height.
  const Case cases[] = {
      {{0, 50}, {}, {300, 30}, {300, 50}},  {{0, 50}, {}, {300, 80}, {300, 80}},
      {{}, {}, {10, 10}, {10, 10}},         {{}, {320, 0}, {400, 100}, {320, 100}},
      {{100, 50}, {}, {90, 40}, {100, 50}},
  };
  auto view = banner();
  for (const Case& c : cases) {
    // Both bounds are set on each turn because the cases share one view and would otherwise
    // inherit the previous limits.
    view->adContentContainer()->setMinimumSize(c.minimum);
    view->adContentContainer()->setMaximumSize(c.maximum);
    view->setFrame({{5, 6}, c.frame});
    // Clamping changes the size only; the origin {5, 6} stays as given, and the web view takes the
    // clamped size.
    EXPECT_EQ(view->frame(), (platform::ui::Rect{{5, 6}, c.expected}));
    EXPECT_EQ(web(*view).webView()->frame().size, c.expected);
  }
}

TEST_F(InternalViewTest, LinksBecomeCommandsOrClicks) {
  auto view = banner();
  platform::RunLoop::main().drain();
  delegate_->calls.clear();
  platform::Application::sharedApplication()->setOpenableSchemes({"https"});

  // The upper-case scheme shows that commands are recognised whatever the case of the scheme.
  EXPECT_FALSE(tap(*view, "VVAD://close"));  // handled: the page stays
  EXPECT_THAT(delegate_->calls, IsEmpty());  // a banner ignores close
  EXPECT_FALSE(tap(*view, "https://ads.test/landing"));
  EXPECT_THAT(delegate_->calls, ElementsAre("click", "finish"));
  EXPECT_EQ(platform::Application::sharedApplication()->openedURLs().back().absoluteString(),
            "https://ads.test/landing");
  EXPECT_TRUE(tap(*view, "vvad://no_such_command"));  // not handled: it loads in the page
  EXPECT_THAT(takeClientEvents(), IsEmpty());

  // While the ad presents a modal screen, taps are ignored.
  delegate_->calls.clear();
  view->setModalViewPresenting(true);
  // An ignored tap also returns false, so the page does not follow the link either.
  EXPECT_FALSE(tap(*view, "https://ads.test/landing"));
  EXPECT_THAT(delegate_->calls, IsEmpty());
}

TEST_F(InternalViewTest, OpenLinkPresentsTheBrowserAndDoneFinishesTheClick) {
  auto view = banner();
  platform::RunLoop::main().drain();
  delegate_->calls.clear();
  // The target is percent-encoded, with %3A for the colon and %2F for a slash, so it travels as
  // one query value.
  EXPECT_FALSE(tap(*view, "vvad://open_link?link=https%3A%2F%2Fads.test%2Fpage"));
  auto browser = view->commandHandler()->adBrowser();
  EXPECT_EQ(window_.root->presentedViewController(), browser);
  EXPECT_THAT(delegate_->calls, ElementsAre("click"));
  // The click stays open while the browser is up; "finish" comes with the Done button, unlike a
  // link opened outside the ad, which reports both at once.
  browser->doneButtonClicked();
  EXPECT_THAT(delegate_->calls, ElementsAre("click", "finish"));
}

TEST_F(InternalViewTest, AnInterstitialCloseTellsTheInternalDelegateAndSendsItsBounceback) {
  auto view = banner(VVAdSizeFullScreen);
  view->trackInterstitialOpen();
  clock_.advance(3);
  delegate_->calls.clear();
  EXPECT_FALSE(tap(*view, "vvad://close"));
  EXPECT_THAT(delegate_->calls, ElementsAre("close"));
  // Time is in milliseconds since trackInterstitialOpen: the clock moved 3 seconds, so 3000.
  EXPECT_THAT(takeClientEvents(), ElementsAre(R"(bounceback {"AdAction":"2","Time":"3000"})"));

  auto bannerView = banner();
  bannerView->trackInterstitialOpen();
  // A banner keeps no opening time.
  EXPECT_FALSE(bannerView->interstitialOpenedTime());
}

TEST_F(InternalViewTest, TheValidatorRunsWhilePlacedUntilTheImpression) {
  auto view = banner();
  platform::RunLoop::main().drain();
  // Entering a superview starts the validator, and leaving it drops the validator again.
  window_.root->view()->addSubview(view);
  ASSERT_TRUE(view->viewabilityValidator());
  auto first = view->viewabilityValidator();
  view->ensureViewabilityValidation();
  EXPECT_EQ(view->viewabilityValidator(), first);  // nothing replaced
  view->removeFromSuperview();
  EXPECT_FALSE(view->viewabilityValidator());

  // Succeeds although the view has no superview at this point: it needs the finished page, not a
  // placement.
  EXPECT_TRUE(view->viewDidAppearOnScreen());
  window_.root->view()->addSubview(view);
  EXPECT_FALSE(view->viewabilityValidator());  // the impression is in
}

TEST_F(InternalViewTest, BadConstructionIsRefusedOrLeavesAnInvalidAd) {
  // Caught by hand rather than with EXPECT_THROW so that both the name and the reason can be
  // compared.
  try {
    VVAdViewInternal::make(htmlAd(), 50, VVAdSizeBanner320x50, nullptr);
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "NSInvalidArgumentException");
    EXPECT_EQ(e.reason(), "rootViewController cannot be nil");
  }
  // Unusable data does not throw: the view exists but is invalid, and placing it starts no
  // validator.
  auto view = banner(VVAdSizeBanner320x50, platform::Value("not a map"));
  EXPECT_FALSE(view->isAdValid());
  window_.root->view()->addSubview(view);
  EXPECT_FALSE(view->viewabilityValidator());
}

TEST_F(InternalViewTest, ABannerDrawsItsMarkupText) {
  auto view = banner(VVAdSizeBanner320x50,
                     htmlAd("<div><b>Ringtones</b> for every mood - tap to try</div>"));
  // The view is hidden until its page has finished, so the picture can be compared only after
  // this.
  platform::RunLoop::main().drain();
  adtest::expectLooksLikePicture(*view, std::filesystem::path(__FILE__).parent_path() / "testdata",
                                 "html-banner-320x50");
}

}  // namespace
