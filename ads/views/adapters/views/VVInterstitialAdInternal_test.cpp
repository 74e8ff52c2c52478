/*
 * Shows interstitials on a test window and checks what reaches the listener, the status bar, the
 * page and the client events. The fixture connects the listener before any load, and a test then
 * loads the ad, drains the run loop so that the page finishes, shows it and closes it with a link
 * tap in the page. Between them the tests cover refused shows, showing again after a close, and
 * the secondary interstitial that a banner opens. Status bar checks start once from a hidden and
 * once from a visible bar, since closing has to bring back the earlier state.
 */
#include "ads/views/adapters/views/VVInterstitialAdInternal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ads/views/adapters/views/AdPicturesTestSupport.h"
#include "ads/views/adapters/views/HTMLAdTestSupport.h"
#include "platform/foundation/Exception.h"
#include "testing/FakeClockScope.h"

namespace {

using htmladtest::takeClientEvents;
using ::testing::ElementsAre;

// Has no impression report URL; the secondary interstitial test adds one. The secondary markup is
// what a banner shows on "show_interstitial".
platform::Value interstitialAdData() {
  return platform::Value::map({{"request_id", "R9"},
                               {"markup", "<h1>Full screen sale</h1><p>All ringtones 50% off</p>"},
                               {"activation_command", "start();"},
                               {"secondary_markup", "<p>More ringtones</p>"}});
}

// Records the calls and whether the interstitial was on show when each arrived.
class RecordingInterstitialListener : public VVInterstitialAdDelegate {
 public:
  void interstitialAdDidClick(VVInterstitialAd&) override { note("click"); }
  void interstitialAdDidClose(VVInterstitialAd&) override { note("did-close"); }
  void interstitialAdWillClose(VVInterstitialAd&) override { note("will-close"); }
  void interstitialAdDidLoad(VVInterstitialAd&) override { note("load"); }
  void interstitialAdWillLogImpression(VVInterstitialAd&) override { note("impression"); }
  // The suffix is added while the root presents anything at all, which tells calls made before,
  // during and after the showing apart. Without a root there is no suffix.
  void note(const std::string& call) {
    calls.push_back(call + (root && root->presentedViewController() ? " (shown)" : ""));
  }
  std::shared_ptr<platform::ui::ViewController> root;
  std::vector<std::string> calls;
};

class InterstitialInternalTest : public ::testing::Test {
 protected:
  InterstitialInternalTest() {
    takeClientEvents();
    listener_->root = window_.root;
    ad_->setDelegate(listener_);
  }
  bool tapInAd(VVInterstitialAdInternal& ad, const std::string& url) {
    auto& web = static_cast<VVAdWebContentContainer&>(*ad.adView()->adContentContainer());
    return web.webView()->navigate(url, platform::ui::WebView::NavigationType::LinkClicked);
  }

