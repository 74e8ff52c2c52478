/*
 * Drives containers through the C entry and checks which identifiers and texts reach a host
 * written in C. Banner and interstitial ads load from scripted providers, and their events are set
 * off through the ad controllers; the native test also calls the delegate methods directly. The
 * host's records and the list of test adapters are shared by the whole process, so the fixture
 * clears them before each test. Further tests cover disposal, the release of the last hold, and
 * the buffers in which failure texts travel.
 */
#include "ads/display/public/VVAdBridgeContainer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "ads/display/ScriptedAdTestSupport.h"
#include "ads/display/public/BridgeHostTestSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"

namespace {

using adstest::adsResponse;
using adstest::ScriptedAdProvider;
using adstest::TestAdAdapter;
using platform::Value;
using ::testing::ElementsAre;
using ::testing::Pair;

using BridgeRecords = std::vector<std::pair<int, std::string>>;

// What reached the C host since the last look.
BridgeRecords takeBridgeRecords() {
  BridgeRecords records;
  for (int i = 0; i < bridgeHostRecordCount(); ++i) {
    // Copies each text into a std::string, because the host's table is reused after the reset
    // below.
    records.emplace_back(bridgeHostRecordId(i), bridgeHostRecordText(i));
  }
  // Makes the next look start empty, so each expectation names only what came after the previous
  // one.
  bridgeHostReset();
  return records;
}

// Containers made through the C entry (or handed to it), whose ads load from scripted
// providers and test adapters.
class BridgeContainerTest : public ::testing::Test {
 protected:
  BridgeContainerTest() {
    TestAdAdapter::registerClasses();
    // The list belongs to the class, so adapters left by an earlier test would otherwise show up
    // in back().
    TestAdAdapter::made().clear();
    bridgeHostReset();
  }
  ~BridgeContainerTest() override {
    // Runs before the members are destroyed, so the containers let go of their ads while the
    // scripted providers and the fake clock still exist.
    for (auto* ref : refs_) VVAdBridgeContainerRelease(ref);
    TestAdAdapter::made().clear();
  }
  // Hands a hold to the fixture for release and passes it through, so a create call can be wrapped
  // in place. Null is not stored. Don't release a kept hold by hand, or it is deleted twice.
  VVAdBridgeContainerRef* keep(VVAdBridgeContainerRef* ref) {
    if (ref) refs_.push_back(ref);
    return ref;
  }
  void script(VVDisplayAdController& controller) { adstest::scriptProviders(controller, providers_); }
  static Value adapterView() { return Value::map({{"mode", "load"}, {"view", true}}); }

