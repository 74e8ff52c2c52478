/*
 * Checks the connection against a loopback server: how parameters travel, what the handler
 * receives, timeouts, reply limits, cancelling and certificate decisions. The fixture's record()
 * stores an answer in an Outcome, and waitFor() runs the main loop until it is there. Timeout
 * tests replace the clock and wait for the server to hold the request before moving time on, so
 * they do not depend on real delays. The trust tests need no fixture, and those that turn on the
 * process-wide bypass switch turn it off again before they end.
 */
#include "ads/core/server/VVAdURLConnection.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "ads/core/util/VVAdLogger.h"
#include "ads/core/util/VVAdUtility.h"
#include "ads/core/util/VVCache.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/net/ServerTrust.h"
#include "platform/net/URLErrors.h"
#include "platform/net/UnfinishedTasks.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LimitScope.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"
#include "testing/TestCertificates.h"

namespace {

using platform::Value;

// The flag is separate because a response and an error can each be absent from a valid answer.
struct Outcome {
  bool called = false;
  std::optional<platform::net::HTTPURLResponse> response;
  std::string body;
  platform::OptionalError error;
};

class VVAdURLConnectionTest : public ::testing::Test {
 protected:
  // The handler keeps a reference to the outcome, so the outcome must outlive the request, or the
  // request must be cancelled first. The two timings are ignored.
  VVAdURLConnection::ResponseHandler record(Outcome& outcome) {
    return [&outcome](std::optional<platform::net::HTTPURLResponse> response, platform::Data body,
                      platform::OptionalError error, double, double) {
      outcome = {true, std::move(response), std::string(body.view()), std::move(error)};
    };
  }
  // Answers are delivered on the main thread, so blocking it would keep them from arriving; the
  // run loop has to turn instead. Running out of time is not reported here, so the tests check the
  // outcome afterwards.
  void waitFor(const Outcome& outcome) {
    platform::RunLoop::main().runUntil([&] { return outcome.called; }, zvtest::kHangSeconds);
  }
  zvtest::LoopbackServer server_;
};

TEST_F(VVAdURLConnectionTest, RequestsCarryTheirParametersByMethod) {
  server_.on("GET", "/ads", zvtest::Reply::text("g"));
  server_.on("POST", "/ads", zvtest::Reply::text("p"));
  struct Case {
    std::string url;
    std::optional<std::string> method;
    Value parameters;
    const char* target;
    const char* body;
  };
  // Covers joining with "&" when the URL has a query and with "?" when it has none, and a null
  // value that leaves the URL untouched. A list sends one pair per element under the key "K[]",
  // encoded as K%5B%5D. An empty map still makes a POST, with an empty body.
  const Case cases[] = {
      {server_.url("/ads?x=1"), std::nullopt, Value::map({{"a b", "c"}}), "/ads?x=1&a%20b=c", ""},
      {server_.url("/ads"), "GET", Value::map({{"k", "v"}}), "/ads?k=v", ""},
      {server_.url("/ads?x=1"), "GET", Value(), "/ads?x=1", ""},
      {server_.url("/ads"), "POST", Value::map({{"K", Value::list({"a", "b"})}}), "/ads",
       "K%5B%5D=a&K%5B%5D=b"},
      {server_.url("/ads"), "POST", Value::map({}), "/ads", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Makes sure lastRequest() below belongs to this case and not to the one before.
    server_.clearRequests();
    Outcome outcome;
    auto connection = VVAdURLConnection::requestWithUrl(*platform::URL::fromString(c.url), c.method,
                                                        c.parameters, 0, 1, record(outcome));
    waitFor(outcome);
    ASSERT_TRUE(outcome.called);
    EXPECT_FALSE(outcome.error);
    auto seen = server_.lastRequest();
    EXPECT_EQ(seen.target, c.target);
    EXPECT_EQ(seen.body, c.body);
    if (seen.method == "POST") {
      EXPECT_EQ(seen.header("content-type"), "application/x-www-form-urlencoded");
    }
    // Already false here, because the flag is cleared before the handler is called.
    EXPECT_FALSE(connection->isActive());
  }
}

// A 500 is a completed exchange: status and body come through and the error stays empty.
TEST_F(VVAdURLConnectionTest, AnErrorStatusArrivesAsAResponse) {
  server_.on("POST", "/ads", zvtest::Reply::text("broken", 500));
  Outcome outcome;
  auto connection = VVAdURLConnection::requestWithUrl(
      *platform::URL::fromString(server_.url("/ads")), "POST", Value(), 10, 1, record(outcome));
  waitFor(outcome);
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->statusCode(), 500);
  EXPECT_EQ(outcome.body, "broken");
  EXPECT_FALSE(outcome.error);
}

TEST_F(VVAdURLConnectionTest, AHeldReplyTimesOutOnTheClock) {
  // Stands before the request is made, so the start time and the timeout are both taken from the
  // fake clock.
  zvtest::FakeClockScope clock;
  zvtest::Reply held = zvtest::Reply::text("late");
  held.hold = true;
  server_.on("POST", "/ads", held);
  Outcome outcome;
  auto connection = VVAdURLConnection::requestWithUrl(
      *platform::URL::fromString(server_.url("/ads")), "POST", Value(), 10, 1, record(outcome));
  // Time may move only once the request has reached the server; 11 seconds then pass the timeout
  // of 10.
  ASSERT_TRUE(server_.waitForRequests(1));
  clock.advance(11);
  waitFor(outcome);
  server_.releaseHeldReplies();
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, platform::kURLErrorTimedOut);
  // The held reply sent no header, so there was no response to store.
  EXPECT_FALSE(outcome.response);
}

