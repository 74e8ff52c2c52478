/*
 * Tests the native ads manager and the table-view ad provider built on it without a real ad
 * server. Requests end in scripted providers that a test answers by hand, the test adapter decides
 * how each ad loads, a fake clock drives the reload timer and a loopback server serves images. The
 * usual order is loadAds, then an answer through the newest provider, then running the main run
 * loop until the recording delegate has heard the outcome. The last test checks the row arithmetic
 * of the table-view provider alone and needs none of this.
 */
#include "ads/display/public/VVNativeAdsManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ads/core/util/VVCache.h"
#include "ads/core/util/VVTimer.h"
#include "ads/display/ScriptedAdTestSupport.h"
#include "ads/display/public/VVNativeAdTableViewAdProvider.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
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

// Writes each call down as a string, error code included, so one ElementsAre checks the kind,
// order and number of calls together.
class RecordingManagerDelegate : public VVNativeAdsManagerDelegate {
 public:
  void nativeAdsLoaded() override { calls.push_back("loaded"); }
  void nativeAdsFailedToLoadWithError(const platform::Error& error) override {
    calls.push_back("failed " + std::to_string(error.code));
  }
  std::vector<std::string> calls;
};

// A manager whose requests go to scripted providers and whose ads load through the test
// adapter: a candidate "A" loads as a native ad titled "A", "fail" fails, "wait" waits for the
// test.
class NativeAdsManagerTest : public ::testing::Test {
 protected:
  NativeAdsManagerTest() {
    // An ad whose adapter failed asks the ad server again: the loopback server refuses it.
    adServer_.setBundle(platform::Bundle::withInfo(
        Value::map({{"VVAdSettings", Value::map({{"BaseURL", server_.url("/")}})}})));
    TestAdAdapter::registerClasses();
    // The list of adapters is static and outlives a test, so it is emptied here and in the
    // destructor; tests index it from 0.
    TestAdAdapter::made().clear();
    // The cache is shared by the whole process, so entries of an earlier test must not carry over.
    VVCache::sharedCache()->removeAllObjects();
  }
  ~NativeAdsManagerTest() override { TestAdAdapter::made().clear(); }

  std::shared_ptr<VVNativeAdsManager> manager(unsigned count, std::int32_t policy = 0) {
    auto made = VVNativeAdsManager::initWithPlacementID("P", count);
    // The manager holds its delegate weakly; the fixture's delegate_ keeps it alive.
    made->setDelegate(delegate_);
    made->setMediaCachePolicy(policy);
    // Every request adds one provider, so the size of providers_ is the number of requests sent
    // and back() is the latest of them.
    made->setAdProviderFactory([this](std::weak_ptr<VVAdProviderDelegate> delegate) {
      providers_.push_back(std::make_shared<ScriptedAdProvider>(std::move(delegate)));
      return providers_.back();
    });
    return made;
  }
  // Pairs the adapter name with the metadata it receives. The images suffix selects the image
  // paths: "1" gives /icon1 and /cover1, while the default gives /icon and /cover, for which no
  // test sets up a reply.
  std::pair<std::string, Value> candidate(const std::string& title,
                                          const std::string& images = "") const {
    const std::string mode = title == "fail" || title == "wait" ? title : "native";
    return {"Test", Value::map({{"mode", mode},
                                {"title", title},
                                {"call_to_action", "Go"},
                                {"icon", Value::map({{"url", server_.url("/icon" + images)}})},
                                {"image", Value::map({{"url", server_.url("/cover" + images)}})}})};
  }
  // The default refresh of 0 makes the manager fall back to its own interval of 1800 s.
  std::shared_ptr<VVAdProviderResponseAds> response(
      const std::vector<std::pair<std::string, Value>>& candidates, std::int32_t refresh = 0) {
    auto definition = std::make_shared<VVAdPlacementDefinition>();
    definition->setRefreshInterval(refresh);
    return adsResponse(candidates, definition);
  }
  // Runs the main run loop until the delegate has heard something more.
  bool waitForDelegate(std::size_t calls = 1) {
    // Counts all calls since the list was last cleared, not new ones: a test that never clears it
    // has to ask for 2, then 3.
    return platform::RunLoop::main().runUntil([&] { return delegate_->calls.size() >= calls; },
                                              zvtest::kHangSeconds);
  }
  static std::vector<std::string> titles(const std::vector<std::shared_ptr<VVNativeAd>>& ads) {
    std::vector<std::string> out;
    for (const auto& ad : ads) out.push_back(ad->dataModel()->title().value_or(""));
    return out;
  }
  // A manager that has delivered the ads of the titles.
  std::shared_ptr<VVNativeAdsManager> delivered(const std::vector<std::string>& names) {
    // Asks for exactly as many ads as it serves, so delivery needs every one of them to load.
    auto made = manager(static_cast<unsigned>(names.size()));
    made->loadAds();
    std::vector<std::pair<std::string, Value>> candidates;
    for (const auto& name : names) candidates.push_back(candidate(name));
    // Only valid after loadAds, which is what creates the provider.
    providers_.back()->answer(response(candidates));
    // Not an ASSERT, since gtest's fatal assertions need a function that returns void.
    EXPECT_TRUE(waitForDelegate());
    // Leaves an empty record, so the caller sees just the calls of its own steps.
    delegate_->calls.clear();
    return made;
  }

