/*
 * Tests the banner and interstitial adapters at three depths. First they are driven directly, with
 * a listener that writes down each callback. Then whole placements run on a scripted provider,
 * from the request through display to the impression, refresh or close. Last, the same placements
 * load from a development server over HTTP. Pages go to a test host that keeps the markup and
 * scripts it is given, and page loads finish only when the main run loop is drained.
 */
#include "ads/display/adapters/VVANBannerAdAdapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ads/core/VVAdSettings.h"
#include "ads/display/ScriptedAdTestSupport.h"
#include "ads/display/adapters/VVANInterstitialAdAdapter.h"
#include "ads/views/adapters/views/AdPicturesTestSupport.h"
#include "ads/views/adapters/views/HTMLAdTestSupport.h"
#include "ads/views/adapters/views/VVInterstitialAdInternal.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/Environment.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"
#include "tools/devserver/DevServer.h"

namespace {

using ::testing::ElementsAre;

// Data that both kinds of ad accept; the text ends up inside the markup.
platform::Value networkAdData(const std::string& text) {
  return platform::Value::map(
      {{"request_id", "R3"}, {"markup", "<p>" + text + "</p>"}, {"activation_command", "show();"}});
}

// Writes each callback as a short string in order of arrival, so a test can compare the whole
// sequence. One flag, takesOptional, answers all three questions about optional calls.
class RecordingAdapterListener : public VVDisplayAdAdapterDelegate {
 public:
  void adapterDidClick(VVDisplayAdAdapter&, const std::optional<std::string>& url,
                       bool playerHandles) override {
    // A click without a URL that the player doesn't handle reads "click nil NO".
    calls.push_back(std::string("click ") + (url ? *url : "nil") +
                    (playerHandles ? " YES" : " NO"));
  }
  void adapterDidLoad(VVDisplayAdAdapter&) override { calls.push_back("load"); }
  void adapterDidFailWithError(VVDisplayAdAdapter&, const platform::Error& e) override {
    calls.push_back("fail " + std::to_string(e.code));
  }
  void adapterWillLogImpression(VVDisplayAdAdapter&) override { calls.push_back("impression"); }
  void adapterDidFinishHandlingClick(VVDisplayAdAdapter&) override { calls.push_back("finish"); }
  void adapterWillUnload(VVDisplayAdAdapter&) override { calls.push_back("will-unload"); }
  void adapterDidUnload(VVDisplayAdAdapter&) override { calls.push_back("did-unload"); }
  bool respondsToAdapterDidFinishHandlingClick() const override { return takesOptional; }
  bool respondsToAdapterWillUnload() const override { return takesOptional; }
  bool respondsToAdapterDidUnload() const override { return takesOptional; }

