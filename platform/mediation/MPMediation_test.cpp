/*
 * Drives interstitial and banner ad units through scripted networks, and checks configuration
 * parsing, picture precaching, ad placement, log filtering and the journal on their own. The
 * fixture registers the scripted events by class name and puts in force a bundle whose settings
 * name them, so a unit makes them itself during a load. Scripted events append to one shared list
 * and, as their info tells them, answer inside the request or stay silent, while recording
 * delegates note what the unit tells the app. Comparing both lists checks order as well as count.
 */
#include <gtest/gtest.h>

#include "platform/app/Bundle.h"
#include "platform/app/ClassRegistry.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/mediation/MPAdPlacementMap.h"
#include "platform/mediation/MPAdUnitSettings.h"
#include "platform/mediation/MPAdView.h"
#include "platform/mediation/MPInterstitialAdController.h"
#include "platform/mediation/MPLogging.h"
#include "platform/mediation/MPMediationJournal.h"
#include "platform/mediation/MPNativeCustomEvent.h"
#include "platform/ui/ImageLoader.h"
#include "platform/ui/ViewController.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

// What the scripted events were asked, in order (their info's "name").
std::vector<std::string>& scriptedRequests() {
  // One list serves all the events, because the units make them and a test has no event in hand
  // before the load. It outlives each test, so it must be cleared before it is compared.
  static std::vector<std::string> requests;
  return requests;
}

// An interstitial network scripted by its info: "result" "load" or "fail" answers inside the
// request, anything else waits.
class ScriptedInterstitialEvent : public MPInterstitialCustomEvent {
 public:
  void requestInterstitialWithCustomEventInfo(const Value& info) override {
    scriptedRequests().push_back(info["name"].stringOr(""));
    const std::string result = info["result"].stringOr("");
    auto d = delegate();
    // The answer arrives while the unit is still inside its own request call. A null ad will do,
    // since the framework treats the ad as opaque.
    if (d && result == "load") d->interstitialCustomEventDidLoadAd(*this, nullptr);
    if (d && result == "fail") d->interstitialCustomEventDidFailToLoadAdWithError(*this, {});
  }
  void showInterstitialFromRootViewController(const std::shared_ptr<ui::ViewController>&) override {
    // Goes into the same list as the requests, so a test sees where a show falls among the loads.
    // Only the appearing is reported; the ad never disappears.
    scriptedRequests().push_back("show");
    if (auto d = delegate()) {
      d->interstitialCustomEventWillAppear(*this);
      d->interstitialCustomEventDidAppear(*this);
    }
  }
};

// A banner network scripted the same way; a loaded banner is a 320 x 50 view.
class ScriptedBannerEvent : public MPBannerCustomEvent {
 public:
  void requestAdWithSize(ui::Size, const Value& info) override {
    scriptedRequests().push_back(info["name"].stringOr(""));
    // Set before the answer below, because the unit may ask about tracking while it is being told
    // of the load. Info without the key means automatic.
    automatic_ = info["automatic"].boolOr(true);
    const std::string result = info["result"].stringOr("");
    auto d = delegate();
    if (d && result == "load") {
      d->bannerCustomEventDidLoadAd(*this, std::make_shared<ui::View>(ui::Rect{0, 0, 320, 50}));
    }
    if (d && result == "fail") d->bannerCustomEventDidFailToLoadAdWithError(*this, {});
  }
  bool enableAutomaticImpressionAndClickTracking() const override { return automatic_; }

 private:
  bool automatic_ = true;
};

// Notes four of the unit's calls as short words; the others keep their empty base bodies and leave
// no trace. The unit holds its delegate weakly, so a test must keep its own pointer for as long as
// it expects calls.
class RecordingInterstitialUnitDelegate : public MPInterstitialAdControllerDelegate {
 public:
  void interstitialDidLoadAd(MPInterstitialAdController&) override { calls.push_back("load"); }
  void interstitialDidFailToLoadAd(MPInterstitialAdController&) override {
    calls.push_back("fail");
  }
  void interstitialWillAppear(MPInterstitialAdController&) override { calls.push_back("will"); }
  void interstitialDidAppear(MPInterstitialAdController&) override { calls.push_back("did"); }
  std::vector<std::string> calls;
};

