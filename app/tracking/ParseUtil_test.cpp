/*
 * Runs ParseUtil against a real installation record in a temporary home and a loopback server, and
 * checks CustomMacroHandler on its own. Writes only mark a save as pending; the tests then run the
 * main loop until saved() reports that nothing is owed and inspect the last request. Retries hang
 * on a fake clock, so a test advances it instead of waiting. The installation and the backend are
 * process-wide state, which the fixture resets before and after each test.
 */
#include "app/tracking/ParseUtil.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/tracking/CustomMacroHandler.h"
#include "platform/app/Bundle.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/JSON.h"
#include "platform/push/PushBackend.h"
#include "platform/push/PushInstallation.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace {

using platform::PushInstallation;
using platform::Value;

// A fresh home whose bundle points the push backend at a loopback server.
class ParseUtilTest : public ::testing::Test {
 protected:
  // The resets come first so that installation() below makes a record in this test's home instead
  // of returning one left in memory. Its id is part of the request path, so the server's standing
  // reply can be set up only after that.
  ParseUtilTest() {
    PushInstallation::resetCurrentInstallation();
    platform::PushBackend::reset();
    environment_.setBundle(platform::Bundle::withInfo(Value::map(
        {{"CFBundleShortVersionString", "2.4.1"},
         {"ZorvikServiceKeys", Value::map({{"PushServerURL", server_.url("/push/")},
                                           {"PushClientKey", "client-key-setting"}})}})));
    server_.on("PUT", "/push/installations/" + installation()->installationId(),
               zvtest::Reply::json("{}"));
  }
  // Runs before the members are destroyed, so pending work of this installation is cancelled while
  // its home, clock and server still exist. Without the cancel, a waiting retry could fire during
  // a later test.
  ~ParseUtilTest() override {
    platform::RunLoop::main().cancelPreviousPerformRequests(installation().get());
    PushInstallation::resetCurrentInstallation();
    platform::PushBackend::reset();
  }
  static std::shared_ptr<PushInstallation> installation() {
    return PushInstallation::currentInstallation();
  }
  // Runs the main loop until the installation has reached the server.
  static bool saved() {
    // False means that the time limit ran out first. A refused save stays pending, so after a 5xx
    // reply this succeeds only once the clock has been advanced and the retry has been accepted.
    return platform::RunLoop::main().runUntil([] { return !installation()->hasPendingSave(); },
                                              zvtest::kHangSeconds);
  }
  // Dereferences the parse result, so call it only after a request with a valid JSON body has
  // arrived, normally after saved().
  Value lastBody() const { return *platform::JSON::parse(server_.lastRequest().body); }

  // Members are built in this order and destroyed in reverse: the home is there before anything
  // else and goes last.
  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
  zvtest::LoopbackServer server_;
  platform::EnvironmentScope environment_;
};

// Mixes repeated, empty and missing values, then checks the final record, because the number of
// requests these writes are merged into is left open.
TEST_F(ParseUtilTest, WritesKeepUniqueListsAndSkipMissingValues) {
  ParseUtil::addParseWithLaunchOptions({});
  ParseUtil::addChannelWithName("default_language");
  ParseUtil::addChannelWithName("default_language");
  ParseUtil::addChannelWithName("");
  ParseUtil::addChannelWithName(std::nullopt);
  ParseUtil::addCountry("DE");
  ParseUtil::addCountry("DE");
  ParseUtil::addCountry("FR");
  ParseUtil::addEmail("");
  ParseUtil::addEmail(std::nullopt);
  ParseUtil::addAppVersion("2.4.1");
  ParseUtil::setDeviceToken(std::nullopt);
  ParseUtil::setDeviceTokenFromData(platform::Data::fromString("\x01\xab"));
  ASSERT_TRUE(saved());

  EXPECT_EQ(ParseUtil::currentDeviceToken(), "01ab");
  Value body = lastBody();
  EXPECT_EQ(body["channels"], Value::list({"default_language"}));
  EXPECT_EQ(body["country"], Value::list({"DE", "FR"}));
  // The empty string was stored, and the nullopt that followed did not remove it.
  EXPECT_EQ(body["email"], Value(""));
  EXPECT_EQ(body["application_version"], Value("2.4.1"));
  EXPECT_EQ(body["deviceToken"], Value("01ab"));
  auto request = server_.lastRequest();
  // The client key comes from the fixture's bundle. That bundle gives no application id, so the
  // next check covers the value used without one.
  EXPECT_EQ(request.header("X-Push-Client-Key"), "client-key-setting");
  EXPECT_EQ(request.header("X-Push-Application-Id"), "Qw7Rt2Yp5Ks8Lm3Nb6Vc9Xz1Hg4Jf0Dd7Sa2EeKq");

  // The record outlives the process: a new load reads the same installation.
  std::string id = installation()->installationId();
  PushInstallation::resetCurrentInstallation();
  EXPECT_EQ(installation()->installationId(), id);
  EXPECT_EQ(installation()->objectForKey("country"), Value::list({"DE", "FR"}));
}

