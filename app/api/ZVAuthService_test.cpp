/*
 * Drives the sign-in service through device, refresh, password and social grants against a
 * scripted local server, and checks both the requests that arrived and the credential, state and
 * error left behind. Replies given to enqueue are used up first and the one given to on answers
 * from then on, which lets a test fail a set number of attempts. A relaunch is played by creating
 * another service over the same stored state. Time moves only when a test advances the clock, so
 * expiry is under the test's control.
 */
#include "app/api/ZVAuthService.h"

#include <gtest/gtest.h>

#include "app/api/ApiTestFixture.h"
#include "app/api/ZVReachability.h"
#include "app/api/ZVServiceSettings.h"
#include "platform/app/Keychain.h"
#include "platform/foundation/Limits.h"
#include "platform/net/NetworkLinkMonitor.h"
#include "platform/net/OAuth2Client.h"
#include "platform/net/OAuthCredential.h"
#include "platform/net/URLErrors.h"
#include "testing/FakeClockScope.h"
#include "testing/Fixtures.h"
#include "testing/LogCapture.h"

namespace {

using platform::Value;
using zvtest::Reply;

class ZVAuthServiceTest : public zvapitest::ApiTest {
 protected:
  void SetUp() override { auth_ = ZVAuthService::create(base()); }

  // Runs a launch sign-in to its end. The fake clock stands still: a retry that waited for a
  // pause would never come.
  platform::OptionalError launch() {
    bool done = false;
    platform::OptionalError result;
    int answers = 0;
    auth_->authorizeAtLaunch([&](const platform::OptionalError& error) {
      done = true;
      result = error;
      ++answers;
    });
    EXPECT_TRUE(waitFor([&] { return done; }));
    // Runs what is still queued after the first answer, so that a second call of the completion
    // would be counted below.
    platform::RunLoop::main().drain();
    EXPECT_EQ(answers, 1);
    return result;
  }

  // Passes a handler to the grant that the caller starts and waits until it is called. The result
  // is the access token, or nullopt when the grant failed; the error itself is dropped.
  std::optional<std::string> grant(std::function<void(ZVAuthService::TokenHandler)> call) {
    bool done = false;
    std::optional<std::string> token;
    call([&](const std::optional<std::string>& accessToken, const platform::OptionalError&) {
      token = accessToken;
      done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done; }));
    return token;
  }

  // Declared before the service, so the fake clock is in place first and outlives it.
  zvtest::FakeClockScope clock_;
  std::shared_ptr<ZVAuthService> auth_;
};

