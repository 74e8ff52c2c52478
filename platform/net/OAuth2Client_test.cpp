/*
 * Runs the OAuth 2 client against a loopback server and checks what it sends, what it makes of the
 * replies and how a credential fares in the keychain. The fixture supplies a temporary home, a
 * fake clock and the server. Replies are set up before a request goes out, and grant() then turns
 * the main run loop until a callback reports. Expiry is tested by moving the clock, not by
 * waiting.
 */
#include "platform/net/OAuth2Client.h"

#include <gtest/gtest.h>

#include "platform/app/Keychain.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Limits.h"
#include "platform/net/URLErrors.h"
#include "testing/FakeClockScope.h"
#include "testing/HangLimit.h"
#include "testing/LogCapture.h"
#include "testing/LoopbackServer.h"
#include "testing/TempHome.h"

namespace platform::net {
namespace {

using zvtest::LoopbackServer;
using zvtest::Reply;

// Fixed values, so the tests can compare the exact header and body and search the log for the
// secret.
constexpr const char* kClientID = "test-client";
constexpr const char* kSecret = "test-secret-value";

class OAuth2ClientTest : public ::testing::Test {
 protected:
  // How one request ended: done tells a finished grant from one still running, and the callback
  // that ran fills in the credential or the error.
  struct Outcome {
    bool done = false;
    std::optional<OAuthCredential> credential;
    OptionalError error;
  };

  // The callbacks write to the local outcome by reference, so the wait has to come before the
  // return. If no callback comes within kHangSeconds, the expectation fails.
  Outcome grant(OAuth2Client& client, const Value& parameters) {
    Outcome outcome;
    client.authenticateUsingOAuthWithURLString(
        "oauth/token", parameters,
        [&](const OAuthCredential& credential) {
          outcome.done = true;
          outcome.credential = credential;
        },
        [&](const Error& error) {
          outcome.done = true;
          outcome.error = error;
        });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return outcome.done; }, zvtest::kHangSeconds));
    return outcome;
  }

  // Members are built in this order and destroyed in reverse, so the home exists before the clock
  // and the server and goes after them.
  zvtest::TempHome home_;
  zvtest::FakeClockScope clock_;
  LoopbackServer server_;
};

TEST_F(OAuth2ClientTest, GrantPostsClientCredentialsAndBuildsTheCredential) {
  server_.on("POST", "/oauth/token",
             Reply::json(R"({"access_token":"at1","token_type":"Bearer",)"
                         R"("expires_in":3600,"refresh_token":"rt1"})"));
  // Both ways of sending the client credentials get the same reply, so the credential checks are
  // shared and just the request differs.
  for (bool basic : {true, false}) {
    SCOPED_TRACE(basic);
    OAuth2Client client(*URL::fromString(server_.url("/")), kClientID, kSecret);
    client.setUseHTTPBasicAuthentication(basic);
    // Capturing starts before the grant, so the search for the secret below covers the whole
    // exchange.
    zvtest::LogCapture log;
    Outcome outcome =
        grant(client, Value::map({{"grant_type", "cydia_token"}, {"device_id", "D-1"}}));
    ASSERT_FALSE(outcome.error) << outcome.error->toString();
    EXPECT_EQ(outcome.credential->accessToken(), "at1");
    EXPECT_EQ(outcome.credential->refreshToken(), "rt1");
    EXPECT_FALSE(outcome.credential->isExpired());
    // The lifetime is 3600 seconds, so 3601 is past it. The clock stays advanced in the second
    // round, whose expiry counts from the new time.
    clock_.clock().advance(3601);
    EXPECT_TRUE(outcome.credential->isExpired());

    auto seen = server_.lastRequest();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/oauth/token");
    EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
    if (basic) {
      EXPECT_EQ(seen.header("Authorization"),
                "Basic " + Base64::encode(std::string(kClientID) + ":" + kSecret));
      // The fields go out sorted by name: grant_type was given first, yet device_id leads. With
      // basic authentication the body holds no client fields.
      EXPECT_EQ(seen.body, "device_id=D-1&grant_type=cydia_token");
    } else {
      EXPECT_FALSE(seen.hasHeader("Authorization"));
      EXPECT_EQ(seen.body,
                "client_id=test-client&client_secret=test-secret-value&device_id=D-1&"
                "grant_type=cydia_token");
    }
    EXPECT_FALSE(log.contains(kSecret));
  }
}

TEST_F(OAuth2ClientTest, RefreshKeepsTheRefreshTokenWhenTheReplyHasNone) {
  // The lifetime is a string here, "60", which must count like the number 60, and the refresh
  // token is left out.
  server_.on("POST", "/oauth/token", Reply::json(R"({"access_token":"at2","expires_in":"60"})"));
  OAuth2Client client(*URL::fromString(server_.url("/")), kClientID, kSecret);
  Outcome outcome = grant(client, Value::map({{"grant_type", "refresh_token"},
                                              {"access_token", "at1"},
                                              {"refresh_token", "rt1"}}));
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(outcome.credential->accessToken(), "at2");
  // This is the token sent with the grant, carried over because the reply names none.
  EXPECT_EQ(outcome.credential->refreshToken(), "rt1");
  ASSERT_TRUE(outcome.credential->expiration());
  // The clock is not advanced in this test, so the difference can be compared exactly.
  EXPECT_EQ(outcome.credential->expiration()->timeIntervalSince(clock_.now()), 60);
}