// A write marks the save as pending at once, before the loop runs, so checking right after the
// calls is enough to show that each of them returned early.
TEST_F(ParseUtilTest, NothingMissingIsSaved) {
  ParseUtil::addParseWithLaunchOptions({});
  ParseUtil::addChannelWithName("");
  ParseUtil::addCountry(std::nullopt);
  ParseUtil::addEmail(std::nullopt);
  ParseUtil::addAppVersion(std::nullopt);
  ParseUtil::setDeviceToken(std::nullopt);
  ParseUtil::setDeviceTokenFromData(std::nullopt);
  ParseUtil::handlePush(Value());
  EXPECT_FALSE(installation()->hasPendingSave());
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(ParseUtilTest, AFailedSaveIsRetriedLater) {
  // A queued reply is used once, ahead of the fixture's standing one: the first save gets 503, the
  // next gets 200.
  server_.enqueue("PUT", "/push/installations/" + installation()->installationId(),
                  zvtest::Reply::json("{}", 503));
  ParseUtil::addParseWithLaunchOptions({});
  ParseUtil::addEmail("user@example.test");
  ASSERT_TRUE(server_.waitForRequests(1));
  // The request's arrival is not enough. The client must also have handled the 503 and set up its
  // retry, or the clock could be advanced before there is a retry to trigger.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return installation()->retryWaiting(); },
                                                 zvtest::kHangSeconds));
  EXPECT_TRUE(installation()->hasPendingSave());

  clock_.clock().advance(PushInstallation::kRetryDelay);
  ASSERT_TRUE(saved());
  EXPECT_EQ(server_.requestCount(), 2u);
  EXPECT_EQ(lastBody()["email"], Value("user@example.test"));
}

TEST_F(ParseUtilTest, AnInstallationIsSavedOnlyWhenItChangedOrASaveIsOwed) {
  ParseUtil::addParseWithLaunchOptions({});
  ParseUtil::addAppVersion("2.4.1");
  ParseUtil::addEmail("user@example.test");
  ASSERT_TRUE(saved());
  // Taken as a baseline, since the writes above may share one request or use several; the later
  // checks count from here.
  const std::size_t first = server_.requestCount();
  EXPECT_GE(first, 1u);

  // The same values again, in this run and in the next one (read back from its file).
  ParseUtil::addAppVersion("2.4.1");
  ParseUtil::addEmail("user@example.test");
  // Dropping both in-memory states imitates a new process; only the file in the home carries over.
  PushInstallation::resetCurrentInstallation();
  platform::PushBackend::reset();
  ParseUtil::addParseWithLaunchOptions({});
  ParseUtil::addAppVersion("2.4.1");
  ParseUtil::setDeviceToken(installation()->deviceToken());
  // The predicate never holds, so the loop runs for its full limit and gives an unwanted save time
  // to reach the server before the counts are compared.
  platform::RunLoop::main().runUntil([] { return false; }, 0.2);
  EXPECT_EQ(server_.requestCount(), first);

  // A change is saved; so is the same record for another push server.
  ParseUtil::addEmail("other@example.test");
  ASSERT_TRUE(saved());
  EXPECT_EQ(server_.requestCount(), first + 1);
  EXPECT_EQ(lastBody()["email"], Value("other@example.test"));
  EXPECT_FALSE(lastBody().asMap()->contains("savedTo"));
  zvtest::LoopbackServer other;
  other.on("PUT", "/push/installations/" + installation()->installationId(),
           zvtest::Reply::json("{}"));
  environment_.setBundle(platform::Bundle::withInfo(
      Value::map({{"ZorvikServiceKeys", Value::map({{"PushServerURL", other.url("/push/")}})}})));
  // Starting again is what hands the new server URL to the backend. The version written next is
  // already stored, so the request cannot stem from a changed field.
  ParseUtil::addParseWithLaunchOptions({});
  ParseUtil::addAppVersion("2.4.1");
  ASSERT_TRUE(saved());
  EXPECT_EQ(other.requestCount(), 1u);
}