class RecordingBannerUnitDelegate : public MPAdViewDelegate {
 public:
  std::shared_ptr<ui::ViewController> viewControllerForPresentingModalView() override {
    return nullptr;
  }
  void adViewDidLoadAd(MPAdView&) override { calls.push_back("load"); }
  void adViewDidFailToLoadAd(MPAdView&) override { calls.push_back("fail"); }
  std::vector<std::string> calls;
};

// Builds one entry of a unit's "CustomEvents" list: the class name to make and the info handed to
// the event it makes.
Value eventEntry(const std::string& className, Value info) {
  return Value::map({{"Class", className}, {"Info", std::move(info)}});
}

// A result other than "load" or "fail", such as "wait", leaves the event unanswered and the unit
// loading.
Value scripted(const std::string& className, const std::string& name, const std::string& result) {
  return eventEntry(className, Value::map({{"name", name}, {"result", result}}));
}

class MediationTest : public ::testing::Test {
 protected:
  MediationTest() {
    auto& registry = ClassRegistry::shared();
    // Each class is registered under the event base its kind of ad unit uses, which is what lets a
    // test name a banner class in an interstitial unit and see it passed over.
    registry.add<MPInterstitialCustomEvent>(
        "ScriptedInterstitialEvent", [] { return std::make_shared<ScriptedInterstitialEvent>(); });
    registry.add<MPBannerCustomEvent>("ScriptedBannerEvent",
                                      [] { return std::make_shared<ScriptedBannerEvent>(); });
    scriptedRequests().clear();
  }
  // Puts in force a bundle that configures just this one unit, its networks tried in the order of
  // `events`. It has to run before the unit loads.
  void configure(const std::string& unit, Value events) {
    environment_.setBundle(Bundle::withInfo(
        Value::map({{MPAdUnitConfiguration::kSettingKey,
                     Value::map({{unit, Value::map({{"CustomEvents", std::move(events)}})}})}})));
  }

  // Declared before the environment, so it is destroyed after it.
  zvtest::LogCapture log_;
  EnvironmentScope environment_;
};

TEST_F(MediationTest, AnInterstitialUnitTriesItsNetworksInOrderAndShowsALoadedAdOnce) {
  configure("U", Value::list({eventEntry("NoSuchEvent", Value::map({})),
                              // A banner's class is no interstitial.
                              scripted("ScriptedBannerEvent", "banner", "load"),
                              scripted("ScriptedInterstitialEvent", "a", "fail"),
                              scripted("ScriptedInterstitialEvent", "b", "load"),
                              scripted("ScriptedInterstitialEvent", "c", "load")}));
  auto unit = MPInterstitialAdController::interstitialAdControllerForAdUnitId("U");
  auto delegate = std::make_shared<RecordingInterstitialUnitDelegate>();
  unit->setDelegate(delegate);
  unit->loadAd();
  // The unknown class and the banner class leave no request, "a" fails, "b" loads, and "c" is not
  // asked because the walk ends at the first ad.
  EXPECT_EQ(scriptedRequests(), (std::vector<std::string>{"a", "b"}));
  // The failure of "a" is not passed on: the delegate hears only how the whole walk ended.
  EXPECT_EQ(delegate->calls, std::vector<std::string>{"load"});
  ASSERT_TRUE(unit->ready());
  // Holding the old event keeps its address in use, so the comparison after the next load cannot
  // be confused by a new event made at the same place.
  const auto loadedEvent = unit->customEvent();

  unit->loadAd();  // an ad waits: nothing new
  auto root = std::make_shared<ui::ViewController>();
  unit->showFromViewController(root);
  unit->showFromViewController(root);
  EXPECT_FALSE(unit->ready());
  EXPECT_EQ(scriptedRequests(), (std::vector<std::string>{"a", "b", "show"}));
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"load", "will", "did"}));

  unit->loadAd();  // a new event for the new load
  EXPECT_NE(unit->customEvent(), loadedEvent);
  // The second load starts again from the top of the list, asking "a" although it failed before.
  EXPECT_EQ(scriptedRequests(), (std::vector<std::string>{"a", "b", "show", "a", "b"}));
}

