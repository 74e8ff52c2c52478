/*
 * Drives a display ad controller through whole placements without network, real ads or real
 * waiting. Requests go to scripted providers that the test answers by hand, and the candidates in
 * an answer name test adapters whose "mode" makes them load, fail or stay silent. What the owner
 * hears is kept as a list of short lines, so most checks compare one ordered list. Timeouts and
 * refreshes run on a fake clock, while the on-screen check also needs the main run loop, since
 * part of it works on another queue. The second fixture starts from an ad already shown and covers
 * impressions, refresh, clicks and unloading.
 */
#include "ads/display/controllers/VVDisplayAdController.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "ads/display/ScriptedAdTestSupport.h"
#include "platform/app/Application.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Exception.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"

namespace {

using adstest::adsResponse;
using adstest::ScriptedAdProvider;
using adstest::TestAdAdapter;
using platform::Value;
using ::testing::ElementsAre;

// Writes each call as a line: "loaded", "view", "data", "error <code>", ...
class RecordingOwner : public VVDisplayAdControllerDelegate {
 public:
  void onAdLoaded() override { calls.push_back("loaded"); }
  void onAdStopped() override { calls.push_back("stopped"); }
  void onAdError(const platform::Error& error) override {
    // Only the code goes into the line; the whole error is kept beside it for tests that check the
    // domain or the description.
    calls.push_back("error " + std::to_string(error.code));
    errors.push_back(error);
  }
  void onAdViewPresented(const platform::ui::ViewPtr&) override { calls.push_back("view"); }
  void onAdDataPresented(const std::shared_ptr<VVNativeAdDataModel>&, ImpressionHandler impression,
                         ClickHandler, VideoHandler, VideoHandler) override {
    calls.push_back("data");
    onImpression = std::move(impression);
  }
  void onAdImpression() override { calls.push_back("impression"); }
  void onAdClickThruWithURL(const std::optional<platform::URL>& url, bool playerHandles) override {
    // A missing URL is written as "none", so a click the player does not handle reads "click none
    // NO".
    calls.push_back(std::string("click ") + (url ? url->absoluteString() : "none") + " " +
                    (playerHandles ? "YES" : "NO"));
  }
  void onAdUserClose() override { calls.push_back("close"); }

  std::vector<std::string> calls;
  std::vector<platform::Error> errors;
  ImpressionHandler onImpression;
};

class DisplayAdControllerTest : public ::testing::Test {
 protected:
  // The list of made adapters is static and outlives a test, so it is emptied before use. One test
  // calls this again by hand to wire up a fresh controller.
  void SetUp() override {
    TestAdAdapter::registerClasses();
    TestAdAdapter::made().clear();
    // The controller holds its owner weakly; the fixture's owner_ is what keeps the recorder
    // alive.
    controller_->setDelegate(owner_);
    adstest::scriptProviders(*controller_, providers_);
  }
  void TearDown() override { TestAdAdapter::made().clear(); }

  void startBanner() { controller_->initAd("P", 1, VVAdSize{{320, 50}}); }
  // The newest request's provider. An answer that exhausts its list makes a new request before it
  // returns, so the same call can give a different provider on the next line. Needs at least one
  // request made.
  ScriptedAdProvider& provider() { return *providers_.back(); }
  // Candidate data for an adapter that acts inside its load call. Data without a mode leaves the
  // adapter silent until the test calls succeed or fail on it.
  static Value mode(const char* m) { return Value::map({{"mode", m}}); }