TEST_F(VVAdURLConnectionTest, AReplyBeyondTheCapFailsTheRequest) {
  zvtest::Reply huge;
  // 16 MiB, or 16777216 bytes, which has to stay above the ad reply limit for this test to mean
  // anything.
  huge.generatedBodySize = 16u * 1024 * 1024;
  server_.on("POST", "/ads", huge);
  zvtest::Reply cap;
  const std::uint64_t limit = platform::Limits::current().replies.adReplyBytes;
  // Exactly the limit, to show that the bound itself is still accepted.
  cap.generatedBodySize = limit;
  server_.on("POST", "/cap", cap);
  Outcome outcome;
  auto connection = VVAdURLConnection::requestWithUrl(
      *platform::URL::fromString(server_.url("/ads")), "POST", Value(), 10, 1, record(outcome));
  waitFor(outcome);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, platform::net::kURLErrorDataLengthExceedsMaximum);
  // Bytes that came in before the limit was hit are not handed over.
  EXPECT_TRUE(outcome.body.empty());

  Outcome full;
  connection = VVAdURLConnection::requestWithUrl(*platform::URL::fromString(server_.url("/cap")),
                                                 "POST", Value(), 10, 1, record(full));
  waitFor(full);
  EXPECT_FALSE(full.error);
  EXPECT_EQ(full.body.size(), limit);
}

// Each reply limit of the ads is read as a request is made: set small through a scope, a reply
// of that size is taken and one a byte longer is refused.
TEST_F(VVAdURLConnectionTest, EachLimitInForceIsTheOneApplied) {
  constexpr std::uint64_t kLimit = 1000;
  auto cache = VVCache::make();
  // accepts() makes one request of its kind to the URL and tells whether the reply was taken.
  struct Case {
    const char* name;
    zvtest::LimitField field;
    std::function<bool(const platform::URL& url)> accepts;
  };
  const Case cases[] = {
      {"an ad server's reply",
       [](platform::Limits& l) -> std::uint64_t& { return l.replies.adReplyBytes; },
       [&](const platform::URL& url) {
         Outcome outcome;
         auto connection =
             VVAdURLConnection::requestWithUrl(url, "GET", Value(), 10, 1, record(outcome));
         waitFor(outcome);
         return !outcome.error;
       }},
      {"a file an ad shows",
       [](platform::Limits& l) -> std::uint64_t& { return l.replies.adAssetBytes; },
       [&](const platform::URL& url) {
         std::optional<VVCacheObject> answer;
         // Both sizes use the same URL, so a 1000-byte file left in the cache would answer for the
         // 1001-byte one.
         cache->removeAllObjects();
         cache->objectForKey(url.absoluteString(), url, VVPlaceholderObject::kFetchData,
                             [&](VVCacheObject object) { answer = std::move(object); });
         platform::RunLoop::main().runUntil([&] { return answer.has_value(); },
                                            zvtest::kHangSeconds);
         // A refused file still calls back, but with an object that holds no Data.
         return answer && answer->as<platform::Data>() != nullptr;
       }},
      {"a ping's reply",
       [](platform::Limits& l) -> std::uint64_t& { return l.replies.pingReplyBytes; },
       [&](const platform::URL& url) {
         // A ping has no handler to wait for. The mark is taken before it starts, so the task
         // figures read below concern only tasks begun since.
         const std::uint64_t mark = platform::net::taskStartMark();
         const std::size_t requests = server_.requestCount();
         VVAdUtility::logImpression(url, Value());
         // Waits for the request first; otherwise the count of unfinished tasks could be 0 simply
         // because the ping had not started.
         EXPECT_TRUE(server_.waitForRequests(requests + 1));
         platform::RunLoop::main().runUntil(
             [&] { return platform::net::unfinishedTaskCount(mark) == 0; }, zvtest::kHangSeconds);
         return !platform::net::lastTaskFailure(mark);
       }},
  };
  for (const Case& c : cases) {
    zvtest::LimitScope limit(c.field, kLimit);
    // With the limit at 1000, a reply of 1000 bytes must pass and one of 1001 must fail.
    for (const std::uint64_t size : {kLimit, kLimit + 1}) {
      server_.on("GET", "/reply", zvtest::Reply::text(std::string(size, 'x')));
      EXPECT_EQ(c.accepts(*platform::URL::fromString(server_.url("/reply"))), size == kLimit)
          << c.name << ", " << size;
    }
  }
}