// A load stopped on its way lets its network's event go and tells the delegate nothing; the next
// load starts afresh.
TEST_F(MediationTest, AStoppedLoadLetsItsEventGo) {
  configure("U", Value::list({scripted("ScriptedInterstitialEvent", "a", "wait")}));
  auto unit = MPInterstitialAdController::interstitialAdControllerForAdUnitId("U");
  auto delegate = std::make_shared<RecordingInterstitialUnitDelegate>();
  unit->setDelegate(delegate);
  unit->loadAd();
  ASSERT_TRUE(unit->loading());
  // A weak pointer, since a strong one would itself keep the event alive and the expiry check
  // below could not pass.
  std::weak_ptr<MPInterstitialCustomEvent> waiting = unit->customEvent();
  unit->stopLoading();
  EXPECT_FALSE(unit->loading());
  EXPECT_TRUE(waiting.expired());
  EXPECT_TRUE(delegate->calls.empty());
  unit->loadAd();
  EXPECT_TRUE(unit->loading());
  // The second "a" shows that the stop left the unit free to ask the same network again.
  EXPECT_EQ(scriptedRequests(), (std::vector<std::string>{"a", "a"}));
}

TEST_F(MediationTest, AUnitWithoutAnEventThatLoadsFails) {
  struct Case {
    const char* name;
    Value events;
    std::vector<std::string> requests;
  };
  // In the last case the entry has info but no class name, so there is nothing to make and no
  // request is recorded.
  const Case cases[] = {
      {"no networks", Value::list({}), {}},
      {"all fail",
       Value::list({scripted("ScriptedInterstitialEvent", "a", "fail"),
                    scripted("ScriptedInterstitialEvent", "b", "fail")}),
       {"a", "b"}},
      {"no class", Value::list({Value::map({{"Info", Value::map({})}})}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture clears the list once a test, so each case has to clear what the one before it
    // recorded.
    scriptedRequests().clear();
    configure("U", c.events);
    auto unit = MPInterstitialAdController::interstitialAdControllerForAdUnitId("U");
    auto delegate = std::make_shared<RecordingInterstitialUnitDelegate>();
    unit->setDelegate(delegate);
    unit->loadAd();
    EXPECT_EQ(scriptedRequests(), c.requests);
    // One "fail" for the whole load, whether no network or two were tried.
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"fail"});
    EXPECT_FALSE(unit->ready());
  }
  // A unit the bundle does not name.
  auto unit = MPInterstitialAdController::interstitialAdControllerForAdUnitId("other");
  auto delegate = std::make_shared<RecordingInterstitialUnitDelegate>();
  unit->setDelegate(delegate);
  unit->loadAd();
  EXPECT_EQ(delegate->calls, std::vector<std::string>{"fail"});
}

TEST_F(MediationTest, ABannerShowsTheLoadedAdAndCountsImpressionsForEventsThatDoNot) {
  struct Case {
    bool automatic;
    int impressions;
  };
  // With automatic tracking the unit counts the impression, giving 1; an event that turns it off
  // leaves the unit's count at 0.
  for (const Case c : {Case{true, 1}, Case{false, 0}}) {
    scriptedRequests().clear();
    configure(
        "B",
        Value::list({scripted("ScriptedBannerEvent", "a", "fail"),
                     eventEntry("ScriptedBannerEvent", Value::map({{"name", "b"},
                                                                   {"result", "load"},
                                                                   {"automatic", c.automatic}}))}));
    auto banner = std::make_shared<MPAdView>("B", kMPBannerSize);
    auto delegate = std::make_shared<RecordingBannerUnitDelegate>();
    banner->setDelegate(delegate);
    banner->loadAd();
    EXPECT_EQ(scriptedRequests(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"load"});
    ASSERT_TRUE(banner->adContentView());
    // The loaded view is the banner's only child, so the failed first network left nothing behind.
    EXPECT_EQ(banner->subviews(), std::vector<ui::ViewPtr>{banner->adContentView()});
    EXPECT_EQ(banner->impressionCount(), c.impressions);
    banner->loadAd();  // the new ad replaces the old one
    EXPECT_EQ(banner->subviews().size(), 1u);
  }
}

