/*
 * Exercises the singleton entry point at three levels. Most tests swap in a recording dispatcher
 * and look at the hits, usage letters and settings that reach it. One makes the singleton in a
 * fresh child process to watch its set-up. The end-to-end tests use the batching dispatcher, whose
 * work runs on "ANLThread", and look at what reaches a loopback server or the store. The
 * singleton, its factory and the usage record are shared by the whole process, so tests clear them
 * before relying on them.
 */
#include "analytics/ANL.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "analytics/ANLAdAttributionClient.h"
#include "analytics/ANLBatchingDispatcher.h"
#include "analytics/ANLDataStore.h"
#include "analytics/ANLDefaultLogger.h"
#include "analytics/ANLDictionaryBuilder.h"
#include "analytics/ANLHitKeys.h"
#include "analytics/ANLLog.h"
#include "analytics/ANLRecordingSender_test.h"
#include "analytics/ANLUsageTracker.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Clock.h"
#include "platform/home/Sandbox.h"
#include "testing/FakeClockScope.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

using platform::Value;

namespace {

// The singleton with a recording dispatcher, emptied before and after each test.
class ANLTest : public ::testing::Test {
 protected:
  // Discards letters recorded earlier. The members are built before this body runs, so letters
  // from making the singleton go too.
  ANLTest() { ANLUsageTracker::getUsageSequence(); }

  // Declared ahead of the scope so that it is destroyed after it: the singleton is emptied while
  // the temporary home still exists.
  zvtest::TempHome home_;
  ANLRecordingScope scope_;
  // A reference to the scope's pointer and not a copy, so it follows when a new dispatcher is
  // made. The reset test depends on this.
  std::shared_ptr<ANLRecordingSender>& sender_ = scope_.sender;
  std::shared_ptr<ANL>& anl_ = scope_.anl;
};

TEST_F(ANLTest, TrackersAreRegisteredUnderTheirTrimmedNameAndKeepTheirFirstTrackingId) {
  auto tracker = anl_->trackerWithTrackingId("  TR-1\n");
  ASSERT_TRUE(tracker);
  EXPECT_EQ(tracker->name(), "TR-1");
  // Only the name is trimmed; the tracking id keeps its spaces and line break.
  EXPECT_EQ(tracker->get("&tid"), "  TR-1\n");
  // The name is already registered, so the same tracker comes back and the new id "TR-2" is
  // ignored.
  EXPECT_EQ(anl_->trackerWithName("TR-1", "TR-2"), tracker);
  EXPECT_EQ(tracker->get("&tid"), "  TR-1\n");
  EXPECT_EQ(anl_->trackers().size(), 1u);

  zvtest::LogCapture log;
  // This name is empty once trimmed, so no tracker is made.
  EXPECT_EQ(anl_->trackerWithName(" \n", "TR-3"), nullptr);
  EXPECT_TRUE(log.contains("Nil or empty name supplied. Cannot create tracker."));
}

TEST_F(ANLTest, TheFirstTrackerIsTheDefaultUntilItIsRemoved) {
  auto first = anl_->trackerWithTrackingId("A");
  auto second = anl_->trackerWithTrackingId("B");
  EXPECT_EQ(anl_->defaultTracker(), first);
  anl_->removeTrackerByName("A");
  // Removing the default tracker does not promote the remaining one.
  EXPECT_EQ(anl_->defaultTracker(), nullptr);
  EXPECT_EQ(anl_->trackers().count("A"), 0u);
  anl_->setDefaultTracker(second);
  EXPECT_EQ(anl_->defaultTracker(), second);
  // The default tracker is not owned.
  anl_->removeTrackerByName("B");
  // Once removed from the registry, the second tracker is held by this variable alone. Letting go
  // of it destroys the tracker, and the default reads as null.
  second.reset();
  EXPECT_EQ(anl_->defaultTracker(), nullptr);
}

TEST_F(ANLTest, UsageLettersOfTheEntryPointAndTheBuildersGoWithTheNextHit) {
  auto tracker = anl_->trackerWithTrackingId("TR-1");
  // Drops the letter that making the tracker has just recorded, so the expected strings hold only
  // what follows.
  ANLUsageTracker::getUsageSequence();
  anl_->dispatch();
  tracker->send({{"&t", "event"}});
  // "s" is the dispatch and "L" the send, in call order. The send's own letter is recorded before
  // the hit takes the sequence, and so is part of it.
  EXPECT_EQ(sender_->lastHit()[kANLUsage], Value(".sL"));
  tracker->send({{"&t", "event"}});
  EXPECT_EQ(sender_->lastHit()[kANLUsage], Value(".L"));
  tracker->send(ANLDictionaryBuilder::createScreenView().set("Home", "&cd").build());
  // "9" comes from creating the screen view, "A" from setting a field on it and "L" from the send;
  // building adds no letter.
  EXPECT_EQ(sender_->lastHit()[kANLUsage], Value(".9AL"));
  EXPECT_EQ(sender_->lastHit()["&cd"], Value("Home"));
  EXPECT_EQ(sender_->dispatchCount(), 1);

  // Setting the logger that is installed records nothing.
  anl_->setLogger(ANLLog::logger());
  EXPECT_EQ(ANLUsageTracker::getUsageSequence(), "");
  anl_->setLogger(std::make_shared<ANLDefaultLogger>());
  EXPECT_EQ(ANLUsageTracker::getUsageSequence(), ".4");
  ANLLog::setLogger(nullptr);
}

TEST_F(ANLTest, SwitchesAndTheDispatchIntervalGoThroughToTheDispatcher) {
  anl_->setDispatchInterval(20);
  EXPECT_EQ(sender_->dispatchInterval(), 20);
  std::optional<ANLDispatchResult> result;
  anl_->dispatchWithCompletionHandler([&](ANLDispatchResult r) { result = r; });
  // No run loop is spun here, so the recording dispatcher must have called the handler before the
  // call returned.
  EXPECT_EQ(result, kANLDispatchNoData);
  EXPECT_EQ(anl_->dispatchInterval(), -1.0);
  EXPECT_EQ(anl_->clientId(), sender_->store()->clientId());

  std::vector<bool> seen;
  auto token = anl_->optOutObservable().observe(
      platform::kObservingNew, [&](const auto& c) { seen.push_back(*c.newValue); });
  anl_->setOptOut(true);
  EXPECT_TRUE(anl_->optOut());
  anl_->setOptOut(false);
  // The callback writes to a local vector by reference, so it is removed before that vector goes
  // away.
  anl_->optOutObservable().removeObserver(token);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(ANLTest, ResetDropsTrackersAndDispatcherAndDeletesTheStoredHits) {
  auto tracker = anl_->trackerWithTrackingId("TR-1");
  // Keeps the old dispatcher alive past the reset, to read its interval then and to compare it
  // with the new one at the end.
  auto sender = sender_;
  // Journal files go too: SQLite would replay them into the next file of that name.
  std::vector<std::string> files;
  // Two database names with four suffixes each make eight files, written first so that their
  // deletion can be seen.
  for (const char* name : {"analytics-v3.sql", "analytics-v2.sql"}) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      files.push_back(platform::Sandbox::library() + "/" + name + suffix);
      zvtest::writeFile(files.back(), "x");
    }
  }
  anl_->reset();
  EXPECT_EQ(sender->dispatchInterval(), -1.0);
  EXPECT_TRUE(anl_->trackers().empty());
  EXPECT_EQ(anl_->defaultTracker(), nullptr);
  for (const auto& file : files) EXPECT_FALSE(zvtest::fileExists(file)) << file;
  // A new dispatcher is made when one is next needed.
  anl_->trackerWithTrackingId("TR-1");
  EXPECT_NE(sender_, sender);
}