TEST_F(ParseUtilTest, AnEndlessReplyIsCutAfterAFewKiB) {
  // Taken (2xx) though its reply never ends; refused (5xx) and retried later.
  const std::string path = "/push/installations/" + installation()->installationId();
  zvtest::Reply endless = zvtest::Reply::json("", 200);
  // 2^40 bytes is one TiB, far more than can be read within the hang limit, so the test passes
  // only if the client stops reading early and judges by the status.
  endless.generatedBodySize = std::uint64_t{1} << 40;
  server_.enqueue("PUT", path, endless);
  ParseUtil::addParseWithLaunchOptions({});
  ParseUtil::addEmail("user@example.test");
  ASSERT_TRUE(saved());

  endless.status = 503;
  server_.enqueue("PUT", path, endless);
  ParseUtil::addCountry("DE");
  ASSERT_TRUE(server_.waitForRequests(2));
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return installation()->retryWaiting(); },
                                                 zvtest::kHangSeconds));
  EXPECT_TRUE(installation()->hasPendingSave());
  clock_.clock().advance(PushInstallation::kRetryDelay);
  ASSERT_TRUE(saved());
  // The three requests are the e-mail save taken with 200, the country save refused with 503, and
  // its retry answered by the standing reply.
  EXPECT_EQ(server_.requestCount(), 3u);
}

// With no server known yet, the write waits as a pending save; starting the backend sends it
// without another write.
TEST_F(ParseUtilTest, ASaveBeforeTheBackendStartsIsSentWhenItStarts) {
  ParseUtil::addAppVersion("2.4.1");
  EXPECT_TRUE(installation()->hasPendingSave());
  EXPECT_EQ(server_.requestCount(), 0u);
  ParseUtil::addParseWithLaunchOptions({});
  ASSERT_TRUE(saved());
  EXPECT_EQ(lastBody()["application_version"], Value("2.4.1"));
}

TEST(CustomMacroHandlerTest, AnswersItsTwoMacrosAndRefusesOthers) {
  platform::EnvironmentScope environment;
  environment.setBundle(
      platform::Bundle::withInfo(Value::map({{"CFBundleShortVersionString", "2.4.1"}})));
  CustomMacroHandler handler;
  struct Case {
    const char* locale;
    const char* macro;
    Value value;
  };
  // "de_DE" carries the region "DE", while "fr" has none and must give null, not an empty string.
  const Case cases[] = {
      {"de_DE", "get_country", Value("DE")},
      {"fr", "get_country", Value()},
      {"de_DE", "app_version_call", Value("2.4.1")},
  };
  for (const auto& c : cases) {
    // The last argument makes setenv() replace the previous case's locale. The handler asks for
    // the current locale on each call, so one handler serves all cases.
    setenv("ZORVIK_LOCALE", c.locale, 1);
    EXPECT_EQ(handler.valueForMacro(c.macro, {}), c.value) << c.locale << " " << c.macro;
  }
  // Removed so that later tests in this process do not inherit the last locale.
  unsetenv("ZORVIK_LOCALE");
  try {
    handler.valueForMacro("get_city", {});
    ADD_FAILURE() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), "IllegalArgumentException");
    EXPECT_EQ(e.reason(), "Custom macro name: get_city is not supported");
  }
}

}  // namespace