TEST_F(ZVAuthServiceTest, DeviceGrantThenRefreshKeepTheCredentialInTheKeychain) {
  server_.on("POST", "/oauth/token", Reply::json(zvapitest::tokenReply(3600)));
  EXPECT_EQ(auth_->userInfo()->credential(), std::nullopt);

  EXPECT_EQ(launch(), std::nullopt);
  const std::string uuid = auth_->userInfo()->uuid();
  EXPECT_EQ(uuid.size(), 36u);
  EXPECT_EQ(server_.lastRequest().param("device_id"), "");  // in the body, not the query
  EXPECT_EQ(zvapitest::fieldsOf(server_.lastRequest())["device_id"], uuid);
  EXPECT_EQ(auth_->userInfo()->authorized(), ARUserInfo::kDevice);

  // A new service (a relaunch) reads the same state back.
  auto relaunched = ZVAuthService::create(base());
  auto stored = relaunched->userInfo()->credential();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->accessToken(), "T-access");
  EXPECT_EQ(stored->refreshToken(), "R-refresh");
  EXPECT_EQ(relaunched->userInfo()->uuid(), uuid);

  // Not yet expired: nothing is sent.
  auth_ = relaunched;
  // The token lasts 3600 seconds and the clock has not moved, so the launch ends without a request
  // and the count stays at 1.
  EXPECT_EQ(launch(), std::nullopt);
  EXPECT_EQ(server_.requestCount(), 1u);

  // Expired: the launch refreshes it.
  server_.on("POST", "/oauth/token",
             Reply::json(R"({"access_token":"T-new","token_type":"bearer","expires_in":60})"));
  // 7200 seconds is past the 3600 the first token was given.
  clock_.advance(7200);
  EXPECT_EQ(launch(), std::nullopt);
  ASSERT_EQ(server_.requestCount(), 2u);
  auto refresh = zvapitest::fieldsOf(server_.lastRequest());
  EXPECT_EQ(refresh["grant_type"], "refresh_token");
  EXPECT_EQ(refresh["access_token"], "T-access");
  EXPECT_EQ(refresh["refresh_token"], "R-refresh");
  // Read through a new service, so the values come from storage and not from the one that made the
  // request. The reply held no refresh token, so the old "R-refresh" has to survive the renewal.
  auto renewed = ZVAuthService::create(base())->userInfo()->credential();
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->accessToken(), "T-new");
  EXPECT_EQ(renewed->refreshToken(), "R-refresh");

  // A renewal that turns the refresh token over is still the same sign-in.
  const std::string signIn = auth_->userInfo()->signInDigest();
  EXPECT_EQ(signIn.size(), 64u);
  server_.on("POST", "/oauth/token",
             Reply::json(R"({"access_token":"T-next","refresh_token":"R-next",)"
                         R"("token_type":"bearer","expires_in":60})"));
  // The second token lasted 60 seconds, so this expires it as well.
  clock_.advance(7200);
  EXPECT_EQ(launch(), std::nullopt);
  auto turned = ZVAuthService::create(base())->userInfo();
  EXPECT_EQ(turned->credential()->refreshToken(), "R-next");
  EXPECT_EQ(turned->signInDigest(), signIn);
}

TEST_F(ZVAuthServiceTest, AccountGrantsSetTheStateOnlyWhenTheySucceed) {
  server_.enqueue("POST", "/oauth/token", Reply::json(R"({"error":"invalid_grant"})", 400));
  EXPECT_EQ(grant([&](auto h) { auth_->authenticateWithEmail("a@b.c", "bad", 1, h); }),
            std::nullopt);
  EXPECT_EQ(auth_->userInfo()->authorized(), ARUserInfo::kNone);
  // The address is kept although the grant failed, because it is stored before the request goes
  // out.
  EXPECT_EQ(auth_->userInfo()->userEmail(), "a@b.c");
  // Asks the keychain directly: the user info hides a credential while signed out, so asking it
  // would give nullopt even if one had been stored.
  EXPECT_EQ(platform::net::OAuthCredential::retrieveCredentialWithIdentifier(
                ARUserInfo::kCredentialIdentifier),
            std::nullopt);

  std::vector<std::uint64_t> seen;
  auth_->userInfo()->authorizedChanges().observe(platform::kObservingNew, [&](const auto& change) {
    // 99 records a change that came without a new value, which would then show up in the
    // comparison below.
    seen.push_back(change.newValue.value_or(99));
  });
  server_.on("POST", "/oauth/token", Reply::json(zvapitest::tokenReply()));
  EXPECT_EQ(
      grant([&](auto h) { auth_->authenticateWithToken("st", "vavezazi", "u1", std::nullopt, h); }),
      "T-access");
  EXPECT_EQ(auth_->userInfo()->authorized(), ARUserInfo::kAccount);
  EXPECT_EQ(auth_->userInfo()->userEmail(), std::nullopt);
  // Exactly one change is expected, straight to the account state with no other state in between.
  EXPECT_EQ(seen, std::vector<std::uint64_t>{ARUserInfo::kAccount});

  // Missing input is only logged and nothing is sent.
  zvtest::LogCapture log;
  // Compared with the count after the two calls, since requests of the grants above are included
  // in it.
  const auto before = server_.requestCount();
  auth_->authenticateWithToken(std::nullopt, "vavezazi", "u1", "x",
                               [](auto&, auto&) { ADD_FAILURE() << "answered"; });
  auth_->authenticateWithEmail("a@b.c", std::nullopt, 1,
                               [](auto&, auto&) { ADD_FAILURE() << "answered"; });
  platform::RunLoop::main().drain();
  EXPECT_EQ(server_.requestCount(), before);
  EXPECT_TRUE(
      log.contains("Authentication via social network failed. Error: missed required data."));
}