  // Members are destroyed in reverse order, so the providers and the delegate go while the server
  // and the clock still stand.
  zvtest::FakeClockScope clock_;
  zvtest::LoopbackServer server_;
  platform::EnvironmentScope adServer_;
  std::shared_ptr<RecordingManagerDelegate> delegate_ =
      std::make_shared<RecordingManagerDelegate>();
  std::vector<std::shared_ptr<ScriptedAdProvider>> providers_;
};

TEST_F(NativeAdsManagerTest, ASetIsDeliveredInServerOrderOnceEnoughAdsHaveAnswered) {
  struct Case {
    unsigned requested;
    std::vector<std::string> served;
    std::vector<std::string> delivered;
  };
  const Case cases[] = {
      {5, {"A", "fail", "C"}, {"A", "C"}},  // every ad answered, one failed
      {2, {"A", "B", "C"}, {"A", "B"}},     // two are enough: the third is dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    delegate_->calls.clear();
    auto made = manager(c.requested);
    made->loadAds();
    ASSERT_EQ(providers_.size(), 1u);
    std::vector<std::pair<std::string, Value>> candidates;
    for (const auto& name : c.served) candidates.push_back(candidate(name));
    providers_[0]->answer(response(candidates));
    // Checked before the run loop turns: the manager lets go of the provider while taking the
    // answer, not when the ads have loaded.
    EXPECT_EQ(made->adProvider(), nullptr);
    ASSERT_TRUE(waitForDelegate());
    platform::RunLoop::main().runFor(0.05);  // a late load of the dropped ad changes nothing
    EXPECT_THAT(delegate_->calls, ElementsAre("loaded"));
    EXPECT_EQ(titles(made->currentNativeAds()), c.delivered);
    EXPECT_TRUE(made->isValid());
    EXPECT_TRUE(made->nativeAds().empty());
    // adsAllLoaded detaches the delivered ads too, not just the ones it drops, which leaves the
    // delegate free for whoever shows them.
    for (const auto& ad : made->currentNativeAds()) EXPECT_EQ(ad->delegate(), nullptr);
    EXPECT_NE(made->refreshTimer(), nullptr);
    // The next case again expects exactly one provider, at index 0.
    providers_.clear();
  }
}

