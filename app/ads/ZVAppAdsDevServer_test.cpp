// The app's ads against the development server's ad endpoint, with the ad units the app's
// bundle configures.
#include <gtest/gtest.h>

#include <filesystem>

#include "ads/core/VVAdSettings.h"
#include "ads/views/adapters/views/VVInterstitialAdInternal.h"
#include "app/ads/VavezaziInterstitialCustomEvent.h"
#include "app/ads/ZVAppAds.h"
#include "app/ads/ZVMediatedInterstitialAd.h"
#include "app/screens/ringtones/MyRingtonesViewController.h"
#include "app/screens/ringtones/RingtoneScreensTestFixture.h"
#include "app/screens/ringtones/ZVRingtoneAdsHooks.h"
#include "app/screens/wallpapers/ZVNativeAdsHooks.h"
#include "platform/app/Bundle.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/mediation/MPAdUnitSettings.h"
#include "platform/mediation/MPLogging.h"
#include "platform/mediation/MPMediationJournal.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/StaticPageHost.h"
#include "platform/ui/WebView.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"
#include "testing/pictures/GoldenPicture.h"
#include "tools/devserver/DevServer.h"

namespace {

using platform::Value;

// Runs a development server inside the test and lets the app load from it with the units of its
// real bundle. The constructor leaves the ads uninstalled, so each test decides whether
// ZVAppAds::install() runs, and the destructor takes back the static state that either of them
// set.
class AppAdsDevServerTest : public zvringtonestest::RingtoneScreensTest {
 protected:
  AppAdsDevServerTest() {
    // The tests look for the interstitial's messages in the captured log, so nothing may be held
    // back by level. The destructor sets the level to Info again.
    platform::MPLogSetLevel(platform::MPLogLevelAll);
    // The ad's page is drawn as the app host draws it.
    platform::ui::StaticPageHost::installAsDefault();
    devserver::DevServerOptions options;
    options.dataDirectory = home_.path() + "/devserver";
    adServer_ = std::make_unique<devserver::DevServer>(options);
    // Port 0 lets the system pick a free one, so runs side by side do not collide; the port it
    // returns goes into the base URL below.
    auto port = adServer_->start(0);
    // gtest's ASSERT macros cannot be used in a constructor, so a failure is recorded and the code
    // goes on. That is why port 0 and an empty Value stand ready further down.
    EXPECT_TRUE(port.ok());
    auto appBundle = platform::Bundle::open(
        (std::filesystem::path(__FILE__).parent_path() / "../bundle").string());
    EXPECT_TRUE(appBundle);
    const Value units =
        appBundle
            ? (*appBundle)->objectForInfoDictionaryKey(platform::MPAdUnitConfiguration::kSettingKey)
            : Value();
    // Takes over only the ad units from the app's bundle and pairs them with the local base URL,
    // so the requests go to this server.
    environment_.setBundle(platform::Bundle::withInfo(Value::map(
        {{platform::MPAdUnitConfiguration::kSettingKey, units},
         {VVAdSettings::kInfoDictionaryKey,
          Value::map({{VVAdSettings::kBaseURLKey,
                       "http://127.0.0.1:" + std::to_string(port.ok() ? *port : 0) + "/"}})}})));
  }
  ~AppAdsDevServerTest() override {
    platform::MPLogSetLevel(platform::MPLogLevelInfo);
    platform::ui::WebView::setDefaultHostFactory(nullptr);
    ZVInterstitialAd::setFactory(nullptr);
    ZVNativeAdsHooks::setFactory(nullptr);
    ZVRingtoneAdsHooks::setCurrent(nullptr);
  }

  // Declared first, so it captures from before the constructor's body until after the server and
  // the environment are gone.
  zvtest::LogCapture log_;
  std::unique_ptr<devserver::DevServer> adServer_;
  platform::EnvironmentScope environment_;
};

TEST_F(AppAdsDevServerTest, WithoutTheInstallTheMyRingtonesScreenAsksForNoAd) {
  // The fixture installs nothing, and this also clears a factory set earlier in the process, so
  // the result does not depend on the order of the tests.
  ZVInterstitialAd::setFactory(nullptr);
  auto screen = std::make_shared<MyRingtonesViewController>();
  show(screen);
  settle();
  EXPECT_FALSE(screen->adView());
}

TEST_F(AppAdsDevServerTest, TheMyRingtonesUnitAsksTheInterstitialCustomEventByName) {
  // Must come before the screen is shown, because the screen gets its ad from the factory
  // installed here.
  ZVAppAds::install();
  auto screen = std::make_shared<MyRingtonesViewController>();
  show(screen);
  auto ad = std::dynamic_pointer_cast<ZVMediatedInterstitialAd>(screen->adView());
  ASSERT_TRUE(ad);
  EXPECT_EQ(ad->controller()->adUnitId(), MyRingtonesViewController::kInterstitialAdUnitID);
  auto event =
      std::dynamic_pointer_cast<VavezaziInterstitialCustomEvent>(ad->controller()->customEvent());
  ASSERT_TRUE(event);
  ASSERT_TRUE(event->vvInterstitialAd());
  // The test sets this ID nowhere itself: it comes from the unit's settings in the app's bundle,
  // so a change there has to be made here too.
  EXPECT_EQ(event->vvInterstitialAd()->placementID(), "zorvik_my_ringtones_interstitial");
  // The wait ends as soon as loading stops, which alone does not prove that an ad came; the
  // presented controller checked below does.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !ad->controller()->loading(); },
                                                 zvtest::kHangSeconds));
  // The test does not ask for the show itself. The end of the load reaches
  // interstitialDidLoadAd(), which runs the callback the screen gave when it made the ad.
  settle();

  // Loaded, the screen shows it at once, over the whole window, once.
  auto shown = std::dynamic_pointer_cast<VVInterstitialAdInternal>(nav_->presentedViewController());
  ASSERT_TRUE(shown);
  // A shown ad is used up, so the controller is no longer ready although it loaded successfully.
  EXPECT_FALSE(ad->isReady());
  EXPECT_TRUE(event->vvInterstitialAd()->isInitialized());
  EXPECT_EQ(event->vvInterstitialAd()->showCount(), 1u);
  EXPECT_TRUE(log_.contains("Vavezazi interstitial ad was presented"));
  EXPECT_EQ(
      platform::MPMediationJournal::lines().back(),
      std::string("interstitial ") + MyRingtonesViewController::kInterstitialAdUnitID + ": shown");
  ad->showFromViewController(*screen);  // shown already: nothing
  EXPECT_EQ(event->vvInterstitialAd()->showCount(), 1u);
  window_->layoutIfNeeded();
  const auto picture = platform::ui::renderView(*window_, 1);
  zvtest::writePictureBesideTheTests(picture, "ads-my-ringtones-interstitial.png");
  zvtest::expectLikeGoldenPicture(
      picture,
      std::filesystem::path(__FILE__).parent_path() / "testdata" / "my-ringtones-interstitial.png",
      0.01);

  // The ad's close takes it away and the framework hears it.
  shown->exitInterstitial();
  settle();
  EXPECT_FALSE(nav_->presentedViewController());
  EXPECT_TRUE(log_.contains("Vavezazi interstitial ad was closed"));
}

}  // namespace