TEST_F(VVAdURLConnectionTest, TheTimeOutBoundsAReplyThatKeepsDripping) {
  zvtest::FakeClockScope clock;
  // The reply's header comes only when the test lets it; then a few bytes, then nothing.
  std::promise<void> drip;
  // Copyable, unlike a plain future, so the reply function that captures it can be copied too.
  std::shared_future<void> dripped = drip.get_future().share();
  // Blocks the server's reply until the test fulfils the promise, then sends 10 of the 100
  // promised bytes and stalls.
  server_.on("POST", "/ads", [dripped](const zvtest::RecordedRequest&) {
    dripped.wait();
    zvtest::Reply reply;
    reply.generatedBodySize = 100;
    reply.stallAfterBytes = 10;
    return reply;
  });
  Outcome outcome;
  auto connection = VVAdURLConnection::requestWithUrl(
      *platform::URL::fromString(server_.url("/ads")), "POST", Value(), 10, 1, record(outcome));
  ASSERT_TRUE(server_.waitForRequests(1));
  clock.advance(8);
  drip.set_value();
  // A latency of exactly 8 shows that the header was handled after the first advance. Moving the
  // clock again before that would blur which wait ran out.
  ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return connection->latency() == 8; },
                                                 zvtest::kHangSeconds));
  // Four seconds after the last bytes, twelve after the start.
  clock.advance(4);
  // Only 4 seconds have passed since the last bytes, so a limit on each wait alone would not fire;
  // the 10 seconds for the whole request have.
  waitFor(outcome);
  connection->cancel();  // a request still running must not answer into this frame
  server_.releaseHeldReplies();
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, platform::kURLErrorTimedOut);
}

TEST_F(VVAdURLConnectionTest, ACancelledRequestNeverAnswers) {
  zvtest::Reply held = zvtest::Reply::text("late");
  held.hold = true;
  server_.on("GET", "/ads", held);
  Outcome outcome;
  auto connection =
      VVAdURLConnection::requestWithUrl(*platform::URL::fromString(server_.url("/ads")),
                                        std::nullopt, Value(), 0, 1, record(outcome));
  ASSERT_TRUE(server_.waitForRequests(1));
  connection->cancel();
  // Cancelling twice must do no harm: the first call has already released the task and the
  // handler.
  connection->cancel();
  server_.releaseHeldReplies();
  // Gives an answer wrongly queued for the main thread the chance to run and be noticed.
  platform::RunLoop::main().runFor(0.2);
  EXPECT_FALSE(outcome.called);
  EXPECT_FALSE(connection->isActive());
}