TEST_F(NativeAdsManagerTest, AdsAreDealtInTurnThemselvesFirstThenAsCopies) {
  auto made = manager(3);
  // With no set delivered the manager returns null before it touches the position.
  EXPECT_EQ(made->nextNativeAd(), nullptr);
  EXPECT_EQ(made->uniqueNativeAdCount(), 0u);
  made = delivered({"A", "B", "C"});
  EXPECT_EQ(made->uniqueNativeAdCount(), 3u);
  const auto& set = made->currentNativeAds();
  std::vector<std::shared_ptr<VVNativeAd>> dealt;
  // Seven deals from three ads take positions 0 to 6: one pass of originals, one full pass of
  // copies and the start of a third.
  for (int i = 0; i < 7; ++i) dealt.push_back(made->nextNativeAd());
  EXPECT_THAT(titles(dealt), ElementsAre("A", "B", "C", "A", "B", "C", "A"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dealt[i], set[i]);
  for (int i = 3; i < 7; ++i) {
    EXPECT_NE(dealt[i], set[i % 3]);
    // For i = 3 this looks at deal 6, the second copy of A, so copies must differ from each other
    // and not just from the original.
    EXPECT_NE(dealt[i], dealt[(i + 3) % 7]);
    // A copy is a new ad object over the same data model.
    EXPECT_EQ(dealt[i]->dataModel(), set[i % 3]->dataModel());
    EXPECT_TRUE(dealt[i]->isAdValid());
  }
}

TEST_F(NativeAdsManagerTest, FailuresReportOnceScheduleAReloadAndKeepTheDeliveredSet) {
  struct Case {
    const char* name;
    std::function<void(ScriptedAdProvider&)> answer;
    const char* call;
  };
  const Case cases[] = {
      {"request error", [](ScriptedAdProvider& p) { p.fail(platform::Error("test", 1000)); },
       "failed 1000"},
      {"no candidates", [this](ScriptedAdProvider& p) { p.answer(response({})); }, "failed 1001"},
      {"every ad failed",
       [this](ScriptedAdProvider& p) {
         // Two failing ads show that the failure waits for the last of them: 0 + 1 is not 2, 0 + 2
         // is.
         p.answer(response({candidate("fail"), candidate("fail")}));
       },
       "failed 1001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = delivered({"A"});
    // A copy of the vector, because currentNativeAds returns a reference that would follow any
    // change and make the later comparison pass trivially.
    const auto set = made->currentNativeAds();
    made->loadAds();
    c.answer(*providers_.back());
    ASSERT_TRUE(waitForDelegate());
    // Extra time for a second report to show up; the failure must be heard once.
    platform::RunLoop::main().runFor(0.05);
    EXPECT_THAT(delegate_->calls, ElementsAre(c.call));
    EXPECT_EQ(made->currentNativeAds(), set);
    EXPECT_TRUE(made->isValid());
    // The reload cancelled the timer of the first delivery, so this one was armed by the failure.
    EXPECT_NE(made->refreshTimer(), nullptr);
    delegate_->calls.clear();
  }

  // Emptied so that an empty list afterwards proves that no request was made.
  providers_.clear();
  auto none = manager(0);
  none->loadAds();
  EXPECT_TRUE(providers_.empty());  // asking for no ads sends no request
  // No waiting here: loadAds reports the failure before it returns.
  EXPECT_THAT(delegate_->calls, ElementsAre("failed 1001"));
  EXPECT_NE(none->refreshTimer(), nullptr);
}

TEST_F(NativeAdsManagerTest, TheSetReloadsOnItsIntervalWhichTheBackgroundStops) {
  auto made = manager(1);
  EXPECT_EQ(made->refreshInterval(), 1800);
  made->loadAds();
  providers_.back()->answer(response({candidate("A")}, 0));
  EXPECT_EQ(made->refreshInterval(), 1800);  // 0 from the server is the default
  ASSERT_TRUE(waitForDelegate());
  clock_.advance(1799);
  EXPECT_EQ(providers_.size(), 1u);
  // Brings the total to 1800.2 s, just past the default interval, where 1799 s was still too
  // early.
  clock_.advance(1.2);
  ASSERT_EQ(providers_.size(), 2u);
  providers_.back()->answer(response({candidate("B")}, 60));
  EXPECT_EQ(made->refreshInterval(), 60);
  // The record is not cleared in this test, so this waits for the second delivery in total.
  ASSERT_TRUE(waitForDelegate(2));

  auto app = platform::Application::sharedApplication();
  app->enterBackground();
  // The run loop is drained so that the manager has handled the application's change of state
  // before its timer is looked at.
  platform::RunLoop::main().drain();
  EXPECT_EQ(made->refreshTimer(), nullptr);
  clock_.advance(50);
  app->enterForeground();
  app->becomeActive();
  platform::RunLoop::main().drain();
  ASSERT_NE(made->refreshTimer(), nullptr);
  // Together with the 50 s in the background this makes 109 s, well over the interval of 60, so a
  // timer that had merely been paused or left running would have fired.
  clock_.advance(59);  // a whole new interval from the return
  EXPECT_EQ(providers_.size(), 2u);
  clock_.advance(1.2);
  EXPECT_EQ(providers_.size(), 3u);

  // The third request is still open at this point: its answer is delivered as usual, but its
  // interval of 60 must not arm a timer.
  made->disableAutoRefresh();
  EXPECT_EQ(made->refreshInterval(), -1);
  EXPECT_EQ(made->refreshTimer(), nullptr);
  providers_.back()->answer(response({candidate("C")}, 60));
  ASSERT_TRUE(waitForDelegate(3));
  EXPECT_EQ(made->refreshTimer(), nullptr);
  made->updateRefreshInterval(0);
  // The flag outranks any stored interval, even after an update.
  EXPECT_EQ(made->refreshInterval(), -1);
}

TEST_F(NativeAdsManagerTest, ReportsFromACancelledLoadChangeNothing) {
  auto made = manager(2);
  made->loadAds();
  providers_.back()->answer(response({candidate("wait"), candidate("wait")}));
  ASSERT_EQ(TestAdAdapter::made().size(), 2u);
  // Copied because cancel empties the manager's list; the test keeps the old ads alive so that
  // they can still report.
  auto oldAds = made->nativeAds();
  // This second request stays unanswered, so any count above 0 later on could only come from the
  // old ads.
  made->loadAds();  // cancels the loads in flight
  EXPECT_TRUE(made->nativeAds().empty());
  TestAdAdapter::made()[0]->setNativeAdData(
      VVNativeAdDataModel::initWithMetadata(candidate("A").second));
  TestAdAdapter::made()[0]->succeed();
  TestAdAdapter::made()[1]->fail();  // asks the server again, which refuses
  // The loss of its controller marks the end of the second ad's failure, which comes only after
  // the refused request to the server.
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return oldAds[1]->adController() == nullptr; }, zvtest::kHangSeconds));
  platform::RunLoop::main().runFor(0.05);
  EXPECT_EQ(made->nativeAdsLoadedCount(), 0u);
  EXPECT_EQ(made->nativeAdsFailedCount(), 0);
  EXPECT_TRUE(delegate_->calls.empty());
  EXPECT_THROW(made->onAdSourceRequestError(platform::Error("test", 1)), platform::Exception);
}