  // Declared first, so it is made before the other members and destroyed after them.
  zvtest::FakeClockScope clock_;
  std::vector<VVAdBridgeContainerRef*> refs_;
  std::vector<std::shared_ptr<ScriptedAdProvider>> providers_;
};

TEST_F(BridgeContainerTest, EveryBannerAndInterstitialEventReachesTheHostWithItsId) {
  auto* bannerRef = keep(VVAdViewBridgeContainerCreate("P", 320, 50, 7));
  ASSERT_NE(bannerRef, nullptr);
  // The host offers all 13 events, and the banner container takes its own 4.
  EXPECT_EQ(bridgeHostAttach(bannerRef, 1), 4);
  auto bannerContainer =
      std::dynamic_pointer_cast<VVAdViewBridgeContainer>(VVAdBridgeContainerOf(bannerRef));
  ASSERT_TRUE(bannerContainer);
  auto banner = bannerContainer->adView();
  EXPECT_EQ(banner->delegate(), bannerContainer);
  // Has to come before the load, so that the load asks a scripted provider.
  script(*banner->adController());
  VVAdBridgeContainerLoadAd(bannerRef);
  providers_.back()->answer(adsResponse({{"Test", adapterView()}}));
  auto& bannerController = *banner->adController();
  auto adapter = TestAdAdapter::made().back();
  bannerContainer->adViewWillLogImpression(*banner);  // the controller waits for the screen
  bannerController.adapterDidClick(*adapter, std::nullopt, false);
  bannerController.adapterDidFinishHandlingClick(*adapter);
  bannerController.refresh();
  // The description contains a character beyond ASCII, which shows that UTF-8 bytes arrive
  // unchanged. back() is read again because the refresh may have added a provider.
  providers_.back()->fail(platform::Error::withDescription("test", 1000, "No fill ✓"));
  // The identifier 7 given at creation comes back with each record, in the order the events were
  // set off.
  EXPECT_THAT(takeBridgeRecords(),
              ElementsAre(Pair(7, "adViewDidLoad"), Pair(7, "adViewWillLogImpression"),
                          Pair(7, "adViewDidClick"), Pair(7, "adViewDidFinishHandlingClick"),
                          Pair(7, "failure: Error Domain=test Code=1000 \"No fill ✓\"")));

  auto* interstitialRef = keep(VVInterstitialAdBridgeContainerCreate("P", 8));
  // 5 of the 13, because an interstitial has two closing events and none for a finished click.
  EXPECT_EQ(bridgeHostAttach(interstitialRef, 1), 5);
  auto interstitial = std::dynamic_pointer_cast<VVInterstitialAdBridgeContainer>(
                          VVAdBridgeContainerOf(interstitialRef))
                          ->interstitialAd();
  script(*interstitial->adController());
  VVAdBridgeContainerLoadAd(interstitialRef);
  providers_.back()->answer(adsResponse({{"Test", adapterView()}}));
  ASSERT_TRUE(interstitial->showAdFromRootViewController(
      std::make_shared<platform::ui::ViewController>()));
  auto shown = TestAdAdapter::made().back();
  auto& controller = *interstitial->adController();
  controller.adapterWillLogImpression(*shown);
  controller.adapterDidClick(*shown, std::nullopt, false);
  // The C header has no interstitial event for this, and the expected records show none.
  controller.adapterDidFinishHandlingClick(*shown);
  controller.adapterDidUnload(*shown);
  // Loads once more after the close, so that a failure can be reported too.
  VVAdBridgeContainerLoadAd(interstitialRef);
  providers_.back()->fail(platform::Error("test", 1000));
  const BridgeRecords records = takeBridgeRecords();
  // Asserted, because the lines below take the first five records and index the sixth.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_THAT(BridgeRecords(records.begin(), records.begin() + 5),
              ElementsAre(Pair(8, "interstitialAdDidLoad"), Pair(8, "interstitialAdWillLogImpression"),
                          Pair(8, "interstitialAdDidClick"), Pair(8, "interstitialAdWillClose"),
                          Pair(8, "interstitialAdDidClose")));
  EXPECT_EQ(records[5].first, 8);
  // This error was made without a description, so just the domain and code are compared and the
  // rest is left open.
  EXPECT_THAT(records[5].second, ::testing::StartsWith("failure: Error Domain=test Code=1000 "));
}

