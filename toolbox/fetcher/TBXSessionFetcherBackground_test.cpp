#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UUID.h"
#include "testing/FakeClockScope.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"
#include "toolbox/fetcher/TBXSessionFetcher.h"

namespace {

using platform::RunLoop;
using platform::Value;

class TBXSessionFetcherBackgroundTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::UserDefaults> defaults() {
    return TBXSessionFetcher::fetcherUserDefaults();
  }
  void remember(std::vector<std::string> identifiers) {
    defaults()->setObject(Value(Value::List(identifiers.begin(), identifiers.end())),
                          kTBXSessionFetcherPersistedDownloadsKey);
  }
  Value remembered() { return defaults()->objectForKey(kTBXSessionFetcherPersistedDownloadsKey); }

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

  // Its session has no task here: about a second later it is forgotten.
  clock_.advance(0.9);
  EXPECT_EQ(remembered().size(), 2u);
  clock_.advance(0.2);
  RunLoop::main().drain();
  EXPECT_TRUE(remembered().isNull());  // only live fetchers are kept, and none is left
  EXPECT_FALSE(fetcher->isFetching());
}

TEST_F(TBXSessionFetcherBackgroundTest, IdentifiersCarryTheirMetadata) {
  auto fetcher = TBXSessionFetcher::fetcherWithURLString("https://a.test/file");
  fetcher->setDestinationFileURL(platform::URL::fileURLWithPath(home_.path() + "/dest.bin"));
  std::string plain = fetcher->createSessionIdentifierWithMetadata(std::nullopt);
  EXPECT_EQ(plain.rfind(std::string(kTBXSessionFetcherIdentifierPrefix) + "_", 0), 0u);
  auto uuid = plain.substr(std::string(kTBXSessionFetcherIdentifierPrefix).size() + 1, 36);
  EXPECT_TRUE(platform::UUID::fromString(uuid));
  EXPECT_EQ(uuid, platform::UUID::fromString(uuid)->UUIDString());  // upper case
  EXPECT_FALSE(fetcher->sessionUserInfo());

  fetcher->setSessionUserInfo(platform::ValueMap{{"kind", "ringtone"}});
  std::string withInfo = fetcher->createSessionIdentifierWithMetadata(platform::ValueMap{{"n", 1}});
  auto restored = TBXSessionFetcher::fetcherWithSessionIdentifier(withInfo);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->destinationFileURL(), fetcher->destinationFileURL());
  auto info = restored->sessionUserInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (platform::ValueMap{{"kind", "ringtone"}, {"n", 1}}));
  EXPECT_FALSE(info->contains("_destURL"));

  // Anything else but our prefix, UUID and JSON has no metadata.
  for (const char* odd : {"viz.toolbox.SessionFetcher", "viz.toolbox.SessionFetcher_X_",
                          "viz.toolbox.SessionFetcher_X_[1]"}) {
    auto other = TBXSessionFetcher::fetcherWithSessionIdentifier(odd);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->sessionIdentifierMetadata()) << odd;
  }
}

TEST_F(TBXSessionFetcherBackgroundTest, RunningBackgroundFetchesAreRememberedWhileTheyRun) {
  zvtest::LoopbackServer server;
  zvtest::Reply held = zvtest::Reply::text("late");
  held.hold = true;
  server.on("GET", "/bg", held);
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
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, 10));
  EXPECT_TRUE(remembered().isNull());
}

TEST_F(TBXSessionFetcherBackgroundTest, SystemCompletionHandlersByIdentifier) {
  int called = 0;
  TBXSessionFetcher::setSystemCompletionHandler([&] { ++called; }, "id-1");
  TBXSessionFetcher::systemCompletionHandlerForSessionIdentifier("id-1")();
  EXPECT_EQ(called, 1);
  EXPECT_FALSE(TBXSessionFetcher::systemCompletionHandlerForSessionIdentifier(std::nullopt));
  TBXSessionFetcher::setSystemCompletionHandler(nullptr, "id-1");
  EXPECT_FALSE(TBXSessionFetcher::systemCompletionHandlerForSessionIdentifier("id-1"));
}

}  // namespace