TEST_F(NativeAdsManagerTest, ImagesTheCachePolicyWaitsForComeFirstAndAnOverTakenSetIsDropped) {
  // The replies made with true are held back until releaseHeldReplies; those made with false go
  // out at once.
  server_.on("GET", "/icon1", adstest::pngImageReply(true));
  server_.on("GET", "/cover1", adstest::pngImageReply(true));
  server_.on("GET", "/icon2", adstest::pngImageReply(false));
  server_.on("GET", "/cover2", adstest::pngImageReply(false));
  auto made = manager(2, 3);
  made->loadAds();
  // Both ads name the same icon and cover, so the four images come from just two addresses.
  providers_.back()->answer(response({candidate("A", "1"), candidate("B", "1")}));
  ASSERT_TRUE(server_.waitForRequests(2));
  platform::RunLoop::main().runFor(0.2);
  EXPECT_TRUE(delegate_->calls.empty());  // the held icon and cover hold the set back

  made->loadAds();
  // One ad for two requested is enough here, as every ad of the answer has then loaded. This
  // second answer raises the version to 2.
  providers_.back()->answer(response({candidate("C", "2")}));
  ASSERT_TRUE(waitForDelegate());
  EXPECT_EQ(titles(made->currentNativeAds()), std::vector<std::string>{"C"});
  // The first set's images arrive only now. Its callback captured version 1, which no longer
  // matches 2, so A and B must not replace C or cause a second "loaded".
  server_.releaseHeldReplies();
  platform::RunLoop::main().runFor(0.3);
  EXPECT_THAT(delegate_->calls, ElementsAre("loaded"));
  EXPECT_EQ(titles(made->currentNativeAds()), std::vector<std::string>{"C"});
}