TEST_F(BridgeContainerTest, ANativeAdReportsToTheHostUntilDisposed) {
  auto provider = std::make_shared<ScriptedAdProvider>(std::weak_ptr<VVAdProviderDelegate>());
  auto ad = std::make_shared<VVNativeAd>("P", provider);
  // Made in C++ and then handed to the C entry. The test's own pointer keeps the container alive
  // beside the host's hold.
  auto container = VVNativeAdBridgeContainer::make(ad, 9);
  auto* ref = keep(VVAdBridgeContainerRefFor(container));
  EXPECT_EQ(bridgeHostAttach(ref, 1), 4);
  EXPECT_EQ(VVAdBridgeContainerGetUniqueId(ref), 9);
  VVAdBridgeContainerLoadAd(ref);
  provider->answer(adsResponse(
      {{"Test", Value::map({{"mode", "native"},
                            {"title", "T"},
                            {"call_to_action", "Go"},
                            {"icon", Value::map({{"url", "https://ads.invalid/i.png"}})},
                            {"image", Value::map({{"url", "https://ads.invalid/c.png"}})}})}}));
  // The native load finishes through the main run loop, so the loop is run until the first record
  // arrives, with a limit that turns a hang into a failure.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([] { return bridgeHostRecordCount() > 0; },
                                                 zvtest::kHangSeconds));
  // Called on the container as the ad would call its delegate, so no view has to be on screen.
  container->nativeAdWillLogImpression(*ad);
  container->nativeAdDidClick(*ad);
  container->nativeAdDidFinishHandlingClick(*ad);
  container->nativeAdDidFailWithError(*ad, platform::Error("test", 1000));
  const BridgeRecords records = takeBridgeRecords();
  ASSERT_EQ(records.size(), 5u);
  EXPECT_THAT(BridgeRecords(records.begin(), records.begin() + 4),
              ElementsAre(Pair(9, "nativeAdDidLoad"), Pair(9, "nativeAdWillLogImpression"),
                          Pair(9, "nativeAdDidClick"), Pair(9, "nativeAdDidFinishHandlingClick")));
  EXPECT_THAT(records[4], Pair(9, ::testing::StartsWith("failure: Error Domain=test")));

  // A function taken away drops its event; a container has only its own events.
  EXPECT_EQ(VVAdBridgeContainerSetEventCallback(ref, VVAdBridgeNativeAdDidClick, nullptr), 1);
  EXPECT_EQ(VVAdBridgeContainerSetEventCallback(ref, VVAdBridgeAdViewDidClick, nullptr), 0);
  VVAdBridgeContainerSetErrorCallback(ref, nullptr);
  container->nativeAdDidClick(*ad);
  container->nativeAdDidFailWithError(*ad, platform::Error("test", 1000));
  // Its function is still registered, so of these three calls it alone leaves a record, which
  // shows that removing one function spares the others.
  container->nativeAdDidFinishHandlingClick(*ad);
  EXPECT_THAT(takeBridgeRecords(), ElementsAre(Pair(9, "nativeAdDidFinishHandlingClick")));

  // Disposed: no functions, no ad, id -1; the ad's weak delegate reaches nothing.
  VVAdBridgeContainerDispose(ref);
  EXPECT_EQ(VVAdBridgeContainerGetUniqueId(ref), -1);
  EXPECT_EQ(container->nativeAd(), nullptr);
  EXPECT_EQ(container->nativeAdWillLogImpressionCallback(), nullptr);
  // The test holds both objects, so the ad's weak delegate still resolves. The silence below thus
  // comes from the cleared functions, not from a lost delegate.
  ASSERT_EQ(ad->delegate(), container);
  ad->delegate()->nativeAdWillLogImpression(*ad);
  ad->delegate()->nativeAdDidFinishHandlingClick(*ad);
  EXPECT_TRUE(takeBridgeRecords().empty());
}

TEST_F(BridgeContainerTest, TheLastHoldDisposesAndReleasesTheAd) {
  // Not passed to keep(), because the test releases this hold itself.
  auto* ref = VVInterstitialAdBridgeContainerCreate("P", 3);
  // Weak pointers watch the objects without prolonging them; a shared copy here would stop the
  // release from destroying anything.
  std::weak_ptr<VVAdBridgeContainer> container = VVAdBridgeContainerOf(ref);
  std::weak_ptr<VVInterstitialAd> ad =
      std::dynamic_pointer_cast<VVInterstitialAdBridgeContainer>(container.lock())
          ->interstitialAd();
  ASSERT_FALSE(ad.expired());
  // The hold was the sole owner, so the container's destructor runs here and lets go of the ad as
  // well.
  VVAdBridgeContainerRelease(ref);
  EXPECT_TRUE(container.expired());
  EXPECT_TRUE(ad.expired());
  VVAdBridgeContainerRelease(nullptr);

  // A NULL placement makes nothing, except for a native ad.
  EXPECT_EQ(VVAdViewBridgeContainerCreate(nullptr, 320, 50, 1), nullptr);
  EXPECT_EQ(VVInterstitialAdBridgeContainerCreate(nullptr, 1), nullptr);
  // Kept, since this call does make a container that the fixture has to release.
  EXPECT_EQ(VVAdBridgeContainerGetUniqueId(keep(VVNativeAdBridgeContainerCreate(nullptr, 4))), 4);
}

TEST(BridgeTextTest, TextsReachTheHostWholeInBuffersItFrees) {
  // Covers no text, empty text, a character of several bytes and a NUL inside the text. The last
  // needs its length of 3, or the string would end after "a".
  const std::optional<std::string> cases[] = {std::nullopt, std::string(), std::string("No fill ✓"),
                                              std::string("a\0b", 3)};
  for (const auto& text : cases) {
    char* copy = VVAdBridgeContainer::copyForHost(text);
    if (!text) {
      EXPECT_EQ(copy, nullptr);
      continue;
    }
    ASSERT_NE(copy, nullptr);
    // Compares size() + 1 bytes instead of a C string, so "a\0b" is checked as 4 bytes with both
    // NULs, and the empty text as one.
    EXPECT_EQ(std::string(copy, text->size() + 1), *text + '\0');
    // The buffer comes from malloc, so it is free and not delete that returns it, as a C host
    // would do.
    std::free(copy);
  }
}

}  // namespace
