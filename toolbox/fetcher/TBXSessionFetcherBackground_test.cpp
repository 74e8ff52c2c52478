/*
 * Exercises fetches that run in background sessions and are recorded by identifier in user
 * defaults, so that a later launch can pick them up. Tests write that list directly or let a
 * running fetch write it, ask the fetcher class to restore from it, then check both the fetchers
 * returned and what is left in the list. An identifier carries more than a name: after the prefix
 * and a UUID it may hold JSON naming the destination, the body file and user info. A temporary
 * home and a fake clock surround each test, and loopback servers stand in where real transfers are
 * needed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/UUID.h"
#include "testing/FakeClockScope.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"
#include "toolbox/fetcher/TBXSessionFetcher.h"

namespace {

using platform::RunLoop;
using platform::Value;

class TBXSessionFetcherBackgroundTest : public ::testing::Test {
 protected:
  // Goes through the fetcher's own accessor, so the tests read and write the same store as the
  // code they check.
  std::shared_ptr<platform::UserDefaults> defaults() {
    return TBXSessionFetcher::fetcherUserDefaults();
  }
  // Replaces the whole list rather than adding to it, so earlier entries are gone after the call.
  void remember(std::vector<std::string> identifiers) {
    defaults()->setObject(Value(Value::List(identifiers.begin(), identifiers.end())),
                          kTBXSessionFetcherPersistedDownloadsKey);
  }
  // Gives a null value when the key is absent, which the tests treat as nothing remembered; an
  // empty list would not be null.
  Value remembered() { return defaults()->objectForKey(kTBXSessionFetcherPersistedDownloadsKey); }

  // Declared before the clock, so the home is set up first and torn down last.
  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
};

TEST_F(TBXSessionFetcherBackgroundTest, LoadWithoutRememberedFetchesDoesNothing) {
  EXPECT_TRUE(TBXSessionFetcher::fetchersForBackgroundSessions().empty());
  EXPECT_TRUE(remembered().isNull());
}

TEST_F(TBXSessionFetcherBackgroundTest, RememberedIdentifiersOfOursMakeBackgroundFetchers) {
  std::string ours =
      std::string(kTBXSessionFetcherIdentifierPrefix) + "_E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  // The second identifier lacks the prefix, so it must yield no fetcher and yet survive the load.
  remember({ours, "com.other.session_1"});
  auto fetchers = TBXSessionFetcher::fetchersForBackgroundSessions();
  ASSERT_EQ(fetchers.size(), 1u);
  auto fetcher = fetchers[0];
  EXPECT_TRUE(fetcher->wasCreatedFromBackgroundSession());
  EXPECT_TRUE(fetcher->isUsingBackgroundSession());
  EXPECT_FALSE(fetcher->canShareSession());
  EXPECT_EQ(fetcher->sessionIdentifier(), ours);
  EXPECT_EQ(TBXSessionFetcher::fetcherWithSessionIdentifier(ours), fetcher);  // the live one
  EXPECT_EQ(remembered().size(), 2u);                                         // the other stays

  // Its session has no task: about a second after the session listed none it is forgotten.
  RunLoop::main().drain();
  // The two steps bracket the one second delay: at 0.9 s both entries are still there, at 1.1 s
  // the list has been rewritten.
  clock_.advance(0.9);
  EXPECT_EQ(remembered().size(), 2u);
  clock_.advance(0.2);
  RunLoop::main().drain();
  EXPECT_TRUE(remembered().isNull());  // only live fetchers are kept, and none is left
  EXPECT_FALSE(fetcher->isFetching());
}

// A remembered list longer than the bound (it is read from the home) restores its first ones
// only, and a second load no more: each restored fetch holds a background session of its own.
TEST_F(TBXSessionFetcherBackgroundTest, ALoadRestoresAtMostTheBoundOfRememberedFetches) {
  // The bound is lowered to 4 and 10 identifiers are remembered, so 6 are left over. The
  // environment scope is declared before the fetchers and therefore outlives them.
  platform::Limits limits;
  limits.store.restoredFetches = 4;
  platform::EnvironmentScope environment;
  environment.setLimits(limits);
  std::vector<std::string> identifiers;
  for (std::size_t i = 0; i < limits.store.restoredFetches + 6; ++i)
    identifiers.push_back(std::string(kTBXSessionFetcherIdentifierPrefix) + "_" +
                          platform::UUID().UUIDString());
  remember(identifiers);
  auto fetchers = TBXSessionFetcher::fetchersForBackgroundSessions();
  ASSERT_EQ(fetchers.size(), limits.store.restoredFetches);
  for (std::size_t i = 0; i < fetchers.size(); ++i)
    EXPECT_EQ(fetchers[i]->sessionIdentifier(), identifiers[i]);
  // Restoring does not trim the list: all 10 identifiers are still remembered although only 4 have
  // fetchers.
  EXPECT_EQ(remembered().size(), identifiers.size());
  // Loading again finds the same live fetchers and restores no more.
  auto again = TBXSessionFetcher::fetchersForBackgroundSessions();
  // The sizes must agree before the next check, because the three-iterator form of std::equal
  // takes the length from the first range alone. The elements are shared pointers, so equality
  // means the same objects.
  ASSERT_EQ(again.size(), fetchers.size());
  EXPECT_TRUE(std::equal(again.begin(), again.end(), fetchers.begin()));
}

TEST_F(TBXSessionFetcherBackgroundTest, IdentifiersCarryTheirMetadata) {
  auto fetcher = TBXSessionFetcher::fetcherWithURLString("https://a.test/file");
  fetcher->setDestinationFileURL(
      platform::URL::fileURLWithPath(home_.path() + "/Documents/dest.bin"));
  std::string plain = fetcher->createSessionIdentifierWithMetadata(std::nullopt);
  EXPECT_EQ(plain.rfind(std::string(kTBXSessionFetcherIdentifierPrefix) + "_", 0), 0u);
  // Skips the prefix and one underscore, then takes 36 characters, the length of a UUID's text: 32
  // hex digits and 4 hyphens.
  auto uuid = plain.substr(std::string(kTBXSessionFetcherIdentifierPrefix).size() + 1, 36);
  EXPECT_TRUE(platform::UUID::fromString(uuid));
  EXPECT_EQ(uuid, platform::UUID::fromString(uuid)->UUIDString());  // upper case
  EXPECT_FALSE(fetcher->sessionUserInfo());

  fetcher->setSessionUserInfo(platform::ValueMap{{"kind", "ringtone"}});
  // The fetcher's own user info and the map passed here are merged, so the restored fetcher should
  // report both "kind" and "n".
  std::string withInfo = fetcher->createSessionIdentifierWithMetadata(platform::ValueMap{{"n", 1}});
  auto restored = TBXSessionFetcher::fetcherWithSessionIdentifier(withInfo);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->destinationFileURL(), fetcher->destinationFileURL());
  auto info = restored->sessionUserInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (platform::ValueMap{{"kind", "ringtone"}, {"n", 1}}));
  // The destination travels in the same JSON under an underscored key, which is kept out of the
  // user info handed back.
  EXPECT_FALSE(info->contains("_destURL"));

  // Anything else but our prefix, UUID and JSON has no metadata.
  for (const char* odd : {"viz.toolbox.SessionFetcher", "viz.toolbox.SessionFetcher_X_",
                          "viz.toolbox.SessionFetcher_X_[1]"}) {
    // Such identifiers still give a fetcher; only the metadata is absent. The last one ends in
    // valid JSON, but a list instead of a map.
    auto other = TBXSessionFetcher::fetcherWithSessionIdentifier(odd);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->sessionIdentifierMetadata()) << odd;
  }
}

TEST_F(TBXSessionFetcherBackgroundTest, RunningBackgroundFetchesAreRememberedWhileTheyRun) {
  zvtest::LoopbackServer server;
  zvtest::Reply held = zvtest::Reply::text("late");
  // Holding the reply keeps the fetch running, so the list can be examined in mid-flight.
  held.hold = true;
  server.on("GET", "/bg", held);
  // No live fetcher has this identifier. Starting a fetch rewrites the list from the live ones,
  // which is what drops it.
  remember({std::string(kTBXSessionFetcherIdentifierPrefix) + "_DEAD"});
  auto fetcher = TBXSessionFetcher::fetcherWithURLString(server.url("/bg"));
  fetcher->setUseBackgroundSession(true);
  bool done = false;
  fetcher->beginFetchWithCompletionHandler([&](auto, auto) { done = true; });
  ASSERT_TRUE(fetcher->sessionIdentifier());
  EXPECT_EQ(remembered(), Value::list({*fetcher->sessionIdentifier()}));  // the dead one dropped
  EXPECT_FALSE(fetcher->canShareSession());
  ASSERT_TRUE(server.waitForRequests(1));
  server.releaseHeldReplies();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, zvtest::kHangSeconds));
  EXPECT_TRUE(remembered().isNull());
}

// What a remembered fetch names is judged before anything is fetched: a destination only in a
// folder downloads go to, a body only a regular file of the home. A record naming anything else
// restores no fetcher (so no request is made) and is forgotten.
TEST_F(TBXSessionFetcherBackgroundTest, ARememberedFetchNamingAFileItMayNotUseIsDropped) {
  const std::string home = home_.path();
  zvtest::writeFile(home + "/Documents/body.bin", "body");
  zvtest::writeFile(home + "/Documents/shared.bin", "shared");
  // Gives one regular file two names, so its link count is 2 when hard.bin is offered as a body.
  std::filesystem::create_hard_link(home + "/Documents/shared.bin", home + "/Documents/hard.bin");
  // A named pipe exists at its path but is not a regular file, so checking for existence alone
  // would let it through.
  ASSERT_EQ(::mkfifo((home + "/Documents/fifo.bin").c_str(), 0600), 0);
  struct Case {
    const char* key;
    std::string file;
    bool restored;
  };
  // The destination with "/./" is refused although it would resolve into Documents. The
  // ".elsewhere" one is a sibling of the home: for a home of /tmp/h it is
  // /tmp/h.elsewhere/tone.m4r, which a plain string prefix test would accept.
  const Case cases[] = {
      {"_destURL", home + "/Documents/tones/tone.m4r", true},
      {"_destURL", home + "/Library/Caches/tone.m4r", true},
      {"_destURL", home + "/Library/Preferences/viz.vesk.Zorvik.plist", false},
      {"_destURL", home + "/Library/Keychains/generic-passwords.plist", false},
      {"_destURL", home + "/zorvik.lock", false},
      {"_destURL", home + "/Documents/./tone.m4r", false},
      {"_destURL", home + ".elsewhere/tone.m4r", false},
      {"_bodyURL", home + "/Documents/body.bin", true},
      {"_bodyURL", home + "/Documents/hard.bin", true},  // read, whatever its names
      {"_bodyURL", home + "/Documents/fifo.bin", false},
      {"_bodyURL", home + "/Documents/missing.bin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.file);
    // Builds an identifier by hand in the form the fetcher writes. The home path is absolute, so
    // the URL comes out with three slashes.
    const std::string identifier =
        std::string(kTBXSessionFetcherIdentifierPrefix) + "_" + platform::UUID().UUIDString() +
        "_" + platform::JSON::serialize(Value(platform::ValueMap{{c.key, "file://" + c.file}}));
    remember({identifier});
    auto fetcher = TBXSessionFetcher::fetcherWithSessionIdentifier(identifier);
    EXPECT_EQ(fetcher != nullptr, c.restored);
    // The list held just this record, so dropping it leaves null, while a restored fetch stays
    // remembered.
    EXPECT_EQ(remembered().isNull(), !c.restored);
    remember({});
  }
}

using TBXSessionFetcherBackgroundDeathTest = TBXSessionFetcherBackgroundTest;

TEST_F(TBXSessionFetcherBackgroundDeathTest, DownloadCutOffByTheEndOfAProcessFinishesAfterTheLoad) {
  zvtest::LoopbackServer server;
  zvtest::Reply stalled;
  stalled.generatedBodySize = 64 * 1024;
  // The first request gets 1000 of 65536 bytes and then nothing more, so the child is sure to end
  // with the download unfinished. The later request is answered by the whole reply.
  stalled.stallAfterBytes = 1000;
  server.enqueue("GET", "/tone", stalled);
  zvtest::Reply whole;
  whole.generatedBodySize = 64 * 1024;
  server.on("GET", "/tone", whole);
  const std::string destination = home_.path() + "/Documents/tones/tone.m4r";
  const std::string url = server.url("/tone");
  // The statement runs in a child process, so only what it saved to disk reaches the parent.
  // Leaving through _exit skips destructors and exit handlers, as a sudden end would. Code 3 tells
  // a download that never made progress from the expected cut.
  EXPECT_EXIT(
      {
        auto fetcher = TBXSessionFetcher::fetcherWithURLString(url);
        fetcher->setDestinationFileURL(platform::URL::fileURLWithPath(destination));
        fetcher->setUseBackgroundSession(true);
        bool receiving = false;
        fetcher->setDownloadProgressBlock([&](auto, auto, auto) { receiving = true; });
        fetcher->beginFetchWithCompletionHandler(nullptr);
        RunLoop::main().runUntil([&] { return receiving; }, zvtest::kHangSeconds);
        ::_exit(receiving ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");

  // The next launch.
  platform::UserDefaults::resetStandardUserDefaults();
  // The parent has remembered nothing itself, so this single entry was written by the child.
  ASSERT_EQ(remembered().size(), 1u);
  const std::string identifier = *remembered()[0].string();
  TBXSessionFetcher::load();
  int handlerCalls = 0;
  // The handler is kept under the identifier and is due once the restored session has delivered
  // its events, so it serves below as the sign that the download is over.
  TBXSessionFetcher::applicationHandleEventsForBackgroundURLSession(identifier,
                                                                    [&] { ++handlerCalls; });
  auto fetcher = TBXSessionFetcher::fetcherWithSessionIdentifier(identifier);
  ASSERT_TRUE(fetcher);
  EXPECT_TRUE(fetcher->wasCreatedFromBackgroundSession());
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return handlerCalls > 0; }, zvtest::kHangSeconds));
  EXPECT_EQ(zvtest::readFile(destination).size(), *whole.generatedBodySize);
  // The parent never gave this fetcher a URL; it was recovered with the session.
  EXPECT_EQ(fetcher->request()->url().absoluteString(), url);
  EXPECT_TRUE(remembered().isNull());
  EXPECT_FALSE(fetcher->isFetching());
  EXPECT_FALSE(TBXSessionFetcher::systemCompletionHandlerForSessionIdentifier(identifier));
  // Gives a second, unwanted handler call the chance to run before the count is checked.
  RunLoop::main().drain();
  EXPECT_EQ(handlerCalls, 1);
}

TEST_F(TBXSessionFetcherBackgroundTest, SystemCompletionHandlersByIdentifier) {
  int called = 0;
  TBXSessionFetcher::setSystemCompletionHandler([&] { ++called; }, "id-1");
  TBXSessionFetcher::systemCompletionHandlerForSessionIdentifier("id-1")();
  EXPECT_EQ(called, 1);
  EXPECT_FALSE(TBXSessionFetcher::systemCompletionHandlerForSessionIdentifier(std::nullopt));
  // Setting a null handler removes the entry, so the lookup gives an empty function again.
  TBXSessionFetcher::setSystemCompletionHandler(nullptr, "id-1");
  EXPECT_FALSE(TBXSessionFetcher::systemCompletionHandlerForSessionIdentifier("id-1"));
}

}  // namespace
