/*
 * Follows native ads from load to use without a real ad service. A scripted provider answers or
 * fails the request by hand, the test adapter turns the answer into a native model, and a loopback
 * server serves the images and receives the used report. A recording delegate notes the callbacks
 * in order. The tests combine these to check when a load is reported, how long an ad lives, and
 * what reading or copying it changes.
 */
#include "ads/display/public/VVNativeAd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ads/core/util/VVCache.h"
#include "ads/display/ScriptedAdTestSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Exception.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"

namespace {

using adstest::adsResponse;
using adstest::ScriptedAdProvider;
using adstest::TestAdAdapter;
using platform::Value;
using ::testing::ElementsAre;

// Keeps one word per callback in order of arrival, with the code added for a failure, so a test
// can compare the whole sequence and notice a doubled call.
class RecordingNativeDelegate : public VVNativeAdDelegate {
 public:
  void nativeAdDidLoad(VVNativeAd&) override { calls.push_back("load"); }
  void nativeAdDidFailWithError(VVNativeAd&, const platform::Error& error) override {
    calls.push_back("fail " + std::to_string(error.code));
  }
  void nativeAdWillLogImpression(VVNativeAd&) override { calls.push_back("impression"); }
  void nativeAdDidClick(VVNativeAd&) override { calls.push_back("click"); }
  void nativeAdDidFinishHandlingClick(VVNativeAd&) override { calls.push_back("finish"); }
  std::vector<std::string> calls;
};

// Native ads on a scripted provider whose candidates' data points at the loopback server; the
// test adapter hands back the data as a native model.
class NativeAdTest : public ::testing::Test {
 protected:
  // The adapter list and the cache are shared by the tests of the process. Emptying them makes the
  // last adapter in the list this test's own and forces the images to be fetched again.
  NativeAdTest() {
    TestAdAdapter::registerClasses();
    TestAdAdapter::made().clear();
    VVCache::sharedCache()->removeAllObjects();
  }
  ~NativeAdTest() override { TestAdAdapter::made().clear(); }

  Value nativeData(const std::string& tag = "") const {
    return Value::map({{"mode", "native"},
                       {"title", "T" + tag},
                       {"call_to_action", "Go"},
                       {"icon", Value::map({{"url", server_.url("/icon" + tag + ".png")}})},
                       {"image", Value::map({{"url", server_.url("/cover" + tag + ".png")}})},
                       {"used_report_url", server_.url("/used")}});
  }
  // Delegate and policy are set before loadAd so that they apply to this load. The returned ad may
  // still be waiting for images when the policy asks for them.
  std::shared_ptr<VVNativeAd> loaded(std::int32_t policy = 0) {
    auto provider = std::make_shared<ScriptedAdProvider>(std::weak_ptr<VVAdProviderDelegate>());
    auto ad = std::make_shared<VVNativeAd>("P", provider);
    ad->setDelegate(delegate_);
    ad->setMediaCachePolicy(policy);
    ad->loadAd();
    provider->answer(adsResponse({{"Test", nativeData()}}));
    return ad;
  }
  std::size_t requestsFor(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path == path;
    return count;
  }

  zvtest::FakeClockScope clock_;
  zvtest::LoopbackServer server_;
  std::shared_ptr<RecordingNativeDelegate> delegate_ = std::make_shared<RecordingNativeDelegate>();
};

TEST_F(NativeAdTest, TheLoadWaitsForTheImagesItsCachePolicyNames) {
  struct Case {
    std::int32_t policy;
    bool waits;
  };
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{3, true}}) {
    SCOPED_TRACE(c.policy);
    // Without this the second case would find the images of the first in the cache, and the wait
    // for two requests would not be met.
    VVCache::sharedCache()->removeAllObjects();
    server_.clearRequests();
    // Bit 1 of the policy stands for the icon and bit 2 for the cover, and just the named images
    // are held back. With policy 2 the icon is answered at once and the cover stays held until
    // releaseHeldReplies.
    server_.on("GET", "/icon.png", adstest::pngImageReply(c.policy & 1));
    server_.on("GET", "/cover.png", adstest::pngImageReply(c.policy & 2));
    delegate_->calls.clear();
    auto ad = loaded(c.policy);
    ASSERT_TRUE(server_.waitForRequests(2));  // both fetched, awaited or only preloaded
    platform::RunLoop::main().runFor(0.1);
    // Checked while the replies are still held: a load reported by now did not wait for them.
    EXPECT_EQ(delegate_->calls.empty(), c.waits);
    server_.releaseHeldReplies();
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return !delegate_->calls.empty(); },
                                                   zvtest::kHangSeconds));
    EXPECT_THAT(delegate_->calls, ElementsAre("load"));
    EXPECT_EQ(VVNativeAd::outstandingRequestCount(), 0u);
  }
}