TEST_F(ZVAuthServiceTest, LaunchRetriesFailuresAtOnceUpToFiveAttempts) {
  struct Case {
    int failures;
    std::size_t requests;
    bool succeeds;
  };
  // With 4 failures, attempts one to four take the queued 500 replies and the fifth gets the
  // token. With 5, the last allowed attempt takes the last 500, so the launch fails after the same
  // five requests.
  const Case cases[] = {{0, 1, true}, {4, 5, true}, {5, 5, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.failures);
    // Signs the device out between rows. Otherwise the credential stored by the row before would
    // be found and the launch would send nothing.
    platform::UserDefaults::standardUserDefaults()->removeObjectForKey(ARUserInfo::kAuthorizedKey);
    server_.clearRequests();
    for (int i = 0; i < c.failures; ++i)
      server_.enqueue("POST", "/oauth/token", Reply::json(R"({"error":"server_error"})", 500));
    server_.on("POST", "/oauth/token", Reply::json(zvapitest::tokenReply()));

    zvtest::LogCapture log;
    auto error = launch();
    EXPECT_EQ(server_.requestCount(), c.requests);
    // The line is logged before each further attempt and not before the first: five requests give
    // four lines.
    EXPECT_EQ(log.count(ZVAuthService::kRetryLogLine), c.requests - 1);
    EXPECT_EQ(!error, c.succeeds);
    // The counter returns to 0 after success and after giving up, so the next launch has all its
    // attempts again.
    EXPECT_EQ(auth_->authorizeAttemptsCount(), 0u);
    EXPECT_EQ(auth_->userInfo()->authorized(),
              c.succeeds ? ARUserInfo::kDevice : ARUserInfo::kNone);
  }
}

TEST_F(ZVAuthServiceTest, LaunchStopsAtOnceOnErrorsThatCannotSucceedOnRetry) {
  std::string closedURL;
  {
    // The server goes away at the end of this block, which leaves an address on this machine where
    // nothing listens any more.
    zvtest::LoopbackServer gone;
    closedURL = gone.url("/");
  }
  struct Case {
    const char* name;
    std::string base;
    std::optional<Reply> reply;
    std::int64_t code;
    const char* reason;  // shown in the error's description
  };
  // The first row gives both a code and a description, and the description is the one shown; the
  // second gives only a code, which is shown instead. The padded reply exceeds the limit because
  // the JSON around the padding adds to it. The long error reply has status 500, which by itself
  // would be retried, so this row shows that the length decides.
  const Case cases[] = {
      {"device grant refused", base(),
       Reply::json(R"({"error":"invalid_grant","error_description":"This device is blocked."})",
                   400),
       platform::kURLErrorBadServerResponse, ": This device is blocked."},
      {"client refused", base(), Reply::json(R"({"error":"invalid_client"})", 401),
       platform::kURLErrorBadServerResponse, ": invalid_client"},
      {"OAuth error in a 200 reply", base(), Reply::json(R"({"error":"unauthorized_client"})"), 0,
       "unauthorized_client"},
      // Read up to the token reply's limit, whatever the status.
      {"a reply longer than a token reply can be", base(),
       Reply::json(R"({"pad":")" +
                   std::string(platform::Limits::current().replies.tokenReplyBytes, 'x') + R"("})"),
       platform::net::kURLErrorDataLengthExceedsMaximum, ""},
      {"a long error reply", base(),
       Reply::json(std::string(platform::Limits::current().replies.tokenReplyBytes + 1, ' '), 500),
       platform::net::kURLErrorDataLengthExceedsMaximum, ""},
      {"nothing listens on the loopback port", closedURL, std::nullopt,
       platform::kURLErrorCannotConnectToHost, ""},
      {"plain HTTP to a remote host", "http://zorvik.vesk.viz/", std::nullopt,
       platform::net::kURLErrorAppTransportSecurityRequiresSecureConnection, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearRequests();
    if (c.reply) server_.on("POST", "/oauth/token", *c.reply);
    // The base address differs between rows, and a service keeps the one it was made with.
    auth_ = ZVAuthService::create(c.base);
    zvtest::LogCapture log;
    auto error = launch();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, c.code);
    // An empty reason is found in any description, so the rows with "" check the code and the
    // counts but not the text.
    EXPECT_NE(error->localizedDescription().find(c.reason), std::string::npos)
        << error->localizedDescription();
    // The rows without a reply fail before any request reaches the test server, hence 0.
    EXPECT_EQ(server_.requestCount(), c.reply ? 1u : 0u);
    EXPECT_EQ(log.count(ZVAuthService::kRetryLogLine), 0u);
    EXPECT_EQ(auth_->userInfo()->authorized(), ARUserInfo::kNone);
  }
}