  bool takesOptional = true;
  std::vector<std::string> calls;
};

class NetworkAdapterTest : public ::testing::Test {
 protected:
  zvtest::FakeClockScope clock_;
  htmladtest::PageHostScope pages_;
  htmladtest::PresentingWindow window_;
  std::shared_ptr<RecordingAdapterListener> listener_ =
      std::make_shared<RecordingAdapterListener>();
};

// The data is a plain string instead of a map. The run loop is never drained here, so both
// failures must have been reported before loadAdData() returned.
TEST_F(NetworkAdapterTest, DataWithoutAnAdFailsInsideTheLoadCall) {
  auto banner = std::make_shared<VVANBannerAdAdapter>();
  banner->setDelegate(listener_);
  banner->loadAdData(platform::Value("no ad"), VVAdSizeBanner320x50, 1, "P", 50);
  auto interstitial = std::make_shared<VVANInterstitialAdAdapter>();
  interstitial->setDelegate(listener_);
  interstitial->loadAdData(platform::Value("no ad"), VVAdSizeFullScreen, 1, "P", 50);
  EXPECT_THAT(listener_->calls, ElementsAre("fail 1001", "fail 1001"));
}

TEST_F(NetworkAdapterTest, CallbacksAreTranslatedAndOptionalOnesSentOnlyWhenTaken) {
  // The same steps run twice. With the optional calls taken the journal has 11 entries; without
  // them "finish", "will-unload" and "did-unload" drop out and 8 remain, in the same order.
  for (bool takesOptional : {true, false}) {
    SCOPED_TRACE(takesOptional);
    listener_->takesOptional = takesOptional;
    listener_->calls.clear();
    auto banner = std::make_shared<VVANBannerAdAdapter>();
    banner->setDelegate(listener_);
    banner->loadAdData(networkAdData("banner"), VVAdSizeBanner320x50, 1, "P", 50);
    platform::RunLoop::main().drain();  // loaded once its page is in
    auto& view = *banner->internalView();
    // The callbacks are called by hand, as the view would call them, so only the adapter's
    // translation is under test.
    banner->adViewDidClick(view);
    banner->adViewDidFinishHandlingClick(view);
    banner->adViewWillLogImpression(view);
    // Code 7 here and 8 for the interstitial tell the two failures apart in the shared journal.
    banner->adViewDidFailWithError(view, platform::Error("test", 7));

    auto interstitial = std::make_shared<VVANInterstitialAdAdapter>();
    interstitial->setDelegate(listener_);
    interstitial->loadAdData(networkAdData("interstitial"), VVAdSizeFullScreen, 1, "P", 50);
    platform::RunLoop::main().drain();
    // An interstitial is presented as a controller and not placed in a view, so it offers no ad
    // view.
    EXPECT_EQ(interstitial->adView(), nullptr);
    auto& ad = *interstitial->target();
    interstitial->interstitialAdDidClick(ad);
    interstitial->interstitialAdWillClose(ad);
    interstitial->interstitialAdDidClose(ad);
    interstitial->interstitialAdWillLogImpression(ad);
    interstitial->interstitialAdDidFailWithError(ad, platform::Error("test", 8));
    if (takesOptional) {
      EXPECT_THAT(listener_->calls,
                  ElementsAre("load", "click nil NO", "finish", "impression", "fail 7", "load",
                              "click nil NO", "will-unload", "did-unload", "impression", "fail 8"));
    } else {
      EXPECT_THAT(listener_->calls, ElementsAre("load", "click nil NO", "impression", "fail 7",
                                                "load", "click nil NO", "impression", "fail 8"));
    }
  }
}

// The number is the placement type, 1 for banner and 2 for interstitial, so the same id "AN" must
// lead to two different classes. The cast gives null both for a missing adapter and for one of the
// wrong class.
TEST_F(NetworkAdapterTest, TheRegistryBuildsInTheNetworkAdaptersForBannersAndInterstitials) {
  EXPECT_TRUE(std::dynamic_pointer_cast<VVANBannerAdAdapter>(
      VVAdAdapterManager::adapterInstanceForId("AN", 1)));
  EXPECT_TRUE(std::dynamic_pointer_cast<VVANInterstitialAdAdapter>(
      VVAdAdapterManager::adapterInstanceForId("AN", 2)));
  EXPECT_EQ(VVAdAdapterManager::builtInClassesForPlacementType(2)->count("AN"), 1u);
}

TEST_F(NetworkAdapterTest, ABannerPlacementLoadsIsSeenLogsOneImpressionAndReloads) {
  class BannerJournal : public VVAdViewDelegate {
   public:
    void adViewDidLoad(VVAdView&) override { calls.push_back("load"); }
    void adViewWillLogImpression(VVAdView&) override { calls.push_back("impression"); }
    std::vector<std::string> calls;
  };
  auto journal = std::make_shared<BannerJournal>();
  auto banner = std::make_shared<VVAdView>("P", VVAdSizeBanner320x50, window_.root);
  banner->setDelegate(journal);
  std::vector<std::shared_ptr<adstest::ScriptedAdProvider>> providers;
  // Each request makes a new provider and all are kept, so the size of the list is the number of
  // requests so far.
  banner->adController()->setAdProviderFactory([&](std::weak_ptr<VVAdProviderDelegate> d) {
    providers.push_back(std::make_shared<adstest::ScriptedAdProvider>(std::move(d)));
    return providers.back();
  });
  window_.root->view()->addSubview(banner);
  banner->loadAd();
  auto definition = std::make_shared<VVAdPlacementDefinition>();
  // The refresh after 30 seconds and the 50 percent viewability come from the placement's
  // definition and not from the candidate, so the response below has to carry it.
  definition->setRefreshInterval(30);
  definition->setMinViewabilityPercentage(50);
  providers.back()->answer(adstest::adsResponse({{"AN", networkAdData("Ringtones")}}, definition));
  platform::RunLoop::main().drain();  // the ad is loaded once its page is in
  ASSERT_EQ(banner->subviews().size(), 1u);
  EXPECT_TRUE(std::dynamic_pointer_cast<VVAdViewInternal>(banner->subviews()[0]));
  EXPECT_EQ(journal->calls.front(), "load");
  platform::RunLoop::main().drain();
  // The reference picture is found beside this source file through __FILE__, so the source tree
  // must be there when the test runs.
  adtest::expectLooksLikePicture(
      *banner, std::filesystem::path(__FILE__).parent_path() / "testdata", "banner-320x50");

  // The impression needs the ad to be seen for some time, so each poll moves the fake clock by
  // half a second until it is logged. The limit only keeps a broken run from hanging.
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] {
        clock_.advance(0.5);
        return std::count(journal->calls.begin(), journal->calls.end(), "impression") > 0;
      },
      zvtest::kHangSeconds));
  // Two more seconds in view must not log a second impression, neither to the delegate nor as a
  // script in the page.
  for (int i = 0; i < 4; ++i) clock_.advance(0.5);
  EXPECT_EQ(std::count(journal->calls.begin(), journal->calls.end(), "impression"), 1);
  EXPECT_EQ(std::count(pages_.host->scripts.begin(), pages_.host->scripts.end(),
                       "vavezaziAd.sendImpression();"),
            1);
  // Counted just before the clock moves, so the difference covers only the 30 seconds of the
  // refresh interval.
  const std::size_t requests = providers.size();
  clock_.advance(30);
  EXPECT_EQ(providers.size(), requests + 1);  // the refresh asked again
}