TEST(MPAdUnitConfigurationTest, ReadsNetworksAndPositionsAndSkipsWhatItCannotUse) {
  zvtest::LogCapture log;
  auto configuration = MPAdUnitConfiguration::fromSetting(
      "U", Value::map({{"CustomEvents",
                        Value::list({Value::map({{"Class", "A"}, {"Info", Value::map({{"k", 1}})}}),
                                     Value::map({{"Class", 7}}), "text",
                                     Value::map({{"Class", "B"}, {"Info", "not a map"}})})},
                       {"FixedPositions", Value::list({5, 1, -2, "x", 1})},
                       {"RepeatingInterval", -3}}));
  // Two of the four entries survive: a class of 7 is not text, and the bare "text" is not a map.
  ASSERT_EQ(configuration.customEvents.size(), 2u);
  EXPECT_EQ(configuration.customEvents[0].className, "A");
  EXPECT_EQ(configuration.customEvents[0].info["k"].intOr(0), 1);
  EXPECT_EQ(configuration.customEvents[1].className, "B");
  // Info that is not a map does not cost the entry its place; a map stands in for it.
  EXPECT_TRUE(configuration.customEvents[1].info.isMap());
  // From 5, 1, -2, "x", 1 the result is 1, 5: sorted, the repeat folded, the negative and the text
  // left out.
  EXPECT_EQ(configuration.fixedPositions, (std::vector<std::size_t>{1, 5}));
  EXPECT_EQ(configuration.repeatingInterval, 0u);
  EXPECT_EQ(log.count("skipped"), 4u);
}

// Exists for the precaching it inherits; its own request does nothing.
class PrecacheProbeEvent : public MPNativeCustomEvent {
 public:
  void requestAdWithCustomEventInfo(const Value&) override {}
};

TEST(MPNativeCustomEventTest, PrecacheAnswersOnceAfterEveryPictureWithTheFailures) {
  zvtest::TempHome home;
  zvtest::LoopbackServer server;
  zvtest::Reply png;
  // A real encoded picture, so that the loader can decode what the server sends.
  png.body =
      graphics::ImageCodec::encodePNG(graphics::Bitmap(2, 2, {9, 9, 9, 255})).value().toString();
  png.contentType = "image/png";
  server.on("GET", "/icon.png", png);
  // A new loader takes the shared one's place so that pictures cached earlier cannot answer; the
  // old one is put back at the end.
  auto previous = ui::ImageLoader::shared();
  ui::ImageLoader::setShared(ui::ImageLoader::create());
  PrecacheProbeEvent event;

  int calls = 0;
  std::vector<Error> errors;
  auto record = [&](const std::vector<Error>& answered) {
    ++calls;
    errors = answered;
  };
  event.precacheImagesWithURLs({}, record);
  EXPECT_EQ(calls, 1);  // nothing to load: at once
  EXPECT_TRUE(errors.empty());

  // The server was given a reply for the first address only, so the second must end as a failure.
  event.precacheImagesWithURLs(
      {*URL::fromString(server.url("/icon.png")), *URL::fromString(server.url("/missing.png"))},
      record);
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return calls == 2; }, zvtest::kHangSeconds));
  // Runs what is still queued, so that a surplus answer would show in the count checked next.
  RunLoop::main().drain();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_TRUE(
      ui::ImageLoader::shared()->imageFromMemoryCache(*URL::fromString(server.url("/icon.png"))));
  ui::ImageLoader::setShared(previous);
}

