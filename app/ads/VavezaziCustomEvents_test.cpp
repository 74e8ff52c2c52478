/*
 * Exercises the banner, interstitial and native custom events, and the native adapter, from the
 * framework's side. A recording delegate writes each callback down as a short word, so a test can
 * compare the whole sequence, and a log capture checks the messages written on the way. Ads are
 * driven by calling the callbacks directly, by a scripted provider, or by filling a native ad from
 * metadata, so no ad server is needed. The fixture sets process-wide state, such as the log level
 * and the list of made adapters, and puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ads/core/VVAdSettings.h"
#include "ads/display/ScriptedAdTestSupport.h"
#include "app/ads/VavezaziBannerCustomEvent.h"
#include "app/ads/VavezaziInterstitialCustomEvent.h"
#include "app/ads/VavezaziNativeAdAdapter.h"
#include "app/ads/VavezaziNativeCustomEvent.h"
#include "platform/app/Bundle.h"
#include "platform/app/DeviceFacts.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/mediation/MPLogging.h"
#include "platform/mediation/MPNativeAd.h"
#include "platform/mediation/MPNativeAdConstants.h"
#include "platform/mediation/MPNativeAdRendering.h"
#include "platform/ui/ImageLoader.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace {

using platform::Value;

// The framework's side of the three custom events, recording every call in order.
class RecordingFramework : public platform::MPBannerCustomEventDelegate,
                           public platform::MPInterstitialCustomEventDelegate,
                           public platform::MPNativeCustomEventDelegate {
 public:
  // The same controller is returned each time, so tests can check by identity that it was passed
  // on to the ad.
  std::shared_ptr<platform::ui::ViewController> viewControllerForPresentingModalView() override {
    return root;
  }
  void bannerCustomEventDidLoadAd(platform::MPBannerCustomEvent&,
                                  const platform::ui::ViewPtr& ad) override {
    calls.push_back("load");
    // Kept so that a test can check that the framework received the very view the event had
    // loaded.
    bannerAd = ad;
  }
  void bannerCustomEventDidFailToLoadAdWithError(platform::MPBannerCustomEvent&,
                                                 const platform::OptionalError& error) override {
    failed(error);
  }
  void bannerCustomEventWillBeginAction(platform::MPBannerCustomEvent&) override {
    calls.push_back("begin");
  }
  void bannerCustomEventDidFinishAction(platform::MPBannerCustomEvent&) override {
    calls.push_back("finish");
  }
  // These two are recorded like other calls, which lets the banner test see that an impression is
  // counted before the load is reported.
  void trackImpression() override { calls.push_back("impression"); }
  void trackClick() override { calls.push_back("click"); }

  void interstitialCustomEventDidLoadAd(platform::MPInterstitialCustomEvent&,
                                        const std::shared_ptr<void>&) override {
    calls.push_back("load");
  }
  void interstitialCustomEventDidFailToLoadAdWithError(
      platform::MPInterstitialCustomEvent&, const platform::OptionalError& error) override {
    failed(error);
  }
  void interstitialCustomEventDidExpire(platform::MPInterstitialCustomEvent&) override {
    calls.push_back("expire");
  }
  void interstitialCustomEventWillAppear(platform::MPInterstitialCustomEvent&) override {
    calls.push_back("will appear");
  }
  void interstitialCustomEventDidAppear(platform::MPInterstitialCustomEvent&) override {
    calls.push_back("did appear");
  }
  void interstitialCustomEventWillDisappear(platform::MPInterstitialCustomEvent&) override {
    calls.push_back("will disappear");
  }
  void interstitialCustomEventDidDisappear(platform::MPInterstitialCustomEvent&) override {
    calls.push_back("did disappear");
  }
  void interstitialCustomEventDidReceiveTapEvent(platform::MPInterstitialCustomEvent&) override {
    calls.push_back("tap");
  }

  void nativeCustomEventDidLoadAd(platform::MPNativeCustomEvent&,
                                  const std::shared_ptr<platform::MPNativeAd>& ad) override {
    calls.push_back("load");
    nativeAd = ad;
  }
  void nativeCustomEventDidFailToLoadAdWithError(platform::MPNativeCustomEvent&,
                                                 const platform::Error& error) override {
    failed(error);
  }

  void failed(const platform::OptionalError& error) {
    // An error is recorded with its code, such as "fail 1001", and a missing one as "fail nil".
    // Only real errors go into `errors`, so its indexes need not line up with those of `calls`.
    calls.push_back(error ? "fail " + std::to_string(error->code) : "fail nil");
    if (error) errors.push_back(*error);
  }

  std::shared_ptr<platform::ui::ViewController> root =
      std::make_shared<platform::ui::ViewController>();
  std::vector<std::string> calls;
  std::vector<platform::Error> errors;
  platform::ui::ViewPtr bannerAd;
  std::shared_ptr<platform::MPNativeAd> nativeAd;
};

// Ads ask a closed loopback port, so a real request fails without leaving the machine.
class CustomEventTest : public ::testing::Test {
 protected:
  CustomEventTest() {
    // The base URL has to be in the main bundle's info before a test makes an ad, or requests
    // would not be directed to the closed port.
    environment_.setBundle(platform::Bundle::withInfo(
        Value::map({{VVAdSettings::kInfoDictionaryKey,
                     Value::map({{VVAdSettings::kBaseURLKey, "http://127.0.0.1:9/"}})}})));
    // All levels are let through because the tests look for information lines as well as errors.
    // The destructor sets the level to Info again.
    platform::MPLogSetLevel(platform::MPLogLevelAll);
    adstest::TestAdAdapter::registerClasses();
    // The list of made adapters is shared by all tests. Clearing it here and in the destructor
    // keeps one test from seeing another's adapters.
    adstest::TestAdAdapter::made().clear();
  }
  ~CustomEventTest() override {
    platform::MPLogSetLevel(platform::MPLogLevelInfo);
    adstest::TestAdAdapter::made().clear();
    platform::DeviceFacts::shared().reset();
  }

  // An interstitial loaded through a scripted adapter, told to the event.
  std::shared_ptr<VVInterstitialAd> loadedInterstitial(
      const std::shared_ptr<VavezaziInterstitialCustomEvent>& event) {
    auto ad = std::make_shared<VVInterstitialAd>("P");
    ad->setDelegate(event);
    std::shared_ptr<adstest::ScriptedAdProvider> provider;
    // The factory stores the provider it makes in the local variable, so that the response can be
    // given by hand below. It captures that local by reference and so may run only before this
    // helper returns.
    ad->adController()->setAdProviderFactory([&](std::weak_ptr<VVAdProviderDelegate> delegate) {
      provider = std::make_shared<adstest::ScriptedAdProvider>(std::move(delegate));
      return provider;
    });
    // The event is given the ad directly instead of through its own request, which would build an
    // ad without the scripted provider.
    event->setVVInterstitialAd(ad);
    ad->loadAd();
    // This relies on loadAd() having called the factory already, since `provider` is null until
    // then. The answer names the scripted "Test" adapter, and on return the event has reported
    // "load" to the framework.
    provider->answer(
        adstest::adsResponse({{"Test", Value::map({{"mode", "load"}, {"view", true}})}}));
    return ad;
  }

  zvtest::FakeClockScope clock_;
  zvtest::LogCapture log_;
  platform::EnvironmentScope environment_;
  std::shared_ptr<RecordingFramework> framework_ = std::make_shared<RecordingFramework>();
};

TEST_F(CustomEventTest, BannerSizesMapToTheNetworksOrAreRefusedBeforeTheIdIsChecked) {
  struct Case {
    platform::ui::Size requested;
    std::optional<VVAdSize> expected;
  };
  // The cases cover each rule and its near misses. 300x250 and 320x250 are refused because height
  // 250 needs width -1, while 728x90 and 100x50 are accepted on height alone. 320x50 also fits the
  // height 50 rule, but must give the fixed size.
  const Case cases[] = {
      {{300, 250}, std::nullopt},
      {{728, 90}, VVAdSizeFlexibleBanner90},
      {{320, 50}, VVAdSizeBanner320x50},
      {{100, 50}, VVAdSizeFlexibleBanner50},
      {{-1, 250}, VVAdSizeFlexibleRectangle250},
      {{320, 250}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.requested.width) + " x " + std::to_string(c.requested.height));
    EXPECT_EQ(VavezaziBannerCustomEvent::networkSizeForRequestedSize(c.requested), c.expected);
    auto event = std::make_shared<VavezaziBannerCustomEvent>();
    event->setDelegate(framework_);
    // The recorder and the log serve the whole loop, so both are emptied before each request to
    // keep an earlier case from satisfying a later check.
    framework_->calls.clear();
    log_.clear();
    event->requestAdWithSize(c.requested, Value::map({{"placement_id", "P"}}));
    if (c.expected) {
      ASSERT_TRUE(event->vvAdView());
      EXPECT_EQ(event->vvAdView()->adSize(), *c.expected);
      EXPECT_EQ(event->vvAdView()->placementID(), "P");
      EXPECT_EQ(event->vvAdView()->rootViewController(), framework_->root);
      EXPECT_TRUE(log_.contains("Requesting Vavezazi banner ad"));
      // An accepted request only starts the load; nothing is reported to the framework before the
      // call returns.
      EXPECT_TRUE(framework_->calls.empty());
    } else {
      // A refused size leaves no view behind and gives one failure without an error object.
      EXPECT_FALSE(event->vvAdView());
      EXPECT_EQ(framework_->calls, std::vector<std::string>{"fail nil"});
      EXPECT_TRUE(log_.contains("Invalid size for Vavezazi banner ad"));
    }
  }
  // Both wrong: the size is what is reported.
  framework_->calls.clear();
  log_.clear();
  auto event = std::make_shared<VavezaziBannerCustomEvent>();
  event->setDelegate(framework_);
  event->requestAdWithSize({300, 250}, Value::map({}));
  EXPECT_EQ(framework_->calls, std::vector<std::string>{"fail nil"});
  EXPECT_TRUE(log_.contains("Invalid size for Vavezazi banner ad"));
  EXPECT_FALSE(log_.contains("Placement ID is required"));
  // With a valid size the same event now gets as far as the id check. The calls were not cleared
  // in between, so the second "fail nil" is added to the first.
  event->requestAdWithSize({320, 50}, Value::map({}));
  EXPECT_TRUE(log_.contains("Placement ID is required for Vavezazi banner ad"));
  EXPECT_EQ(framework_->calls, (std::vector<std::string>{"fail nil", "fail nil"}));
}

TEST_F(CustomEventTest, BannerCallbacksAreLoggedAndForwarded) {
  auto event = std::make_shared<VavezaziBannerCustomEvent>();
  event->setDelegate(framework_);
  EXPECT_FALSE(event->enableAutomaticImpressionAndClickTracking());
  event->requestAdWithSize({320, 50}, Value::map({{"placement_id", "P"}}));
  // The reference stays valid because the event owns the view. The callbacks below are called by
  // hand, so no load has to finish for them to be tested.
  VVAdView& banner = *event->vvAdView();
  event->adViewDidLoad(banner);
  event->adViewDidClick(banner);
  event->adViewDidFinishHandlingClick(banner);
  event->adViewDidFailWithError(banner, platform::Error::withDescription("d", 1001, "No fill"));
  // Each count comes before the report it belongs to: "impression" before "load", and "click"
  // before "begin". The failure keeps the network's code, 1001, because the banner event passes
  // the error through.
  EXPECT_EQ(framework_->calls, (std::vector<std::string>{"impression", "load", "click", "begin",
                                                         "finish", "fail 1001"}));
  EXPECT_EQ(framework_->bannerAd.get(), &banner);
  for (const char* line : {"Vavezazi banner ad did load", "Vavezazi banner ad was clicked",
                           "Vavezazi banner ad did finish handling click",
                           "Vavezazi banner failed to load with error: No fill"}) {
    EXPECT_TRUE(log_.contains(line)) << line;
  }
  EXPECT_EQ(event->viewControllerForPresentingModalView(), framework_->root);
  // A destroyed event is no longer the banner's delegate.
  auto adView = event->vvAdView();
  // The local pointer keeps the view alive after the event is destroyed, so its delegate can still
  // be read.
  event.reset();
  EXPECT_FALSE(adView->delegate());
}

TEST_F(CustomEventTest, AnInterstitialShownBeforeItLoadedExpires) {
  auto event = std::make_shared<VavezaziInterstitialCustomEvent>();
  event->setDelegate(framework_);
  // The first show finds no ad at all, the second one an ad that was requested but has not loaded.
  // Both must end in "expire", never in an appearance.
  event->showInterstitialFromRootViewController(framework_->root);
  event->requestInterstitialWithCustomEventInfo(Value::map({{"placement_id", "P"}}));
  event->showInterstitialFromRootViewController(framework_->root);
  EXPECT_EQ(framework_->calls, (std::vector<std::string>{"expire", "expire"}));
  EXPECT_EQ(log_.count("Vavezazi interstitial ad was not loaded"), 2u);
  EXPECT_FALSE(log_.contains("will be presented"));
  ASSERT_TRUE(event->vvInterstitialAd());
  EXPECT_EQ(event->vvInterstitialAd()->placementID(), "P");
  EXPECT_TRUE(log_.contains("Requesting Vavezazi interstitial ad"));

  // Without a placement id the request fails at once, and the framework gets no error object.
  event->requestInterstitialWithCustomEventInfo(Value::map({}));
  EXPECT_EQ(framework_->calls.back(), "fail nil");
  EXPECT_TRUE(log_.contains("Placement ID is required for Vavezazi interstitial ad"));
}

TEST_F(CustomEventTest, AnInterstitialReportsItsAppearanceOnlyWhenTheShowSucceeded) {
  // The two rounds differ only in whether the adapter agrees to show. Each makes its own event and
  // ad, while the recorder and log are shared and therefore cleared first.
  for (const bool showable : {true, false}) {
    SCOPED_TRACE(showable);
    framework_->calls.clear();
    log_.clear();
    auto event = std::make_shared<VavezaziInterstitialCustomEvent>();
    event->setDelegate(framework_);
    auto ad = loadedInterstitial(event);
    ASSERT_TRUE(ad->isAdValid());
    // The last adapter made is the one that the ad just loaded is using. The flag has to be set
    // before the show, which is when it takes effect.
    adstest::TestAdAdapter::made().back()->showable = showable;
    event->showInterstitialFromRootViewController(framework_->root);
    const auto texts = log_.texts();
    if (showable) {
      EXPECT_EQ(framework_->calls, (std::vector<std::string>{"load", "will appear", "did appear"}));
      const auto will =
          std::find(texts.begin(), texts.end(), "Vavezazi interstitial ad will be presented");
      const auto was =
          std::find(texts.begin(), texts.end(), "Vavezazi interstitial ad was presented");
      // Both checks are needed. A missing first line would make `will` the end iterator and fail
      // this comparison, but a missing second line would pass it, and only the next check catches
      // that.
      EXPECT_LT(will, was);
      EXPECT_NE(was, texts.end());
    } else {
      // The refused show reaches the framework as the network's failure, and only so.
      EXPECT_EQ(framework_->calls, (std::vector<std::string>{"load", "will appear", "fail nil"}));
      EXPECT_FALSE(log_.contains("Vavezazi interstitial ad was presented"));
      EXPECT_TRUE(log_.contains("Vavezazi intersitital ad failed to load with error: "));
    }
    EXPECT_TRUE(log_.contains("Vavezazi intersitital ad was loaded. Can present now"));
  }
}

TEST_F(CustomEventTest, InterstitialCallbacksAreLoggedAndForwarded) {
  auto event = std::make_shared<VavezaziInterstitialCustomEvent>();
  event->setDelegate(framework_);
  auto ad = loadedInterstitial(event);
  event->interstitialAdDidClick(*ad);
  event->interstitialAdWillClose(*ad);
  event->interstitialAdDidClose(*ad);
  event->interstitialAdDidFailWithError(*ad, platform::Error::withDescription("d", 1000, "Oops"));
  // The failure is "fail nil" even though the ad reported code 1000: unlike the banner event, this
  // one drops the error and keeps its text only in the log.
  EXPECT_EQ(framework_->calls, (std::vector<std::string>{"load", "tap", "will disappear",
                                                         "did disappear", "fail nil"}));
  for (const char* line :
       {"Vavezazi interstitial ad was clicked", "Vavezazi interstitial ad will close",
        "Vavezazi interstitial ad was closed",
        "Vavezazi intersitital ad failed to load with error: Oops"}) {
    EXPECT_TRUE(log_.contains(line)) << line;
  }
  // The ad is also held by the local pointer, so it outlives the event and its delegate can be
  // seen to be empty.
  event.reset();
  EXPECT_FALSE(ad->delegate());
}

std::shared_ptr<VVNativeAd> filledNativeAd(Value metadata) {
  // Filling the ad from metadata stands in for a load: no request is made and no delegate is told,
  // so a test calls nativeAdDidLoad() itself where it needs it.
  auto ad = std::make_shared<VVNativeAd>(std::string("P"));
  ad->populateFromDataModel(VVNativeAdDataModel::initWithMetadata(metadata), 0, {}, {}, {}, {});
  return ad;
}

TEST_F(CustomEventTest, NativePropertiesHoldWhatTheAdHas) {
  struct Case {
    const char* name;
    Value metadata;
    Value expected;
  };
  // The placement id is present in every case, while a field the ad lacks adds no key at all, not
  // even a null one. Ratings are brought to a scale of five: 4 of 5 gives 4.0 and 3 of 10 gives 3
  // / 10 * 5 = 1.5. With scale 0 the rating is left out. Pictures appear as their URL strings.
  const Case cases[] = {
      {"nothing", Value::map({}), Value::map({{"placementID", "P"}})},
      {"no rating scale",
       Value::map({{"title", "T"}, {"star_rating", Value::map({{"value", 4}, {"scale", 0}})}}),
       Value::map({{platform::kAdTitleKey, "T"}, {"placementID", "P"}})},
      {"four of five", Value::map({{"star_rating", Value::map({{"value", 4}, {"scale", 5}})}}),
       Value::map({{platform::kAdStarRatingKey, 4.0}, {"placementID", "P"}})},
      {"three of ten", Value::map({{"star_rating", Value::map({{"value", 3}, {"scale", 10}})}}),
       Value::map({{platform::kAdStarRatingKey, 1.5}, {"placementID", "P"}})},
      {"everything",
       Value::map({{"title", "T"},
                   {"body", "B"},
                   {"call_to_action", "Install"},
                   {"social_context", "S"},
                   {"icon", Value::map({{"url", "http://127.0.0.1:9/icon.png"}})},
                   {"image", Value::map({{"url", "http://127.0.0.1:9/cover.png"}})}}),
       Value::map({{platform::kAdTitleKey, "T"},
                   {platform::kAdTextKey, "B"},
                   {platform::kAdCTATextKey, "Install"},
                   {platform::kAdIconImageKey, "http://127.0.0.1:9/icon.png"},
                   {platform::kAdMainImageKey, "http://127.0.0.1:9/cover.png"},
                   {"placementID", "P"},
                   {"socialContext", "S"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ad = filledNativeAd(c.metadata);
    // The whole map is compared, so an unexpected extra key fails the case just as a missing one
    // does.
    EXPECT_EQ(VavezaziNativeAdAdapter::initWithVVNativeAd(ad)->properties(), c.expected);
  }
}

TEST_F(CustomEventTest, ANativeAdLoadsOnceItsPicturesAreCached) {
  zvtest::TempHome home;
  zvtest::LoopbackServer server;
  // The image loader is shared by the process. The old one is remembered here and put back at the
  // end of the test, while a new one serves the requests in between.
  auto previousLoader = platform::ui::ImageLoader::shared();
  platform::ui::ImageLoader::setShared(platform::ui::ImageLoader::create());

  // Nothing to precache: loaded at once, the adapter now the ad's delegate.
  auto event = std::make_shared<VavezaziNativeCustomEvent>();
  event->setDelegate(framework_);
  auto plain = filledNativeAd(Value::map({{"title", "T"}}));
  plain->setDelegate(event);
  event->nativeAdDidLoad(*plain);
  // Checked without running the run loop: an ad with no pictures has to be reported within the
  // callback itself.
  ASSERT_EQ(framework_->calls, std::vector<std::string>{"load"});
  ASSERT_TRUE(framework_->nativeAd);
  EXPECT_EQ(framework_->nativeAd->properties()[platform::kAdTitleKey].stringOr(""), "T");
  auto adapter =
      std::dynamic_pointer_cast<VavezaziNativeAdAdapter>(framework_->nativeAd->adapter());
  ASSERT_TRUE(adapter);
  // The event was the ad's delegate until it loaded. From then on impressions and clicks have to
  // reach the adapter, whose own delegate is the framework's native ad.
  EXPECT_EQ(plain->delegate(), adapter);
  EXPECT_EQ(adapter->delegate(), framework_->nativeAd);

  // A picture that does not load fails the ad.
  framework_->calls.clear();
  auto pictured =
      filledNativeAd(Value::map({{"icon", Value::map({{"url", server.url("/gone.png")}})}}));
  // The test gives the server nothing to serve at this path, so the icon cannot be fetched.
  event->nativeAdDidLoad(*pictured);
  // The download's outcome arrives later, on the main run loop, so the loop is run until a call is
  // recorded. The time limit turns a lost callback into a failed check instead of a hang.
  EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return !framework_->calls.empty(); },
                                                 zvtest::kHangSeconds));
  EXPECT_EQ(framework_->calls,
            std::vector<std::string>{"fail " +
                                     std::to_string(platform::MPNativeAdErrorImageDownloadFailed)});
  platform::ui::ImageLoader::setShared(previousLoader);
}

TEST_F(CustomEventTest, NativeFailuresMapToTheFrameworksErrors) {
  auto event = std::make_shared<VavezaziNativeCustomEvent>();
  event->setDelegate(framework_);
  // Without a placement id no ad is made, and the failure becomes the first recorded error.
  event->requestAdWithCustomEventInfo(Value::map({}));
  EXPECT_FALSE(event->vvNativeAd());
  auto ad = filledNativeAd(Value::map({}));
  // The two codes must come out differently: 1001 becomes the framework's "no inventory" error,
  // and 1000 its "invalid server response" with a general load error text.
  event->nativeAdDidFailWithError(*ad, platform::Error("viz.vavezazi.ads.sdk", 1001));
  event->nativeAdDidFailWithError(*ad, platform::Error("viz.vavezazi.ads.sdk", 1000));
  // An assertion rather than an expectation, since the lines below index three elements.
  ASSERT_EQ(framework_->errors.size(), 3u);
  EXPECT_EQ(framework_->errors[0].code, platform::MPNativeAdErrorInvalidServerResponse);
  EXPECT_EQ(framework_->errors[0].localizedDescription(), "Invalid Vavezazi placement ID");
  EXPECT_EQ(framework_->errors[1].code, platform::MPNativeAdErrorNoInventory);
  EXPECT_EQ(framework_->errors[2].code, platform::MPNativeAdErrorInvalidServerResponse);
  EXPECT_EQ(framework_->errors[2].localizedDescription(), "Vavezazi ad load error");

  // With an id, the same event makes an ad and becomes its delegate. This is checked at once, with
  // no answer needed from the network.
  event->requestAdWithCustomEventInfo(Value::map({{"placement_id", "P"}}));
  ASSERT_TRUE(event->vvNativeAd());
  EXPECT_EQ(event->vvNativeAd()->placementID(), "P");
  EXPECT_EQ(event->vvNativeAd()->delegate(), event);
}

// The framework's side of an adapter that takes neither report.
class DeafAdapterDelegate : public platform::MPNativeAdAdapterDelegate {
 public:
  // Only the controller method is overridden. The impression and click reports are left to the
  // base class, which is what makes the adapter log its warnings.
  std::shared_ptr<platform::ui::ViewController> viewControllerForPresentingModalView() override {
    return nullptr;
  }
};

// Supplies a fixed controller, so the test can check that the one registered with the adapter came
// from the native ad's delegate.
class PresentingNativeAdDelegate : public platform::MPNativeAdDelegate {
 public:
  std::shared_ptr<platform::ui::ViewController> viewControllerForPresentingModalView() override {
    return root;
  }
  std::shared_ptr<platform::ui::ViewController> root =
      std::make_shared<platform::ui::ViewController>();
};

// Adds nothing to the base class; renderInView() needs a rendering object, but this test is
// concerned only with the view's registration.
class EmptyRendering : public platform::MPNativeAdRendering {};

TEST_F(CustomEventTest, TheNativeAdapterRegistersItsViewAndRelaysReports) {
  auto ad = filledNativeAd(Value::map({}));
  auto adapter = VavezaziNativeAdAdapter::initWithVVNativeAd(ad);
  // These values leave impression and click tracking to the network: no minimum viewing time, no
  // default click URL, and third-party tracking on for both.
  EXPECT_EQ(adapter->requiredSecondsForImpression(), 0.0);
  EXPECT_FALSE(adapter->defaultActionURL());
  EXPECT_TRUE(adapter->enableThirdPartyImpressionTracking());
  EXPECT_TRUE(adapter->enableThirdPartyClickTracking());

  // Reports reach a delegate that takes them...
  auto nativeAd = platform::MPNativeAd::initWithAdAdapter(adapter);
  auto presenting = std::make_shared<PresentingNativeAdDelegate>();
  nativeAd->setDelegate(presenting);
  // The network's callbacks are called directly on the adapter. Each must raise its count by
  // exactly one and log no warning.
  adapter->nativeAdWillLogImpression(*ad);
  adapter->nativeAdDidClick(*ad);
  EXPECT_EQ(nativeAd->impressionCount(), 1);
  EXPECT_EQ(nativeAd->clickCount(), 1);
  EXPECT_FALSE(log_.contains("likely not being tracked"));

  // ...and the view it is drawn in is registered with the presenting controller until detached.
  auto cell = std::make_shared<platform::ui::View>();
  EmptyRendering rendering;
  // Drawing the ad is what registers the view. The controller is not passed in: it is obtained
  // through the native ad's delegate, so that delegate has to be set beforehand.
  nativeAd->renderInView(cell, rendering);
  EXPECT_EQ(adapter->registeredView(), cell);
  EXPECT_EQ(adapter->registeredController(), presenting->root);
  nativeAd->detachFromView();
  EXPECT_FALSE(adapter->registeredView());

  // A delegate without them gets a warning instead.
  auto deaf = std::make_shared<DeafAdapterDelegate>();
  // This replaces the native ad as the adapter's delegate, so the next two reports no longer reach
  // it.
  adapter->setDelegate(deaf);
  adapter->nativeAdWillLogImpression(*ad);
  adapter->nativeAdDidClick(*ad);
  EXPECT_TRUE(log_.contains(
      "Delegate does not implement impression tracking callback. Impressions likely not being "
      "tracked."));
  EXPECT_TRUE(log_.contains(
      "Delegate does not implement click tracking callback. Clicks likely not being tracked."));
  // Still 1 from the first part of the test, which confirms that the second impression was only
  // warned about and not counted.
  EXPECT_EQ(nativeAd->impressionCount(), 1);
}

}  // namespace