TEST_F(ZVAuthServiceTest, ARefusedRefreshTokenGivesWayToANewDeviceGrant) {
  struct Case {
    const char* name;
    Reply refreshReply;
    std::vector<std::string> grants;
    std::uint64_t state;
    bool sameSignIn;  // a server that lost the first sign-in makes a new one
  };
  // A 400 is a refusal: the refresh is followed by a device grant, the account becomes a device
  // and the sign-in is a new one. A 503 is no refusal, so the second attempt repeats the refresh,
  // which succeeds and leaves both the account state and the sign-in as they were.
  const Case cases[] = {
      {"refused",
       Reply::json(R"({"error":"invalid_grant"})", 400),
       {"refresh_token", "cydia_token"},
       ARUserInfo::kDevice,
       false},
      {"server error",
       Reply::json("{}", 503),
       {"refresh_token", "refresh_token"},
       ARUserInfo::kAccount,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::net::OAuthCredential credential("T-old", "bearer");
    // Expired by one second, so the launch must refresh it.
    credential.setRefreshToken("R-old", clock_.now().addingTimeInterval(-1));
    auth_->userInfo()->setCredential(credential, origin());
    auth_->userInfo()->setAuthorized(ARUserInfo::kAccount);
    // Read after the state is set and before the launch, so it describes the sign-in that the
    // launch may replace.
    const std::string signIn = auth_->userInfo()->signInDigest();
    server_.clearRequests();
    // Only the first request gets this reply. Whichever grant follows it gets the token.
    server_.enqueue("POST", "/oauth/token", c.refreshReply);
    server_.on("POST", "/oauth/token", Reply::json(zvapitest::tokenReply()));

    EXPECT_EQ(launch(), std::nullopt);
    std::vector<std::string> grants;
    for (const auto& request : server_.requests())
      grants.push_back(zvapitest::fieldsOf(request)["grant_type"]);
    EXPECT_EQ(grants, c.grants);
    EXPECT_EQ(auth_->userInfo()->credential()->accessToken(), "T-access");
    EXPECT_EQ(auth_->userInfo()->authorized(), c.state);
    EXPECT_EQ(auth_->userInfo()->signInDigest() == signIn, c.sameSignIn);
  }
}

// Reports the network link as down, so a request to a remote server fails as offline whatever the
// machine's real connection is.
class OfflineMonitor : public platform::net::NetworkLinkMonitor {
 public:
  platform::net::NetworkStatus linkStatus() const override {
    return platform::net::NetworkStatus::NotReachable;
  }
};

TEST_F(ZVAuthServiceTest, OfflineLaunchMakesOneAttempt) {
  environment_.setNetworkLink(std::make_shared<OfflineMonitor>());
  // A remote address is needed here, because the link state does not count for a loopback server.
  auth_ = ZVAuthService::create("https://zorvik.vesk.viz/");
  auto error = launch();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, platform::kURLErrorNotConnectedToInternet);
  // Being offline is not retried, so the counter was not raised and nothing is left over for the
  // next launch.
  EXPECT_EQ(auth_->authorizeAttemptsCount(), 0u);
  EXPECT_EQ(auth_->userInfo()->authorized(), ARUserInfo::kNone);
}