// The dispatcher asks for the singleton while the singleton makes it: it gets the instance
// being set up instead of making a second one or waiting on itself.
TEST(ANLDeathTest, TheDispatcherMadeDuringSetUpSeesTheInstanceBeingSetUp) {
  // A child started afresh has not made the singleton yet, which this test needs; in the parent,
  // earlier tests may have.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        zvtest::TempHome home;
        std::shared_ptr<ANL> seen;
        ANL::setDispatcherFactory([&] {
          // Runs while the outer call is still making the singleton. The exit code is 0 only if
          // both calls gave the same instance, it has a dispatcher and the time of the first start
          // was stored.
          seen = ANL::sharedInstance();
          return std::make_shared<ANLRecordingSender>();
        });
        auto anl = ANL::sharedInstance();
        bool remembered = !platform::UserDefaults::standardUserDefaults()
                               ->objectForKey("ANLFirstInitTimeStamp")
                               .isNull();
        std::exit(seen == anl && anl->dispatcher() && remembered ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// With the batching dispatcher: a screen view sent on a tracker is stored on "ANLThread" and a
// dispatch delivers it to the collection endpoint; opting out then deletes what is stored.
TEST(ANLEndToEndTest, ATrackedScreenViewReachesTheCollectionEndpoint) {
  zvtest::TempHome home;
  zvtest::FakeClockScope clock;
  zvtest::LoopbackServer server;
  server.on("*", "/collect", zvtest::Reply::text(""));
  auto anl = ANL::sharedInstance();
  // An earlier test may have left a recording dispatcher in place. After the reset the next
  // request for one makes it anew, and the cast below confirms its kind.
  anl->reset();
  auto dispatcher = std::dynamic_pointer_cast<ANLBatchingDispatcher>(anl->dispatcher());
  ASSERT_TRUE(dispatcher);
  dispatcher->setCollectionURLs(server.baseURL(), server.baseURL());
  // Cleared so that the "_u" value checked below starts with the letter for making the tracker.
  ANLUsageTracker::getUsageSequence();

  auto tracker = anl->trackerWithTrackingId("TR-1");
  tracker->set("&cd", "Main");
  tracker->send(ANLDictionaryBuilder::createScreenView().build());
  // The results are not negative, so -1 means that the handler has not been called yet.
  std::atomic<int> result{-1};
  anl->dispatchWithCompletionHandler([&](ANLDispatchResult r) { result = r; });
  ASSERT_TRUE(
      platform::RunLoop::main().runUntil([&] { return result >= 0; }, zvtest::kHangSeconds));
  EXPECT_EQ(result, kANLDispatchGood);
  ASSERT_EQ(server.requestCount(), 1u);
  auto request = server.lastRequest();
  EXPECT_EQ(request.path, "/collect");
  // Keys lose their leading "&" on the way out: "&t" arrives as "t".
  EXPECT_EQ(request.param("t"), "screenview");
  EXPECT_EQ(request.param("tid"), "TR-1");
  EXPECT_EQ(request.param("cd"), "Main");
  EXPECT_EQ(request.param("cid"), anl->clientId());
  // "n" is making the tracker, "K" setting the screen name on it, "9" creating the screen view and
  // "L" the send. Asking for the dispatch adds none.
  EXPECT_EQ(request.param("_u"), ".nK9L");

  anl->setOptOut(true);
  tracker->send({{"&t", "event"}});
  // Waits for an empty task on "ANLThread", so that the work queued there before it is finished
  // when the hits are counted.
  ANL::thread().perform([] {}, true);
  EXPECT_EQ(dispatcher->dataStore()->hitCount(), 0);
  anl->setOptOut(false);
  anl->reset();
}

// Reports the install as attributed at once, calling the completion before it returns.
class AttributedInstall : public ANLAdAttributionClient {
 public:
  bool answersDetermineAppInstallationAttribution() const override { return true; }
  void determineAppInstallationAttribution(std::function<void(bool)> completion) override {
    completion(true);
  }
};

// An attributed install on its first day: the first hit stored brings one "data" hit through the
// tracker of its tracking id, dated at the tracker's first start.
TEST(ANLEndToEndTest, AnAttributedInstallStoresOneCampaignHit) {
  zvtest::TempHome home;
  auto anl = ANL::sharedInstance();
  anl->reset();
  // Set before the first hit, since storing that hit is what starts the attribution check.
  ANLAdAttributionClient::setSharedClient(std::make_shared<AttributedInstall>());
  // One minute ago is still within the first day, yet differs from the time of the hits, so the
  // timestamp check below can tell the two apart.
  const platform::Date firstStart = platform::Clock::current()->now().addingTimeInterval(-60);
  platform::UserDefaults::standardUserDefaults()->setObject(firstStart, "ANLFirstInitTimeStamp");
  auto dispatcher = std::dynamic_pointer_cast<ANLBatchingDispatcher>(anl->dispatcher());
  ASSERT_TRUE(dispatcher);
  auto tracker = anl->trackerWithTrackingId("TR-1");
  tracker->send({{"&t", "event"}});
  // A second hit must not bring a second campaign hit.
  tracker->send({{"&t", "event"}});
  // Lets "ANLThread" catch up before reading the store, then keeps the hits that have a "&cs"
  // field. A failed read counts as no hits.
  auto campaignHits = [&] {
    ANL::thread().perform([] {}, true);
    std::vector<ANLStoredHit> found;
    for (auto& hit :
         dispatcher->dataStore()->fetchHitsWithLimit(0).value_or(std::vector<ANLStoredHit>{}))
      if (hit.parameters.find("&cs")) found.push_back(hit);
    return found;
  };
  // The campaign hit is not there as soon as the sends return, so the store is read again while
  // the main loop runs.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !campaignHits().empty(); },
                                                 zvtest::kHangSeconds));
  auto hits = campaignHits();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].parameters.find("&t")->stringOr(""), "data");
  EXPECT_EQ(hits[0].parameters.find("&cs")->stringOr(""), "iAd");
  EXPECT_EQ(hits[0].parameters.find("&tid")->stringOr(""), "TR-1");
  EXPECT_EQ(hits[0].timestamp, firstStart);
  // The client is shared by the whole process, so later tests must not find this one.
  ANLAdAttributionClient::setSharedClient(nullptr);
  anl->reset();
}

}  // namespace