TEST_F(NetworkAdapterTest, AnInterstitialPlacementLoadsShowsAndClosesThroughItsAd) {
  class InterstitialJournal : public VVInterstitialAdDelegate {
   public:
    void interstitialAdDidLoad(VVInterstitialAd&) override { calls.push_back("load"); }
    void interstitialAdWillClose(VVInterstitialAd&) override { calls.push_back("will-close"); }
    void interstitialAdDidClose(VVInterstitialAd&) override { calls.push_back("did-close"); }
    std::vector<std::string> calls;
  };
  auto journal = std::make_shared<InterstitialJournal>();
  auto interstitial = std::make_shared<VVInterstitialAd>("P");
  interstitial->setDelegate(journal);
  // A single pointer is enough because this ad is loaded once; a second request would replace the
  // provider. It is set during loadAd(), so the test can answer right after that call.
  std::shared_ptr<adstest::ScriptedAdProvider> provider;
  interstitial->adController()->setAdProviderFactory([&](std::weak_ptr<VVAdProviderDelegate> d) {
    provider = std::make_shared<adstest::ScriptedAdProvider>(std::move(d));
    return provider;
  });
  interstitial->loadAd();
  provider->answer(adstest::adsResponse({{"AN", networkAdData("Full screen")}}));
  platform::RunLoop::main().drain();
  EXPECT_THAT(journal->calls, ::testing::Contains("load"));
  ASSERT_TRUE(interstitial->isAdValid());
  ASSERT_TRUE(interstitial->showAdFromRootViewController(window_.root));
  auto shown =
      std::dynamic_pointer_cast<VVInterstitialAdInternal>(window_.root->presentedViewController());
  ASSERT_TRUE(shown);
  // Showing the ad sends the impression script at once, with no clock advance, unlike the banner,
  // which has to be seen first.
  EXPECT_EQ(pages_.host->scripts.back(), "vavezaziAd.sendImpression();");

  // The cast is unchecked and holds because the candidate's data is HTML markup, which is shown in
  // a web container.
  auto& web = static_cast<VVAdWebContentContainer&>(*shown->adView()->adContentContainer());
  // The close link is run as a command, so the navigation itself is refused (false). The ad is
  // gone by the time the call returns, and the next check needs no drain.
  EXPECT_FALSE(
      web.webView()->navigate("vvad://close", platform::ui::WebView::NavigationType::LinkClicked));
  EXPECT_FALSE(window_.root->presentedViewController());
  // The matcher ignores order and extra entries, so this shows that both callbacks came but not
  // which was first.
  EXPECT_THAT(journal->calls, ::testing::IsSupersetOf({"will-close", "did-close"}));
}