TEST_F(ZVAuthServiceTest, ReachabilityFollowsTheLinkForRemoteServersOnly) {
  EXPECT_FALSE(ZVReachability::serverIsNotReachable());  // the loopback server
  environment_.setNetworkLink(std::make_shared<OfflineMonitor>());
  EXPECT_FALSE(ZVReachability::serverIsNotReachable());
  // The empty bundle no longer names the loopback server, so the default remote one applies and
  // the link decides.
  environment_.setBundle(platform::Bundle::withInfo(Value::map({})));
  EXPECT_TRUE(ZVReachability::serverIsNotReachable());
}

TEST_F(ZVAuthServiceTest, ExpiredCredentialWithoutRefreshTokenAnswersAnError) {
  platform::net::OAuthCredential credential("T-old", "bearer");
  credential.setExpiration(clock_.now().addingTimeInterval(-1));
  auth_->userInfo()->setCredential(credential, origin());
  // Without a signed-in state the credential would be hidden and the launch would ask for a device
  // grant instead of looking at the expiry.
  auth_->userInfo()->setAuthorized(ARUserInfo::kDevice);

  zvtest::LogCapture log;
  auto error = launch();
  ASSERT_TRUE(error);
  // The error comes from the service itself and not from the network: no request was sent, and
  // errors of this domain are not retried.
  EXPECT_EQ(error->domain, ZVAuthService::kErrorDomain);
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_TRUE(
      log.contains("Authentication via refresh_token failed. Error: missed required data."));
}

TEST_F(ZVAuthServiceTest, CredentialOfAnotherServerIsReplacedByADeviceGrant) {
  server_.on("POST", "/oauth/token", Reply::json(zvapitest::tokenReply()));
  // The token has no expiry and could be used as it is; its origin alone rules it out.
  auth_->userInfo()->setCredential(platform::net::OAuthCredential("T-elsewhere", "bearer"),
                                   "https://other.vesk.viz");
  auth_->userInfo()->setAuthorized(ARUserInfo::kAccount);

  EXPECT_EQ(launch(), std::nullopt);
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(zvapitest::fieldsOf(server_.lastRequest())["grant_type"], "cydia_token");
  EXPECT_EQ(auth_->userInfo()->credential()->accessToken(), "T-access");
  // The new credential must carry this server's origin, or the next launch would replace it again.
  EXPECT_EQ(auth_->userInfo()->credentialOrigin(), origin());
}

// A token is sent in every request's header and kept in the keychain: one over the limit is
// refused at sign-in with the reason, once, and nothing is stored.
TEST_F(ZVAuthServiceTest, TokensOverTheLimitAreRefusedAtSignInAndNothingIsStored) {
  const std::size_t limit = platform::Limits{}.texts.tokenBytes;
  struct Case {
    const char* name;
    std::string access;
    std::string refresh;
    bool signsIn;
    // The text expected in the error, for rows that do not give their own.
    const char* why = "bytes long, over the 4096";
  };
  // A token of 4096 bytes passes and one of 4097 is refused. The 4 MB token fails earlier, while
  // the reply is being read, and so has a different message. The row that signs in comes last,
  // because the credential it stores would keep a later launch from sending a request.
  const Case cases[] = {
      // Not read past the token reply's limit.
      {"an access token of 4 MB", std::string(4 << 20, 'a'), "R", false,
       "larger than the limit of"},
      {"an access token one byte over", std::string(limit + 1, 'a'), "R", false},
      {"a refresh token one byte over", "T", std::string(limit + 1, 'r'), false},
      {"tokens at the limit", std::string(limit, 'a'), std::string(limit, 'r'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.clearRequests();
    server_.on("POST", "/oauth/token",
               Reply::json(R"({"access_token":")" + c.access + R"(","refresh_token":")" +
                           c.refresh + R"(","token_type":"bearer"})"));
    auto error = launch();
    EXPECT_EQ(server_.requestCount(), 1u);  // the same reply would be refused again
    // Read past the user info, which hides a credential while signed out and so could not show
    // that nothing was stored.
    auto stored = platform::net::OAuthCredential::retrieveCredentialWithIdentifier(
        ARUserInfo::kCredentialIdentifier);
    if (c.signsIn) {
      EXPECT_FALSE(error);
      EXPECT_EQ(auth_->userInfo()->authorized(), ARUserInfo::kDevice);
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->accessToken(), c.access);
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find(c.why), std::string::npos)
        << error->localizedDescription();
    EXPECT_EQ(auth_->userInfo()->authorized(), ARUserInfo::kNone);
    EXPECT_FALSE(stored);
    // The refused tokens with a length error have at least 4097 bytes, so a file below 1024 cannot
    // contain one.
    EXPECT_LT(zvtest::readFile(platform::Keychain::defaultKeychain()->path()).size(), 1024u);
  }
}