TEST(VVAdURLConnectionTrustTest, OnlySandboxHostsAreBypassedWhileTheSwitchIsOn) {
  struct Case {
    const char* host;
    bool sandbox;
  };
  // The upper-case host is expected to fail, as the comparison is case-sensitive, and so is an
  // empty one.
  const Case hosts[] = {{"t.sandbox.vavezazi.viz", true},  {"prn1.vavezazi.viz", true},
                        {"ads.vavezazi.viz", false},       {"prn.example.com", false},
                        {"T.SANDBOX.VAVEZAZI.VIZ", false}, {"", false}};
  for (const auto& c : hosts) {
    EXPECT_EQ(VVAdURLConnection::isSandboxHost(c.host), c.sandbox) << c.host;
  }
  EXPECT_FALSE(VVAdURLConnection::isSandboxURL(std::nullopt));
  EXPECT_TRUE(VVAdURLConnection::isSandboxURL(
      platform::URL::fromString("https://x.sandbox.vavezazi.viz/a")));
}

TEST(VVAdURLConnectionTrustTest, TheBypassFollowsTheURLTheRequestWasMadeFor) {
  struct Case {
    const char* name;
    bool switchOn;
    const char* requestURL;
    const char* connectedHost;  // after redirects
    bool certificatePasses;
    bool accepted;
  };
  // The request URL decides, not the host reached. A request for ads.vavezazi.viz that ends up at
  // t.sandbox.vavezazi.viz is refused even with the switch on, while one made for the sandbox is
  // accepted at 127.0.0.1.
  const Case cases[] = {
      {"sandbox, redirected elsewhere", true, "https://t.sandbox.vavezazi.viz/a", "127.0.0.1",
       false, true},
      {"sandbox, switch off", false, "https://t.sandbox.vavezazi.viz/a", "t.sandbox.vavezazi.viz",
       false, false},
      {"redirected into the sandbox", true, "https://ads.vavezazi.viz/a", "t.sandbox.vavezazi.viz",
       false, false},
      {"prn tier", true, "https://prn2.vavezazi.viz/a", "prn2.vavezazi.viz", false, true},
      {"valid certificate", false, "https://ads.vavezazi.viz/a", "ads.vavezazi.viz", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VVAdURLConnection::setSSLValidationDisabled(c.switchOn);
    platform::net::ServerTrust trust;
    trust.host = c.connectedHost;
    // Both parts of the default evaluation follow one flag, so a case either passes it fully or
    // fails it fully.
    trust.chainTrusted = c.certificatePasses;
    trust.hostMatches = c.certificatePasses;
    EXPECT_EQ(
        VVAdURLConnection::acceptsServerTrust(*platform::URL::fromString(c.requestURL), trust),
        c.accepted);
  }
  VVAdURLConnection::setSSLValidationDisabled(false);
}

TEST(VVAdURLConnectionTrustTest, ASelfSignedServerIsRefusedOutsideTheSandbox) {
  zvtest::LogCapture log;
  // The bypass line is logged at level 5; at a lower level its absence below would prove nothing.
  VVAdLogger::setLogLevel(5);
  zvtest::LoopbackServer::Options options;
  options.tls = true;
  // The certificate names the host being called, which leaves its missing trusted issuer as the
  // reason for refusal.
  options.identity = zvtest::TestCertificates::selfSigned({"localhost"});
  zvtest::LoopbackServer server(options);
  server.on("GET", "/ads", zvtest::Reply::text("x"));
  // The switch is on, yet "localhost" is no sandbox host, so the bypass must not apply.
  VVAdURLConnection::setSSLValidationDisabled(true);
  Outcome outcome;
  auto connection = VVAdURLConnection::requestWithUrl(
      *platform::URL::fromString(server.localhostURL("/ads")), std::nullopt, Value(), 0, 1,
      [&outcome](std::optional<platform::net::HTTPURLResponse>, platform::Data,
                 platform::OptionalError error, double, double) {
        outcome.called = true;
        outcome.error = std::move(error);
      });
  platform::RunLoop::main().runUntil([&] { return outcome.called; }, zvtest::kHangSeconds);
  // Restored ahead of the assertions, because a failing ASSERT_TRUE leaves the test at once and
  // would carry the settings into later tests.
  VVAdURLConnection::setSSLValidationDisabled(false);
  VVAdLogger::setLogLevel(2);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, platform::kURLErrorCancelled);
  EXPECT_FALSE(log.contains("Bypassing SSL validation"));
  // The handshake was refused before any HTTP response, so the status is logged as 0.
  EXPECT_TRUE(log.contains("HTTP error, status=0"));
}

}  // namespace