TEST(MPAdPlacementMapTest, AdsTakeTheirPositionsWhileAnAdIsThereAndARowFollows) {
  struct Case {
    const char* name;
    std::vector<std::size_t> fixed;
    std::size_t interval;
    std::size_t contentCount;
    std::size_t adCount;
    std::vector<std::size_t> adRows;
    std::size_t slots;
  };
  // In the first case the fixed row 1 is followed by every third row, 4 and 7. Six content rows
  // and three ads fill rows 0 to 8, so an ad at 10 would have no row after it and is left out.
  const Case cases[] = {
      {"fixed then repeating", {1}, 3, 6, 10, {1, 4, 7}, 3},
      {"fewer ads than positions", {1}, 3, 6, 2, {1, 4}, 3},
      {"no ad closes the list", {0, 2}, 0, 2, 5, {0, 2}, 2},
      {"a position past the rows", {5}, 0, 4, 5, {}, 0},
      {"repeating from the start", {}, 4, 9, 9, {3, 7}, 2},
      {"an interval of one repeats nothing", {2}, 1, 9, 9, {2}, 1},
      {"no rows", {0}, 2, 0, 3, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MPAdPlacementMap map(c.fixed, c.interval);
    // Asked before any ads are supplied: the slots depend on the content count alone, so the case
    // with two ads still has three.
    EXPECT_EQ(map.adSlotsFor(c.contentCount), c.slots);
    map.update(c.contentCount, c.adCount);
    EXPECT_EQ(map.adRows(), c.adRows);
    ASSERT_EQ(map.adjustedCount(), c.contentCount + c.adRows.size());
    // Every row of the list's own is shown once, in order, where adjustedRow says.
    std::size_t next = 0;
    for (std::size_t row = 0; row < map.adjustedCount(); ++row) {
      if (map.adIndexAtRow(row)) {
        EXPECT_FALSE(map.originalRow(row));
        continue;
      }
      // Stops at the first mismatch, since `next` would be out of step for the rows after it.
      ASSERT_EQ(map.originalRow(row), next);
      EXPECT_EQ(map.adjustedRow(next), row);
      ++next;
    }
    EXPECT_EQ(next, c.contentCount);
  }
}

TEST(MPLoggingTest, LinesBelowTheLevelAreDropped) {
  zvtest::LogCapture log;
  // The level belongs to the whole process, so it is saved here and restored before the check.
  const int previous = MPLogGetLevel();
  MPLogSetLevel(MPLogLevelError);
  MPLogInfo("quiet info");
  MPLogError("loud error");
  MPLogSetLevel(MPLogLevelInfo);
  MPLogInfo("now info");
  MPLogSetLevel(previous);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"loud error", "now info"}));
}

}  // namespace
}  // namespace platform

TEST(MPMediationJournalTest, KeepsTheLatestLinesTheLimitsInForceAllow) {
  // The journal is shared by the process, so lines left by earlier tests must go first.
  platform::MPMediationJournal::clear();
  platform::Limits limits;
  limits.ads.journalLines = 3;
  {
    // The inner block ends this environment before the next one begins.
    platform::EnvironmentScope environment;
    environment.setLimits(limits);
    // The fourth record drops "1" and the fifth drops "2".
    for (int i = 1; i <= 5; ++i) platform::MPMediationJournal::record(std::to_string(i));
    EXPECT_EQ(platform::MPMediationJournal::lines(), (std::vector<std::string>{"3", "4", "5"}));
  }
  // A smaller limit drops the older lines at the next one recorded.
  limits.ads.journalLines = 1;
  platform::EnvironmentScope environment;
  environment.setLimits(limits);
  // The journal holds 3, 4 and 5 when "6" arrives; with one line kept, the three older ones go
  // together.
  platform::MPMediationJournal::record("6");
  EXPECT_EQ(platform::MPMediationJournal::lines(), (std::vector<std::string>{"6"}));
  platform::MPMediationJournal::clear();
}