// A signed-in device whose stored credential cannot be read back (the keychain item was made
// by hand, or by an older version without the token limits) signs in again as at its first
// launch, and the new credential replaces the one it could not use.
TEST_F(ZVAuthServiceTest, ACredentialThatCannotBeReadBackGivesWayToANewDeviceGrant) {
  const std::size_t limit = platform::Limits{}.texts.tokenBytes;
  struct Case {
    const char* name;
    std::optional<std::string> item;  // the credential's keychain item; none: no item
    std::uint64_t state;
  };
  // The second row starts as an account to show that the device grant also replaces that state: it
  // ends as a device like the others.
  const Case cases[] = {
      {"an access token over the limit",
       R"({"accessToken":")" + std::string(limit + 1, 'a') + R"(","tokenType":"bearer"})",
       ARUserInfo::kDevice},
      {"a token type over the limit",
       R"({"accessToken":"T","tokenType":")" + std::string(33, 't') + R"("})",
       ARUserInfo::kAccount},
      {"an item that is not a credential", "not json", ARUserInfo::kDevice},
      {"no item", std::nullopt, ARUserInfo::kDevice},
  };
  server_.on("POST", "/oauth/token", Reply::json(zvapitest::tokenReply(3600)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto keychain = platform::Keychain::defaultKeychain();
    // A usable credential is stored first so that this server's origin is on record. Each row then
    // spoils only the keychain item, and the launch cannot take the credential for another
    // server's.
    ASSERT_FALSE(auth_->userInfo()->setCredential(platform::net::OAuthCredential("T-old", "bearer"),
                                                  origin()));
    if (c.item) {
      ASSERT_FALSE(keychain->setPasswordData(platform::Data::fromString(*c.item),
                                             platform::net::OAuthCredential::kCredentialService,
                                             ARUserInfo::kCredentialIdentifier));
    } else {
      ASSERT_TRUE(platform::net::OAuthCredential::deleteCredentialWithIdentifier(
          ARUserInfo::kCredentialIdentifier));
    }
    // The device must count as signed in, since a signed-out one would ask for the device grant
    // whatever the keychain held.
    auth_->userInfo()->setAuthorized(c.state);
    server_.clearRequests();

    EXPECT_EQ(launch(), std::nullopt);
    ASSERT_EQ(server_.requestCount(), 1u);
    EXPECT_EQ(zvapitest::fieldsOf(server_.lastRequest())["grant_type"], "cydia_token");
    EXPECT_EQ(auth_->userInfo()->authorized(), ARUserInfo::kDevice);
    // A relaunch finds the new credential and sends nothing.
    auth_ = ZVAuthService::create(base());
    auto stored = auth_->userInfo()->credential();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accessToken(), "T-access");
    // The new token lasts 3600 seconds and the clock stands still, so this launch has nothing to
    // renew.
    EXPECT_EQ(launch(), std::nullopt);
    EXPECT_EQ(server_.requestCount(), 1u);
  }
}

TEST_F(ZVAuthServiceTest, CredentialIsHiddenWhileSignedOut) {
  auth_->userInfo()->setCredential(platform::net::OAuthCredential("T", "bearer"), origin());
  // The credential is stored but not shown. Setting the state below is enough to reveal it,
  // without storing it again.
  EXPECT_EQ(auth_->userInfo()->credential(), std::nullopt);
  auth_->userInfo()->setAuthorized(ARUserInfo::kDevice);
  EXPECT_TRUE(auth_->userInfo()->credential());
}

}  // namespace