TEST_F(NetworkAdapterTest, TheDevelopmentServersPlacementsShowItsCannedHTMLAds) {
  // Declared before the server, so the directory is removed only after the server that keeps its
  // data there has been destroyed.
  zvtest::TempHome home;
  devserver::DevServerOptions options;
  options.dataDirectory = home.path() + "/devserver";
  devserver::DevServer server(options);
  // Port 0 lets the system pick a free port, so runs side by side don't collide. The chosen port
  // goes into the base URL below, which is how the ads find this server without a scripted
  // provider.
  auto port = server.start(0);
  ASSERT_TRUE(port.ok());
  platform::EnvironmentScope settings;
  settings.setBundle(platform::Bundle::withInfo(platform::Value::map(
      {{VVAdSettings::kInfoDictionaryKey,
        platform::Value::map(
            {{VVAdSettings::kBaseURLKey, "http://127.0.0.1:" + std::to_string(*port) + "/"}})}})));

  auto banner = std::make_shared<VVAdView>("display-banner", VVAdSizeBanner320x50, window_.root);
  banner->loadAd();
  // The reply comes over a real connection, so a single drain isn't enough and the loop runs until
  // the ad is valid.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return banner->isAdValid(); },
                                                 zvtest::kHangSeconds));
  auto bannerView = std::dynamic_pointer_cast<VVAdViewInternal>(banner->adView());
  ASSERT_TRUE(bannerView);
  // The server's request id is "dev-" followed by the placement id, so it shows which placement
  // was answered.
  EXPECT_EQ(bannerView->offsiteAd()->requestId(), "dev-display-banner");
  platform::RunLoop::main().drain();
  EXPECT_THAT(pages_.host->markup.back(), ::testing::HasSubstr("Zorvik development banner"));

  auto interstitial = std::make_shared<VVInterstitialAd>("display-interstitial");
  interstitial->loadAd();
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return interstitial->isAdValid(); },
                                                 zvtest::kHangSeconds));
  ASSERT_TRUE(interstitial->showAdFromRootViewController(window_.root));
  auto shown =
      std::dynamic_pointer_cast<VVInterstitialAdInternal>(window_.root->presentedViewController());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->adView()->offsiteAd()->requestId(), "dev-display-interstitial");
  platform::RunLoop::main().drain();
  EXPECT_THAT(pages_.host->markup.back(), ::testing::HasSubstr("Zorvik development interstitial"));
  // The window belongs to the fixture and outlives this body, so the ad is taken down while the
  // interstitial and the server still exist.
  shown->dismissViewController(false);
}

}  // namespace