  // Declared first, so it is built before the controller and destroyed after it; timers the
  // controller still holds go while the fake clock is in place.
  zvtest::FakeClockScope clock_;
  std::shared_ptr<RecordingOwner> owner_ = std::make_shared<RecordingOwner>();
  std::shared_ptr<VVDisplayAdController> controller_ = std::make_shared<VVDisplayAdController>();
  std::vector<std::shared_ptr<ScriptedAdProvider>> providers_;
};

TEST_F(DisplayAdControllerTest, TheWalkTriesCandidatesInOrderUntilOneLoads) {
  startBanner();
  ASSERT_EQ(providers_.size(), 1u);
  EXPECT_FALSE(provider().retryForPodPosition);
  provider().answer(adsResponse({{"Test", mode("fail")}, {"Test", mode("load")}, {"Test", {}}}));
  EXPECT_THAT(owner_->calls, ElementsAre("loaded"));
  EXPECT_EQ(TestAdAdapter::made().size(), 2u);  // the third is never made
  EXPECT_EQ(controller_->currentAdapter(), TestAdAdapter::made()[1]);
  // The provider is dropped once an ad has loaded; the next load makes its own.
  EXPECT_EQ(controller_->adProvider(), nullptr);
}

TEST_F(DisplayAdControllerTest, FourExhaustedRequestsGiveOneErrorWithTheLastAdaptersError) {
  startBanner();
  // One first request and kMaxRetries (3) repeats make four. The owner must hear nothing until the
  // fourth list is used up.
  for (int request = 0; request < 4; ++request) {
    ASSERT_EQ(providers_.size(), static_cast<std::size_t>(request + 1));
    EXPECT_EQ(provider().retryForPodPosition, request > 0);
    EXPECT_TRUE(owner_->calls.empty());
    // The first adapter stays silent and the second fails inside its load call, so the late
    // failure below runs through the rest of the list in one go.
    provider().answer(adsResponse({{"Test", {}}, {"Test", mode("fail")}}));
    TestAdAdapter::made().front()->fail(1000);  // late failure of the first, then the second's
    // Emptied so that front() is the first adapter of the next request.
    TestAdAdapter::made().clear();
  }
  EXPECT_EQ(providers_.size(), 4u);
  // The first adapter failed with code 1000; 2001 shows that the last adapter's error is the one
  // passed on.
  EXPECT_THAT(owner_->calls, ElementsAre("error 2001"));
  EXPECT_EQ(owner_->errors[0].domain, "test");
}

TEST_F(DisplayAdControllerTest, ASuccessOnARetryResetsTheRetryCount) {
  startBanner();
  provider().answer(adsResponse({{"Test", mode("fail")}}));
  EXPECT_EQ(controller_->retryCount(), 1);
  ASSERT_EQ(providers_.size(), 2u);
  provider().answer(adsResponse({{"Test", mode("load")}}));
  // Back at 0, so a later request that fails has its full three repeats again.
  EXPECT_EQ(controller_->retryCount(), 0);
  EXPECT_THAT(owner_->calls, ElementsAre("loaded"));
}

TEST_F(DisplayAdControllerTest, AnAdapterSilentForTenSecondsCountsAsFailedAndItsLateLoadIsIgnored) {
  startBanner();
  provider().answer(adsResponse({{"Test", {}}, {"Test", {}}}));
  // The limit is 10 s from the adapter's start: at 9.9 s the walk still waits, and at 10.0 s the
  // second adapter is made.
  clock_.advance(9.9);
  EXPECT_EQ(TestAdAdapter::made().size(), 1u);
  clock_.advance(0.1);
  ASSERT_EQ(TestAdAdapter::made().size(), 2u);
  // The first adapter was given up at its timeout, so its success must neither reach the owner nor
  // replace the adapter now loading.
  TestAdAdapter::made()[0]->succeed();
  EXPECT_TRUE(owner_->calls.empty());
  TestAdAdapter::made()[1]->succeed();
  EXPECT_THAT(owner_->calls, ElementsAre("loaded"));
  EXPECT_EQ(controller_->currentAdapter(), TestAdAdapter::made()[1]);
}

// The page engine took 6 s to start while the adapter's page waited for it: the adapter still
// gets its 10 s.
TEST_F(DisplayAdControllerTest, TheTimeThePageEngineSpendsStartingIsNotTheAdaptersTime) {
  // Starts above zero on purpose: what counts is the growth during the load, 6.5 - 0.5 = 6 s, and
  // not the total.
  double engineStart = 0.5;
  platform::ui::WebView::setEngineStartSeconds([&] { return engineStart; });
  // The installed function refers to a local variable, so it has to be removed on each way out,
  // including the early return of a failed ASSERT. Being declared later, this object is destroyed
  // before engineStart.
  struct Uninstall {
    ~Uninstall() { platform::ui::WebView::setEngineStartSeconds(nullptr); }
  } uninstall;
  startBanner();
  provider().answer(adsResponse({{"Test", {}}, {"Test", {}}}));
  clock_.advance(2);
  engineStart += 6;
  // Ten seconds have now passed, but 6 of them belong to the engine, so the limit moves to 16 s.
  // The two steps below stop at 15.9 s and 16.0 s.
  clock_.advance(8);
  clock_.advance(5.9);
  EXPECT_EQ(TestAdAdapter::made().size(), 1u);
  clock_.advance(0.1);
  EXPECT_EQ(TestAdAdapter::made().size(), 2u);
  // The next adapter's time counts from its own start.
  clock_.advance(9.9);
  // The second adapter started at 16 s, when the engine count was already 6.5, so it gets no extra
  // time and ends at 26 s.
  EXPECT_TRUE(owner_->calls.empty());
  clock_.advance(0.1);
  EXPECT_EQ(providers_.size(), 2u);  // the list ran out: the request is made again
}

TEST_F(DisplayAdControllerTest, TheTimeOutErrorNamesTheAdapterId) {
  startBanner();
  // Each request has one silent adapter that times out after 10 s, which starts the next request
  // at once; the fourth timeout gives the error.
  for (int request = 0; request < 4; ++request) {
    provider().answer(adsResponse({{"Test", {}}}));
    clock_.advance(10);
  }
  EXPECT_THAT(owner_->calls, ElementsAre("error 2001"));
  EXPECT_EQ(owner_->errors[0].localizedDescription(), "Adapter timeout: Test");
}

TEST_F(DisplayAdControllerTest, AnEmptyListIsNoFillWithoutAnyAdapterOrRetry) {
  startBanner();
  // An answer without candidates is a final result and not a failed walk: it gives 1001 at once,
  // where an exhausted list would be requested again.
  provider().answer(adsResponse({}, nullptr));
  EXPECT_THAT(owner_->calls, ElementsAre("error 1001"));
  EXPECT_EQ(owner_->errors[0].localizedDescription(), "No fill");
  EXPECT_TRUE(TestAdAdapter::made().empty());
  EXPECT_EQ(providers_.size(), 1u);
  EXPECT_NE(controller_->refreshTimer(), nullptr);  // a banner tries again later
}

TEST_F(DisplayAdControllerTest, AMissingAdapterClassEndsTheWalkAsAnExhaustedList) {
  startBanner();
  for (int request = 0; request < 4; ++request) {
    // The second candidate would load, yet no adapter is made: a class that cannot be found ends
    // the walk there instead of moving on. The request is still repeated like one whose adapters
    // all failed.
    provider().answer(adsResponse({{"Nope", {}}, {"Test", mode("load")}}));
  }
  EXPECT_TRUE(TestAdAdapter::made().empty());
  EXPECT_EQ(providers_.size(), 4u);
  EXPECT_THAT(owner_->calls, ElementsAre("error 2001"));
  EXPECT_EQ(owner_->errors[0].localizedDescription(), "Failed to locate Nope adapter");
}

TEST_F(DisplayAdControllerTest,
       TheAdapterLoadsWithTheDefinitionsSizeOrTheRequestedOneForTheReserved) {
  struct Case {
    VVAdSize definition;
    VVAdSize expected;
  };
  // A definition size of {-2, -2} means the size given at set-up, here 320x50; a real size such as
  // 300x250 replaces the requested one.
  for (const Case& c : {Case{{{-2, -2}}, {{320, 50}}}, Case{{{300, 250}}, {{300, 250}}}}) {
    TestAdAdapter::made().clear();
    auto controller = std::make_shared<VVDisplayAdController>();
    std::shared_ptr<ScriptedAdProvider> provider;
    // Set-up is allowed once per controller, so each case has its own controller and a factory
    // that keeps its provider within reach.
    controller->setAdProviderFactory([&](std::weak_ptr<VVAdProviderDelegate> delegate) {
      return provider = std::make_shared<ScriptedAdProvider>(std::move(delegate));
    });
    controller->initAd("P", 1, VVAdSize{{320, 50}});
    auto definition = std::make_shared<VVAdPlacementDefinition>();
    definition->setPlacementSize(c.definition);
    provider->answer(adsResponse({{"Test", {}}}, definition));
    ASSERT_EQ(TestAdAdapter::made().size(), 1u);
    EXPECT_EQ(TestAdAdapter::made()[0]->loadedSize, c.expected);
  }
}

TEST_F(DisplayAdControllerTest, AHundredThousandCandidatesFailingInsideTheirLoadNestNoCalls) {
  startBanner();
  // Starting the next adapter from inside the failure call would add stack frames for each
  // candidate and overflow long before 100,000. The walk has to return from each load call before
  // it starts the next.
  std::vector<std::pair<std::string, Value>> candidates(100'000, {"Test", mode("fail")});
  provider().answer(adsResponse(candidates));
  EXPECT_EQ(TestAdAdapter::made().size(), 100'000u);
  EXPECT_EQ(providers_.size(), 2u);  // the exhausted list is requested again
  EXPECT_EQ(controller_->retryCount(), 1);
}

TEST_F(DisplayAdControllerTest, SetUpTwiceAndStartBeforeTheLoadThrow) {
  // Gives name and reason as one string, so a missing exception shows up as a plain mismatch.
  const auto reasonOf = [](const auto& call) {
    try {
      call();
    } catch (const platform::Exception& e) {
      return e.name() + ": " + e.reason();
    }
    return std::string("no exception");
  };
  EXPECT_EQ(reasonOf([&] { controller_->startAd(); }),
            "NSInternalInconsistencyException: [VVDisplayAdController startAd:] This method may "
            "not be called until onAdLoaded has been delivered.");
  startBanner();
  EXPECT_EQ(reasonOf([&] { startBanner(); }),
            "NSInternalInconsistencyException: Ad controller was initialized more than once.");
}

TEST_F(DisplayAdControllerTest, ALoadWhileAnAdIsShownPresentsItWithoutASecondLoaded) {
  startBanner();
  provider().answer(adsResponse({{"Test", mode("load")}}));
  // The first load gave "loaded"; starting gives the first "view". From here on a new ad is
  // presented directly, which gives the second "view" and no second "loaded".
  controller_->startAd();
  EXPECT_EQ(TestAdAdapter::made()[0]->starts, 1);
  controller_->refresh();
  provider().answer(adsResponse({{"Test", mode("load")}}));
  EXPECT_THAT(owner_->calls, ElementsAre("loaded", "view", "view"));
  EXPECT_EQ(controller_->currentAdapter(), TestAdAdapter::made()[1]);
  // The replaced adapter is cut off from the controller, so late calls from it have nowhere to go.
  EXPECT_EQ(TestAdAdapter::made()[0]->delegate(), nullptr);
}

TEST_F(DisplayAdControllerTest, SetUpGivesBannersThirtySecondsOfRefreshAndKeepsADisabledOne) {
  struct Case {
    std::int32_t type;
    bool disabledFirst;
    std::int32_t expected;
  };
  // Type 1 gets the 30 s default and the other two get 0. The value -1 marks refresh as turned
  // off, and set-up must not overwrite it with 30.
  for (const Case& c :
       {Case{1, false, 30}, Case{2, false, 0}, Case{3, false, 0}, Case{1, true, -1}}) {
    auto controller = std::make_shared<VVDisplayAdController>();
    controller->setAdProviderFactory([](std::weak_ptr<VVAdProviderDelegate> delegate) {
      return std::make_shared<ScriptedAdProvider>(std::move(delegate));
    });
    if (c.disabledFirst) controller->disableAutoRefresh();
    controller->initAd("P", c.type);
    EXPECT_EQ(controller->refreshInterval(), c.expected) << c.type;
  }
}

TEST_F(DisplayAdControllerTest, AGivenProviderAnswersTheFirstLoadWithoutANewRequest) {
  // Made without a delegate: its answer can reach the owner only if set-up puts the controller in
  // that place.
  auto given = std::make_shared<ScriptedAdProvider>(std::weak_ptr<VVAdProviderDelegate>());
  controller_->initAd("P", 3, VVAdSize{{-1, -1}}, 0, given);
  EXPECT_EQ(given->requests, 1);
  EXPECT_TRUE(providers_.empty());
  // The given provider's answer counts as a requested ad, although the factory was not asked for a
  // provider.
  EXPECT_EQ(controller_->environment()->numAdsRequested(), 1u);
  given->answer(adsResponse({{"Test", mode("load")}}));
  EXPECT_THAT(owner_->calls, ElementsAre("loaded"));
}

}  // namespace

namespace {

// A loaded ad: its adapter, and its view in a window on screen when it has one.
class LoadedAdControllerTest : public DisplayAdControllerTest {
 protected:
  // Sets up, loads and starts one ad, then clears the recorded calls, so that tests see only what
  // happens afterwards.
  void load(std::int32_t type, Value data) {
    controller_->initAd("P", type, VVAdSize{{320, 50}});
    data.set("mode", "load");
    provider().answer(adsResponse({{"Test", data}}));
    adapter_ = TestAdAdapter::made().back();
    controller_->startAd();
    owner_->calls.clear();
  }
  void putOnScreen() {
    window_->addSubview(adapter_->adView());
    // The next check runs within a second; its geometry is judged on the global queue.
    clock_.advance(1.0);
  }
  // Runs the main loop until the owner has heard the call; false when the hang limit passes first.
  // Needed because the on-screen result comes back from another queue, which the fake clock does
  // not drive.
  bool waitFor(const std::string& call) {
    return platform::RunLoop::main().runUntil(
        [&] { return std::count(owner_->calls.begin(), owner_->calls.end(), call) > 0; },
        zvtest::kHangSeconds);
  }
  void adapterImpression() { controller_->adapterWillLogImpression(*adapter_); }
  void expectOneImpressionAfterBothHalves(bool adapterFirst);

  // As wide as the 320x50 ad and much taller, so an ad added to it can be wholly visible.
  std::shared_ptr<platform::ui::Window> window_ =
      std::make_shared<platform::ui::Window>(platform::ui::Rect{0, 0, 320, 568});
  std::shared_ptr<TestAdAdapter> adapter_;
};

// The owner hears one impression once both halves arrived, in either order.
void LoadedAdControllerTest::expectOneImpressionAfterBothHalves(bool adapterFirst) {
  load(1, Value::map({{"view", true}}));
  if (adapterFirst) {
    adapterImpression();
    EXPECT_TRUE(owner_->calls.empty());
    putOnScreen();
  } else {
    putOnScreen();
    // Waits until the controller's half is really recorded; without this, the silence checked next
    // could just mean that the screen check had not finished.
    platform::RunLoop::main().runUntil([&] { return controller_->controllerHadImpression(); },
                                       zvtest::kHangSeconds);
    EXPECT_TRUE(owner_->calls.empty());
    adapterImpression();
  }
  EXPECT_TRUE(waitFor("impression"));
  // A repeated report from the adapter must not give a second impression for the same showing.
  adapterImpression();
  EXPECT_THAT(owner_->calls, ElementsAre("impression"));
}

TEST_F(LoadedAdControllerTest, TheAdaptersImpressionThenTheScreenGiveOneImpression) {
  expectOneImpressionAfterBothHalves(true);
}

TEST_F(LoadedAdControllerTest, TheScreenThenTheAdaptersImpressionGiveOneImpression) {
  expectOneImpressionAfterBothHalves(false);
}

TEST_F(LoadedAdControllerTest, NativeDataIsReportedAtTheAdaptersImpressionAlone) {
  // Without "view" in its data the adapter has no view to watch, so no validator is made and the
  // adapter's half is enough.
  load(3, Value::map({}));
  EXPECT_EQ(controller_->currentViewabilityValidator(), nullptr);
  adapterImpression();
  EXPECT_THAT(owner_->calls, ElementsAre("impression"));
}

TEST_F(LoadedAdControllerTest, BackFromTheBackgroundTheNextSightingReportsAgain) {
  load(1, Value::map({{"view", true}}));
  adapterImpression();
  putOnScreen();
  ASSERT_TRUE(waitFor("impression"));
  auto app = platform::Application::sharedApplication();
  // A round trip through the background opens a new showing. The ad is still in the window and the
  // adapter does not report again, so the second impression comes from the new sighting alone.
  app->enterBackground();
  app->enterForeground();
  app->becomeActive();
  platform::RunLoop::main().drain();  // the notifications come through the main queue
  platform::RunLoop::main().runUntil([&] { return owner_->calls.size() == 2; },
                                     zvtest::kHangSeconds);
  EXPECT_THAT(owner_->calls, ElementsAre("impression", "impression"));
}

TEST_F(LoadedAdControllerTest, RefreshIsArmedAtTheAdaptersImpressionOnlyForAPositiveInterval) {
  struct Case {
    std::int32_t type;
    std::int32_t definitionInterval;
    double expected;  // 0: never armed
  };
  // A definition's interval replaces the default even when it is 0: the banner in the second case
  // loses its 30 s and no timer is armed. With 45, the reload comes at 45.0 s and not at 44.5 s.
  for (const Case& c : {Case{2, 0, 0}, Case{1, 0, 0}, Case{1, 45, 45}}) {
    SCOPED_TRACE(c.type);
    TestAdAdapter::made().clear();
    providers_.clear();
    controller_ = std::make_shared<VVDisplayAdController>();
    // Gives the new controller its owner and provider factory; providers_ was emptied above so
    // that the request counts start from zero in each case.
    SetUp();
    controller_->initAd("P", c.type, VVAdSize{{320, 50}});
    auto definition = std::make_shared<VVAdPlacementDefinition>();
    definition->setRefreshInterval(c.definitionInterval);
    provider().answer(adsResponse({{"Test", mode("load")}}, definition));
    controller_->adapterWillLogImpression(*TestAdAdapter::made().back());
    if (c.expected == 0) {
      EXPECT_EQ(controller_->refreshTimer(), nullptr);
      continue;
    }
    ASSERT_NE(controller_->refreshTimer(), nullptr);
    clock_.advance(c.expected - 0.5);
    EXPECT_EQ(providers_.size(), 1u);
    clock_.advance(0.5);
    EXPECT_EQ(providers_.size(), 2u);
  }
}

TEST_F(LoadedAdControllerTest, ABannerWithoutADefinitionReloadsThirtySecondsAfterItsImpression) {
  controller_->initAd("P", 1, VVAdSize{{320, 50}});
  // Without a definition nothing replaces the banner's default of 30 s.
  provider().answer(adsResponse({{"Test", mode("load")}}, nullptr));
  EXPECT_EQ(controller_->refreshInterval(), 30);
  controller_->adapterWillLogImpression(*TestAdAdapter::made().back());
  clock_.advance(29.9);
  EXPECT_EQ(providers_.size(), 1u);
  clock_.advance(0.1);
  EXPECT_EQ(providers_.size(), 2u);
  // A refresh is a new request in its own right, not a repeat of a failed one, so the retry flag
  // stays off.
  EXPECT_FALSE(provider().retryForPodPosition);
}

TEST_F(LoadedAdControllerTest, DisabledRefreshStaysOffWhateverLaterDefinitionsSay) {
  controller_->initAd("P", 1, VVAdSize{{320, 50}});
  provider().answer(adsResponse({{"Test", mode("load")}}, nullptr));
  controller_->adapterWillLogImpression(*TestAdAdapter::made().back());
  ASSERT_NE(controller_->refreshTimer(), nullptr);
  // Has to drop the timer already armed as well as stop new ones.
  controller_->disableAutoRefresh();
  EXPECT_EQ(controller_->refreshTimer(), nullptr);
  controller_->refresh();
  auto definition = std::make_shared<VVAdPlacementDefinition>();
  // A positive interval would normally arm a timer at the impression; the stored -1 must win over
  // it.
  definition->setRefreshInterval(10);
  provider().answer(adsResponse({{"Test", mode("load")}}, definition));
  controller_->adapterWillLogImpression(*TestAdAdapter::made().back());
  EXPECT_EQ(controller_->refreshInterval(), -1);
  EXPECT_EQ(controller_->refreshTimer(), nullptr);
}

TEST_F(LoadedAdControllerTest, AClickCancelsTheRefreshUntilTheUserIsBack) {
  controller_->initAd("P", 1, VVAdSize{{320, 50}});
  provider().answer(adsResponse({{"Test", mode("load")}}, nullptr));
  auto adapter = TestAdAdapter::made().back();
  controller_->adapterWillLogImpression(*adapter);
  // The pending reload is dropped so that the ad is not replaced while the user is away. The
  // finish call below arms it again and tells the owner "close".
  controller_->adapterDidClick(*adapter, std::nullopt, false);
  EXPECT_EQ(controller_->refreshTimer(), nullptr);
  controller_->adapterDidFinishHandlingClick(*adapter);
  EXPECT_NE(controller_->refreshTimer(), nullptr);
  EXPECT_THAT(owner_->calls, ElementsAre("loaded", "impression", "click none NO", "close"));
}

TEST_F(LoadedAdControllerTest, ClickThroughsReachTheOwnerOnlyWhenHandledOrOpened) {
  platform::Application::sharedApplication()->setOpenableSchemes({"https"});
  struct Case {
    std::optional<std::string> url;
    bool playerHandles;
    const char* heard;  // "" for nothing
  };
  // When the player does not handle the click, the owner hears of it without the URL. When it
  // does, the owner hears only of a valid URL whose scheme can be opened, and then gets that URL.
  const Case cases[] = {
      {"https://ads.test/a", false, "click none NO"},
      {std::nullopt, true, ""},
      {"not a url", true, ""},
      {"vv://ads.test/a", true, ""},  // refused: not openable
      {"https://ads.test/a", true, "click https://ads.test/a YES"},
  };
  load(1, Value::map({}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.value_or("none"));
    owner_->calls.clear();
    controller_->adapterDidClick(*adapter_, c.url, c.playerHandles);
    EXPECT_EQ(owner_->calls.empty() ? "" : owner_->calls[0], c.heard);
  }
  // The schemes belong to the shared application, so they are cleared for the tests that follow.
  platform::Application::sharedApplication()->setOpenableSchemes({});
}

TEST_F(LoadedAdControllerTest, AdapterCallsBeforeTheLoadThrowAndOthersAreIgnored) {
  controller_->initAd("P", 1, VVAdSize{{320, 50}});
  provider().answer(adsResponse({{"Test", {}}}));
  auto loading = TestAdAdapter::made().back();
  // While the first adapter is still loading there is no current adapter, so an impression report
  // is a misuse and throws.
  EXPECT_THROW(controller_->adapterWillLogImpression(*loading), platform::Exception);
  loading->succeed();
  // After a load, calls from an adapter other than the current one are dropped silently; none of
  // the stranger's calls may appear in the list.
  TestAdAdapter stranger;
  controller_->adapterWillLogImpression(stranger);
  controller_->adapterDidUnload(stranger);
  // The two steps of unloading reach the owner separately: the start as "close", the end as
  // "stopped".
  controller_->adapterWillUnload(*loading);
  controller_->adapterDidUnload(*loading);
  EXPECT_THAT(owner_->calls, ElementsAre("loaded", "close", "stopped"));
}

}  // namespace