TEST_F(NativeAdTest, AnAdDroppedRightAfterLoadAdStillReportsAndAFailedLoadLetsGo) {
  auto provider = std::make_shared<ScriptedAdProvider>(std::weak_ptr<VVAdProviderDelegate>());
  std::weak_ptr<VVNativeAd> weak;
  {
    auto ad = std::make_shared<VVNativeAd>("P", provider);
    ad->setDelegate(delegate_);
    ad->loadAd();
    weak = ad;
  }
  // The test has given up its only strong reference, so what keeps the ad alive is the outstanding
  // request. The provider is held outside the block because it must still deliver the failure.
  EXPECT_EQ(VVNativeAd::outstandingRequestCount(), 1u);
  ASSERT_NE(weak.lock(), nullptr);
  // The pointers from lock are temporaries that end with each statement; a named one would keep
  // the ad alive and spoil the last check.
  EXPECT_EQ(weak.lock()->adController()->placementType(), 3);
  EXPECT_EQ(weak.lock()->adController()->refreshInterval(), -1);
  provider->fail(platform::Error("test", 1000));
  EXPECT_THAT(delegate_->calls, ElementsAre("fail 1000"));
  EXPECT_EQ(VVNativeAd::outstandingRequestCount(), 0u);
  // The failure is reported first and the ad is then let go, so nothing owns it any more.
  EXPECT_EQ(weak.lock(), nullptr);
}

TEST_F(NativeAdTest, LoadAdWorksOnceAndAFailedAdIsNotValid) {
  auto provider = std::make_shared<ScriptedAdProvider>(std::weak_ptr<VVAdProviderDelegate>());
  auto ad = std::make_shared<VVNativeAd>("P", provider);
  EXPECT_FALSE(ad->isAdValid());
  ad->loadAd();
  provider->fail(platform::Error("test", 1000));
  EXPECT_FALSE(ad->isAdValid());
  EXPECT_EQ(ad->adController(), nullptr);
  try {
    // Even a failed load uses up the single call: trying again takes a new ad.
    ad->loadAd();
    FAIL() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "InvalidOperationException");
    EXPECT_EQ(e.reason(), "VVNativeAd loadAd can only be called once");
  }
  EXPECT_THROW(ad->onAdStopped(), platform::Exception);
}

TEST_F(NativeAdTest, TheFirstTextReadSendsOneUsedReportAndImagesSendNone) {
  server_.on("GET", "/icon.png", adstest::pngImageReply(false));
  server_.on("GET", "/cover.png", adstest::pngImageReply(false));
  server_.on("GET", "/used", zvtest::Reply::text("ok"));
  auto ad = loaded();
  ASSERT_TRUE(ad->isAdValid());
  ad->icon();
  ad->coverImage();
  EXPECT_FALSE(ad->hasBeenUsed());
  EXPECT_EQ(ad->title(), "T");
  EXPECT_EQ(ad->callToAction(), "Go");
  EXPECT_TRUE(ad->hasBeenUsed());
  ASSERT_TRUE(server_.waitForRequests(3));
  // Two texts were read, so this leaves time for a wrong second report to arrive before the count.
  platform::RunLoop::main().runFor(0.2);
  EXPECT_EQ(requestsFor("/used"), 1u);

  auto before = std::make_shared<VVNativeAd>("P");
  EXPECT_EQ(before->title(), std::nullopt);  // no data yet: nothing to report to
  // The mark is set by the read itself, whether or not a report could be sent.
  EXPECT_TRUE(before->hasBeenUsed());
}

TEST_F(NativeAdTest, ACopySharesDataAndHandlersButNothingElse) {
  server_.on("GET", "/icon.png", adstest::pngImageReply(false));
  server_.on("GET", "/cover.png", adstest::pngImageReply(false));
  auto ad = loaded();
  auto copy = ad->copy();
  EXPECT_EQ(copy->placementID(), "");
  EXPECT_EQ(copy->delegate(), nullptr);
  EXPECT_EQ(copy->adController(), nullptr);
  EXPECT_TRUE(copy->isAdValid());
  EXPECT_FALSE(copy->hasBeenUsed());
  EXPECT_EQ(copy->dataModel(), ad->dataModel());
  // The copy is valid through the shared data, yet it cannot start a load of its own.
  EXPECT_THROW(copy->loadAd(), platform::Exception);
  // Both calls reach the one adapter behind the shared handlers, which takes its count from 0 to
  // 2.
  copy->onImpression()(Value(), VVAdPostData());
  ad->onImpression()(Value(), VVAdPostData());
  EXPECT_EQ(TestAdAdapter::made().back()->impressions, 2);  // the adapter decides what counts
}

TEST_F(NativeAdTest, ThePlaceholderIsValidWithoutDataAndRatesZero) {
  const auto& fake = VVNativeAd::fakeNativeAd();
  // Compares addresses: each call hands out the same placeholder object.
  EXPECT_EQ(fake, VVNativeAd::fakeNativeAd());
  EXPECT_TRUE(fake->isAdValid());
  auto empty = std::make_shared<VVNativeAd>(std::nullopt);
  // A missing rating reads as 0 on a scale of 0, so a caller must check the scale before dividing
  // by it.
  EXPECT_EQ(empty->starRating().value, 0.0f);
  EXPECT_EQ(empty->starRating().scale, 0);
}

}  // namespace