// A null id yields no manager, while an empty one is accepted, as init shows.
TEST(NativeAdsManagerCreationTest, ANullPlacementMakesNoManager) {
  EXPECT_EQ(VVNativeAdsManager::initWithPlacementID(std::nullopt, 3), nullptr);
  auto plain = VVNativeAdsManager::init();
  EXPECT_EQ(plain->placementID(), "");
  EXPECT_EQ(plain->numAdsRequested(), 0u);
  EXPECT_FALSE(plain->isValid());
}

// --- The table-view ad provider ---------------------------------------------------------------

class RecordingAdEvents : public VVNativeAdDelegate {
 public:
  // Overrides only the three events the table provider is expected to pass on; the other callbacks
  // keep the base class behaviour.
  void nativeAdWillLogImpression(VVNativeAd&) override { calls.push_back("impression"); }
  void nativeAdDidClick(VVNativeAd&) override { calls.push_back("click"); }
  void nativeAdDidFinishHandlingClick(VVNativeAd&) override { calls.push_back("finish"); }
  std::vector<std::string> calls;
};

TEST_F(NativeAdsManagerTest, TheTableProviderKeepsEachRowsAdUntilANewSetAndPassesEventsOn) {
  // Never loaded, so isValid is still false; the provider must refuse it just as it refuses to be
  // made with no manager at all.
  auto notLoaded = manager(1);
  for (const auto& make : std::vector<std::function<void()>>{
           [] { VVNativeAdTableViewAdProvider::init(); },
           [&] { VVNativeAdTableViewAdProvider::initWithManager(notLoaded); }}) {
    try {
      make();
      ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.name() + ": " + e.reason(),
                "NSInvalidArgumentException: native ads manager must be valid");
    }
  }

  auto made = delivered({"A", "B"});
  auto provider = VVNativeAdTableViewAdProvider::initWithManager(made);
  // The provider has taken the place of delegate_, so waitForDelegate is of no use from here on.
  EXPECT_EQ(made->delegate(), provider);
  auto events = std::make_shared<RecordingAdEvents>();
  provider->setDelegate(events);
  using platform::ui::IndexPath;
  // Ads are dealt in the order rows are asked for, not by row number: from two ads, row 2 gets A,
  // row 5 gets B and row 8 wraps around to a copy of A.
  auto row2 = provider->nativeAdForRowAtIndexPath(nullptr, IndexPath::forRow(2, 0));
  auto row5 = provider->nativeAdForRowAtIndexPath(nullptr, IndexPath::forRow(5, 0));
  auto row8 = provider->nativeAdForRowAtIndexPath(nullptr, IndexPath::forRow(8, 0));
  // Asking again for a known row must not deal another ad. The same row in section 1 is a
  // different key and does.
  EXPECT_EQ(provider->nativeAdForRowAtIndexPath(nullptr, IndexPath::forRow(2, 0)), row2);
  EXPECT_NE(provider->nativeAdForRowAtIndexPath(nullptr, IndexPath::forRow(2, 1)), row2);
  EXPECT_THAT(titles({row2, row5, row8}), ElementsAre("A", "B", "A"));
  EXPECT_NE(row8, row2);  // more rows than ads: a copy
  EXPECT_EQ(row8->delegate(), provider);

  row2->onAdImpression();
  row5->onAdClickThruWithURL(std::nullopt, false);
  row8->onAdUserClose();
  EXPECT_THAT(events->calls, ElementsAre("impression", "click", "finish"));

  // A new set deals every row anew; the manager's own delegate hears nothing of it.
  made->loadAds();
  providers_.back()->answer(response({candidate("C")}));
  // Waits on the manager itself: the delivered set shrinks from two ads to one when C replaces A
  // and B.
  ASSERT_TRUE(platform::RunLoop::main().runUntil(
      [&] { return made->currentNativeAds().size() == 1; }, zvtest::kHangSeconds));
  EXPECT_TRUE(provider->currentIndexPathToAdMap().empty());
  EXPECT_THAT(titles({provider->nativeAdForRowAtIndexPath(nullptr, IndexPath::forRow(2, 0))}),
              ElementsAre("C"));
  EXPECT_TRUE(delegate_->calls.empty());
}

