#include "ads/core/server/VVAdURLConnection.h"

#include <gtest/gtest.h>

#include "ads/core/util/VVAdLogger.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/ServerTrust.h"
#include "testing/FakeClockScope.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"
#include "testing/TestCertificates.h"

namespace {

using platform::Value;

struct Outcome {
  bool called = false;
  std::optional<platform::net::HTTPURLResponse> response;
  std::string body;
  platform::OptionalError error;
};

class VVAdURLConnectionTest : public ::testing::Test {
 protected:
  VVAdURLConnection::ResponseHandler record(Outcome& outcome) {
    return [&outcome](std::optional<platform::net::HTTPURLResponse> response, platform::Data body,
                      platform::OptionalError error, double, double) {
      outcome = {true, std::move(response), std::string(body.view()), std::move(error)};
    };
  }
  void waitFor(const Outcome& outcome) {
    platform::RunLoop::main().runUntil([&] { return outcome.called; });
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
    EXPECT_FALSE(connection->isActive());
  }
}

TEST_F(VVAdURLConnectionTest, AnErrorStatusArrivesAsAResponse) {
  server_.on("POST", "/ads", zvtest::Reply::text("broken", 500));
  Outcome outcome;
  auto connection = VVAdURLConnection::requestWithUrl(*platform::URL::fromString(server_.url("/ads")),
                                                      "POST", Value(), 10, 1, record(outcome));
  waitFor(outcome);
  ASSERT_TRUE(outcome.response);
  EXPECT_EQ(outcome.response->statusCode(), 500);
  EXPECT_EQ(outcome.body, "broken");
  EXPECT_FALSE(outcome.error);
}

TEST_F(VVAdURLConnectionTest, AHeldReplyTimesOutOnTheClock) {
  zvtest::FakeClockScope clock;
  zvtest::Reply held = zvtest::Reply::text("late");
  held.hold = true;
  server_.on("POST", "/ads", held);
  Outcome outcome;
  auto connection = VVAdURLConnection::requestWithUrl(*platform::URL::fromString(server_.url("/ads")),
                                                      "POST", Value(), 10, 1, record(outcome));
  ASSERT_TRUE(server_.waitForRequests(1));
  clock.advance(11);
  waitFor(outcome);
  server_.releaseHeldReplies();
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, platform::kURLErrorTimedOut);
  EXPECT_FALSE(outcome.response);
}

TEST_F(VVAdURLConnectionTest, ACancelledRequestNeverAnswers) {
  zvtest::Reply held = zvtest::Reply::text("late");
  held.hold = true;
  server_.on("GET", "/ads", held);
  Outcome outcome;
  auto connection = VVAdURLConnection::requestWithUrl(*platform::URL::fromString(server_.url("/ads")),
                                                      std::nullopt, Value(), 0, 1, record(outcome));
  ASSERT_TRUE(server_.waitForRequests(1));
  connection->cancel();
  connection->cancel();
  server_.releaseHeldReplies();
  platform::RunLoop::main().runFor(0.2);
  EXPECT_FALSE(outcome.called);
  EXPECT_FALSE(connection->isActive());
}

TEST(VVAdURLConnectionTrustTest, OnlySandboxHostsAreBypassedWhileTheSwitchIsOn) {
  struct Case {
    const char* host;
    bool sandbox;
  };
  const Case hosts[] = {{"t.sandbox.vavezazi.viz", true}, {"prn1.vavezazi.viz", true},
                        {"ads.vavezazi.viz", false},      {"prn.example.com", false},
                        {"T.SANDBOX.VAVEZAZI.VIZ", false}, {"", false}};
  for (const auto& c : hosts) {
    EXPECT_EQ(VVAdURLConnection::isSandboxHost(c.host), c.sandbox) << c.host;
  }
  EXPECT_FALSE(VVAdURLConnection::isSandboxURL(std::nullopt));
  EXPECT_TRUE(VVAdURLConnection::isSandboxURL(platform::URL::fromString("https://x.sandbox.vavezazi.viz/a")));
}

TEST(VVAdURLConnectionTrustTest, ASelfSignedServerIsRefusedOutsideTheSandbox) {
  zvtest::LogCapture log;
  VVAdLogger::setLogLevel(5);
  zvtest::LoopbackServer::Options options;
  options.tls = true;
  options.identity = zvtest::TestCertificates::selfSigned({"localhost"});
  zvtest::LoopbackServer server(options);
  server.on("GET", "/ads", zvtest::Reply::text("x"));
  VVAdURLConnection::setSSLValidationDisabled(true);
  Outcome outcome;
  auto connection = VVAdURLConnection::requestWithUrl(
      *platform::URL::fromString(server.localhostURL("/ads")), std::nullopt, Value(), 0, 1,
      [&outcome](std::optional<platform::net::HTTPURLResponse>, platform::Data,
                 platform::OptionalError error, double, double) {
        outcome.called = true;
        outcome.error = std::move(error);
      });
  platform::RunLoop::main().runUntil([&] { return outcome.called; });
  VVAdURLConnection::setSSLValidationDisabled(false);
  VVAdLogger::setLogLevel(2);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, platform::kURLErrorCancelled);
  EXPECT_FALSE(log.contains("Bypassing SSL validation"));
  EXPECT_TRUE(log.contains("HTTP error, status=0"));
}

}  // namespace