TEST_F(OAuth2ClientTest, FailedGrantsReportErrors) {
  struct Case {
    const char* name;
    Reply reply;
    std::string domain;
    std::int64_t code;
  };
  // The first two cases differ in status: a 400 fails in the session with a URL error whatever its
  // body says, while a 200 naming an error reaches the client's own check. The oversized tokens
  // are one byte over the limit, the shortest length that must fail.
  std::vector<Case> cases = {
      {"error status", Reply::json(R"({"error":"invalid_grant"})", 400), kURLErrorDomain,
       kURLErrorBadServerResponse},
      {"error in a 200 reply", Reply::json(R"({"error":"invalid_client"})"), kOAuth2ErrorDomain, 0},
      {"no access token", Reply::json(R"({"token_type":"Bearer"})"), kOAuth2ErrorDomain, 0},
      // Tokens travel in headers and live in the keychain: one over its limit is refused.
      {"an access token over the limit",
       Reply::json(R"({"access_token":")" + std::string(Limits{}.texts.tokenBytes + 1, 'a') +
                   R"("})"),
       kOAuth2ErrorDomain, 0},
      {"a refresh token over the limit",
       Reply::json(R"({"access_token":"a","refresh_token":")" +
                   std::string(Limits{}.texts.tokenBytes + 1, 'r') + R"("})"),
       kOAuth2ErrorDomain, 0},
      {"a token type over the limit",
       Reply::json(R"({"access_token":"a","token_type":")" +
                   std::string(Limits{}.texts.tokenTypeBytes + 1, 'B') + R"("})"),
       kOAuth2ErrorDomain, 0},
  };
  OAuth2Client client(*URL::fromString(server_.url("/")), kClientID, kSecret);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Queued right before its own grant, so replies and cases stay in step on the one client.
    server_.enqueue("POST", "/oauth/token", c.reply);
    Outcome outcome = grant(client, Value::map({{"grant_type", "password"}}));
    ASSERT_TRUE(outcome.error);
    EXPECT_FALSE(outcome.credential);
    EXPECT_EQ(outcome.error->domain, c.domain);
    EXPECT_EQ(outcome.error->code, c.code);
  }
}

TEST_F(OAuth2ClientTest, CredentialSurvivesTheKeychainAndSetsTheBearerHeader) {
  OAuthCredential credential("at9", "Bearer");
  // The optional fields are set so that they make the round trip through the keychain too.
  credential.setRefreshToken("rt9", clock_.now().addingTimeInterval(100));
  ASSERT_FALSE(OAuthCredential::storeCredential(credential, "AUTHCredentialIdentifier"));

  // A keychain object made afresh reads the same file: the item outlives the process's objects.
  auto reopened = std::make_shared<Keychain>(Keychain::defaultKeychain()->path());
  auto restored =
      OAuthCredential::retrieveCredentialWithIdentifier("AUTHCredentialIdentifier", reopened);
  ASSERT_TRUE(restored);
  // The defaulted comparison covers each field, so a lost token type or expiry would fail here.
  EXPECT_EQ(*restored, credential);
  EXPECT_FALSE(OAuthCredential::retrieveCredentialWithIdentifier("other"));
  EXPECT_EQ(credential.description().find("at9"), std::string::npos);

  auto serializer = HTTPRequestSerializer::serializer();
  serializer->setAuthorizationHeaderFieldWithCredential(*restored);
  auto request =
      serializer->requestWithMethod("GET", server_.url("/api/v3/ringtones/top"), Value());
  ASSERT_TRUE(request.ok());
  // Asked for in lower case, since header names do not depend on case.
  EXPECT_EQ(request->valueForHTTPHeaderField("authorization"), "Bearer at9");

  EXPECT_TRUE(OAuthCredential::deleteCredentialWithIdentifier("AUTHCredentialIdentifier"));
  EXPECT_FALSE(OAuthCredential::retrieveCredentialWithIdentifier("AUTHCredentialIdentifier"));
}

TEST_F(OAuth2ClientTest, GrantCanBeCancelled) {
  // The server holds the reply back, so the request is still open when it is cancelled.
  Reply held = Reply::json("{}");
  held.hold = true;
  server_.on("POST", "/oauth/token", held);
  OAuth2Client client(*URL::fromString(server_.url("/")), kClientID, kSecret);
  Outcome outcome;
  auto task = client.authenticateUsingOAuthWithURLString(
      "/oauth/token", Value::map({{"grant_type", "cydia_token"}}),
      [&](const OAuthCredential&) { outcome.done = true; },
      [&](const Error& error) {
        outcome.done = true;
        outcome.error = error;
      });
  // Waiting for the request to arrive makes sure that a task already under way is cancelled.
  ASSERT_TRUE(server_.waitForRequests(1));
  task->cancel();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return outcome.done; }, zvtest::kHangSeconds));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->code, kURLErrorCancelled);
  // Released after the checks, so the reply cannot get in before the cancellation.
  server_.releaseHeldReplies();
}

}  // namespace
}  // namespace platform::net