// With stride 3 every third row is an ad: rows 2, 5 and 8. Each content row moves up by the ads
// before it, so row 7, with two ads above it, becomes content row 5.
TEST(NativeAdTableViewAdProviderTest, TheStrideArithmeticPlacesAnAdAfterEveryStrideLessOneRows) {
  using P = VVNativeAdTableViewAdProvider;
  using platform::ui::IndexPath;
  std::vector<int> adRows;
  std::vector<int> contentRows;
  for (int row = 0; row <= 8; ++row) {
    if (P::isAdCellAtIndexPath(IndexPath::forRow(row, 4), 3)) {
      adRows.push_back(row);
    } else {
      IndexPath adjusted = P::adjustNonAdCellIndexPath(IndexPath::forRow(row, 4), 3);
      EXPECT_EQ(adjusted.section, 4);
      contentRows.push_back(adjusted.row);
    }
  }
  EXPECT_THAT(adRows, ElementsAre(2, 5, 8));
  EXPECT_THAT(contentRows, ElementsAre(0, 1, 2, 3, 4, 5));

  struct Case {
    unsigned count, stride, rows;
  };
  // No ad follows the last content row: at stride 3, two rows stay 2, three become 4 with one ad
  // between, and four become 5 rather than 6. Strides 1 and 0 leave the count as it is.
  for (const Case& c : {Case{2, 3, 2}, Case{3, 3, 4}, Case{4, 3, 5}, Case{5, 3, 7}, Case{6, 3, 8},
                        Case{0, 3, 0}, Case{5, 1, 5}, Case{5, 0, 5}}) {
    EXPECT_EQ(P::adjustCount(c.count, c.stride), c.rows) << c.count << " rows, stride " << c.stride;
  }

  // Stride 0 places no ads; stride 1 makes every row an ad row.
  EXPECT_FALSE(P::isAdCellAtIndexPath(IndexPath::forRow(0, 0), 0));
  EXPECT_EQ(P::adjustNonAdCellIndexPath(IndexPath::forRow(7, 0), 0).row, 7);
  EXPECT_TRUE(P::isAdCellAtIndexPath(IndexPath::forRow(3, 0), 1));
  try {
    // Row 5 is an ad row at stride 3, so it has no content index and the call must throw.
    P::adjustNonAdCellIndexPath(IndexPath::forRow(5, 0), 3);
    ADD_FAILURE() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.reason(),
              "tableView:adjustIndexPath:forAdStride: can only be called for non-ad cells");
  }
}

}  // namespace