  zvtest::FakeClockScope clock_;
  htmladtest::PageHostScope pages_;
  htmladtest::PresentingWindow window_;
  std::shared_ptr<RecordingInterstitialListener> listener_ =
      std::make_shared<RecordingInterstitialListener>();
  // Declared last, so the page host and the window exist before the ad view is created and are
  // still there when it is destroyed.
  std::shared_ptr<VVInterstitialAdInternal> ad_ =
      VVInterstitialAdInternal::make("P", interstitialAdData(), 50);
};

TEST_F(InterstitialInternalTest, OrientationsFollowTheAd) {
  struct Case {
    std::int32_t orientation;
    unsigned mask;
  };
  // Landscape and portrait alternate on the same ad, so each load has to change the mask; a value
  // left over from the previous turn would fail.
  for (const Case& c : {Case{4, 24}, Case{1, 6}, Case{3, 24}, Case{2, 6}}) {
    ad_->loadAdFromMarkup("<p>x</p>", "go();", c.orientation);
    EXPECT_EQ(ad_->supportedInterfaceOrientations(), c.mask) << c.orientation;
    EXPECT_EQ(static_cast<int>(ad_->preferredInterfaceOrientationForPresentation()), c.orientation);
  }
}

TEST_F(InterstitialInternalTest, ShowingLogsTheImpressionAndCloseReturnsTheUserOnce) {
  // Starting from a hidden bar means the close must leave it hidden; simply showing the bar again
  // would fail the check further down.
  platform::Application::sharedApplication()->setStatusBarHidden(true);
  ad_->loadAd();
  platform::RunLoop::main().drain();
  ASSERT_TRUE(ad_->isAdValid());
  // The missing root is rejected before the modal flag or the status bar is touched, so the real
  // show below still works.
  EXPECT_THROW(ad_->showAdFromRootViewController(nullptr), platform::Exception);
  // Empties the list, so that the later check sees only what the showing and the close recorded.
  takeClientEvents();

  // A second show while the first presentation is under way is refused.
  std::optional<bool> secondShow;
  const int hook = platform::ui::ViewController::addAppearanceHook(
      [&](platform::ui::ViewController& controller, platform::ui::AppearanceEvent event, bool) {
        // The hook hears of other controllers and events too. WillAppear of this ad comes before
        // the presentation's completion, so the modal flag is still up and the nested show returns
        // false.
        if (&controller == ad_.get() && event == platform::ui::AppearanceEvent::WillAppear) {
          secondShow = ad_->showAdFromRootViewController(window_.root);
        }
      });
  EXPECT_TRUE(ad_->showAdFromRootViewController(window_.root));
  platform::ui::ViewController::removeAppearanceHook(hook);
  EXPECT_EQ(secondShow, false);
  EXPECT_EQ(window_.root->presentedViewController(), ad_);
  EXPECT_EQ(ad_->adView()->frame(), (platform::ui::Rect{0, 0, 320, 568}));
  EXPECT_TRUE(platform::Application::sharedApplication()->isStatusBarHidden());
  EXPECT_EQ(pages_.host->scripts.back(), "vavezaziAd.sendImpression();");
  // The activation command runs just before the impression call, so it is the second to last
  // script.
  EXPECT_EQ(pages_.host->scripts[pages_.host->scripts.size() - 2], "start();");

  clock_.advance(4);
  EXPECT_FALSE(tapInAd(*ad_, "vvad://close"));
  // "did-close" carries no suffix: by the time it arrives the root presents nothing any more,
  // whereas "will-close" is sent before the dismissal.
  EXPECT_THAT(listener_->calls,
              ElementsAre("load", "impression (shown)", "will-close (shown)", "did-close"));
  EXPECT_TRUE(platform::Application::sharedApplication()->isStatusBarHidden());
  // The clock moved 4 seconds between the show and the close, hence 4000 milliseconds.
  EXPECT_THAT(takeClientEvents(), ElementsAre(R"(bounceback {"AdAction":"2","Time":"4000"})"));
  EXPECT_FALSE(ad_->interstitialOpenedTime());
  ad_->adViewWillClose(*ad_->adView());  // a second close sends no second bounceback
  EXPECT_THAT(takeClientEvents(), ::testing::IsEmpty());
}

TEST_F(InterstitialInternalTest, AShowTheRootCannotPresentFailsAndALaterShowWorks) {
  auto application = platform::Application::sharedApplication();
  ad_->loadAd();
  platform::RunLoop::main().drain();
  ASSERT_TRUE(ad_->isAdValid());
  // The root presents something else: the platform refuses and completes nothing.
  auto other = std::make_shared<platform::ui::ViewController>();
  window_.root->presentViewController(other, false);
  EXPECT_FALSE(ad_->showAdFromRootViewController(window_.root));
  // A refused show leaves nothing behind: the flag is down, the bar is visible again and no
  // opening time is kept.
  EXPECT_FALSE(ad_->adView()->isModalViewPresenting());
  EXPECT_FALSE(application->isStatusBarHidden());
  EXPECT_FALSE(ad_->interstitialOpenedTime());
  window_.root->dismissViewController(false);

  // A second show after a finished presentation cannot present the ad again.
  EXPECT_TRUE(ad_->showAdFromRootViewController(window_.root, false));
  // The ad is valid and its modal flag is down, so this call gets as far as presenting and is
  // refused there, because the root already shows the ad.
  EXPECT_FALSE(ad_->showAdFromRootViewController(window_.root, false));
  EXPECT_FALSE(ad_->adView()->isModalViewPresenting());
  // The refused show found the bar hidden and put it back to hidden, as the ad is still on screen.
  EXPECT_TRUE(application->isStatusBarHidden());
  // Closing still returns the status bar as it was before the first show.
  EXPECT_FALSE(tapInAd(*ad_, "vvad://close"));
  platform::RunLoop::main().drain();
  EXPECT_FALSE(window_.root->presentedViewController());
  EXPECT_FALSE(application->isStatusBarHidden());
  // After the close the same controller can be shown again without another load.
  EXPECT_TRUE(ad_->showAdFromRootViewController(window_.root, false));
  EXPECT_EQ(window_.root->presentedViewController(), ad_);
}

TEST_F(InterstitialInternalTest, AnAdWithoutMarkupDoesNotShow) {
  // A string instead of a map gives a controller whose ad is invalid, and the show returns false
  // before it presents anything.
  auto empty = VVInterstitialAdInternal::make("P", platform::Value("no data"), 50);
  EXPECT_FALSE(empty->isAdValid());
  EXPECT_FALSE(empty->showAdFromRootViewController(window_.root));
  EXPECT_FALSE(window_.root->presentedViewController());
}

TEST_F(InterstitialInternalTest, ABannersSecondaryInterstitialShowsAndReturnsTheUser) {
  // Records only the two click calls, so the banner's load and impression do not appear in the
  // lists compared below.
  class BannerListener : public VVAdViewDelegate {
   public:
    void adViewDidClick(VVAdView&) override { calls.push_back("click"); }
    void adViewDidFinishHandlingClick(VVAdView&) override { calls.push_back("finish"); }
    std::vector<std::string> calls;
  };
  auto listener = std::make_shared<BannerListener>();
  auto data = interstitialAdData();
  // Needed to tell the two models apart: the banner must keep this URL and the secondary's copy
  // must lose it.
  data.set("native_impression_report_url", "https://ads.test/imp");
  auto banner = VVAdViewInternal::make(data, 50, VVAdSizeBanner320x50, window_.root);
  banner->setDelegate(listener);
  window_.root->view()->addSubview(banner);
  platform::RunLoop::main().drain();

  auto& web = static_cast<VVAdWebContentContainer&>(*banner->adContentContainer());
  EXPECT_FALSE(web.webView()->navigate("vvad://show_interstitial",
                                       platform::ui::WebView::NavigationType::LinkClicked));
  auto secondary =
      std::dynamic_pointer_cast<VVInterstitialAdInternal>(window_.root->presentedViewController());
  // Asserted before use, since the cast gives null if the root presents nothing or a controller of
  // another type.
  ASSERT_TRUE(secondary);
  // The banner's click stays open for as long as the secondary is on show; "finish" follows only
  // when it closes.
  EXPECT_THAT(listener->calls, ElementsAre("click"));
  // The secondary's page loads on the run loop, so its markup is checked after this drain.
  platform::RunLoop::main().drain();
  EXPECT_EQ(pages_.host->markup.back(), "<p>More ringtones</p>");
  // It shows the banner's ad without its impression report, which the banner sends alone.
  ASSERT_TRUE(secondary->adView()->offsiteAd());
  EXPECT_EQ(secondary->adView()->offsiteAd()->requestId(), "R9");
  EXPECT_FALSE(secondary->adView()->offsiteAd()->nativeImpressionReportURL());
  // Would fail if both views shared one model, because the secondary's URL has been cleared.
  EXPECT_TRUE(banner->offsiteAd()->nativeImpressionReportURL());

  EXPECT_FALSE(tapInAd(*secondary, "vvad://close"));
  EXPECT_FALSE(window_.root->presentedViewController());
  EXPECT_THAT(listener->calls, ElementsAre("click", "finish"));
}

TEST_F(InterstitialInternalTest, TheShownInterstitialDraws) {
  ad_->loadAd();
  platform::RunLoop::main().drain();
  // Showing gives the view its full-screen frame, so the picture is compared afterwards.
  ASSERT_TRUE(ad_->showAdFromRootViewController(window_.root));
  adtest::expectLooksLikePicture(*ad_->view(),
                                 std::filesystem::path(__FILE__).parent_path() / "testdata",
                                 "html-interstitial", 1);
}

}  // namespace
