/*
 * Obtains OAuth tokens for one server and keeps them in the user info that the grants, the launch
 * sign-in and the renewals share. The grants all end in authenticateWithURLString, which cancels
 * the running request, posts the parameters and stores the credential with its origin before it
 * answers. authorizeAtLaunch adds retries around a device grant or a refresh, and
 * renewRefusedCredential reuses it after marking the credential expired. The authorizing flag and
 * the waiter list keep a renewal from starting a second request that would cancel the first.
 */
#include "app/api/ZVAuthService.h"

#include <algorithm>
#include <utility>

#include "app/api/ARSessionManager.h"
#include "app/api/TimeUtil.h"
#include "app/api/ZVError.h"
#include "app/api/ZVServiceSettings.h"
#include "platform/app/Keychain.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/net/NetworkLinkMonitor.h"
#include "platform/net/OAuth2Client.h"
#include "platform/net/URLErrors.h"

namespace {

using platform::Value;

constexpr const char* kMissingRefreshData =
    "Authentication via refresh_token failed. Error: missed required data.";

// The token endpoint turned the request down (400 or 401, or a reply naming an OAuth error):
// the same request gets the same answer.
bool refusedByServer(const platform::Error& error) {
  // The HTTP status does not matter here: a 200 reply whose body names an OAuth error is a refusal
  // too.
  if (error.domain == platform::net::kOAuth2ErrorDomain) return true;
  if (error.domain != platform::kURLErrorDomain ||
      error.code != platform::kURLErrorBadServerResponse)
    return false;
  // A missing status reads as 0, so a bad response without one is no refusal and may be tried
  // again.
  const auto status = error.userInfo[platform::net::kURLErrorHTTPStatusCodeKey].intOr(0);
  return status == 400 || status == 401;
}

// The error with the reason of the server's JSON body, when it gives one, after its description.
platform::Error withServerReason(platform::Error error) {
  const Value& body = error.userInfo[platform::net::kJSONResponseErrorKey];
  // The first key with text wins, the most readable one first:
  // {"error":"invalid_grant","error_description":"This device is blocked."} adds ": This device is
  // blocked." and leaves the bare code out.
  for (const char* key : {"error_description", "message", "error"}) {
    const std::string* reason = body[key].string();
    if (!reason || reason->empty()) continue;
    error.userInfo.set(platform::kLocalizedFailureReasonErrorKey, *reason);
    error.userInfo.set(platform::kLocalizedDescriptionKey,
                       error.localizedDescription() + ": " + *reason);
    break;
  }
  return error;
}

// Makes a new manager for each call, so the headers that sendDeviceTokenToServer sets on its
// serializer stay with that one request.
std::shared_ptr<platform::net::HTTPSessionManager> makeManager(const std::string& baseURL) {
  return std::make_shared<platform::net::HTTPSessionManager>(
      platform::URL::fromString(baseURL), ZVServiceSettings::replySessionConfiguration());
}

// remove moves the kept characters to the front and erase cuts the rest: "3.1.2" becomes "312".
std::string withoutDots(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '.'), text.end());
  return text;
}

}  // namespace

std::shared_ptr<ZVAuthService> ZVAuthService::create(const std::optional<std::string>& baseURL) {
  return std::make_shared<ZVAuthService>(baseURL);
}

// The origin is taken from the base class's baseURL_, which is already resolved and so has a value
// when the parameter is none. A base URL without an origin leaves origin_ empty.
ZVAuthService::ZVAuthService(const std::optional<std::string>& baseURL)
    : ZVConnection(catalogueBaseURL(baseURL)),
      userInfo_(std::make_shared<ARUserInfo>()),
      origin_(originOf(*baseURL_).value_or("")) {}

ZVAuthService::~ZVAuthService() = default;

bool ZVAuthService::credentialBelongsHere() const {
  // Credentials stored before origins were recorded came from the default server.
  auto issuer = userInfo_->credentialOrigin();
  if (!issuer) issuer = originOf(ZVServiceSettings::defaultServerURL());
  // When not even the default server yields an origin, issuer holds no value and equals no string,
  // so the credential counts as foreign.
  return issuer == origin_;
}

bool ZVAuthService::retryable(const platform::Error& error) const {
  // The keychain that refused the credential refuses it again.
  if (error.domain == kErrorDomain || error.domain == platform::Keychain::kErrorDomain ||
      refusedByServer(error) || answeredInPlainHTTP(error))
    return false;
  // Errors of the service's own domain, such as a missing refresh token, have been turned down
  // above. Those left from outside the URL domain are retried.
  if (error.domain != platform::kURLErrorDomain) return true;
  switch (error.code) {
    case platform::kURLErrorNotConnectedToInternet:
    // A newer grant cancels the running request, so retrying the cancelled one would cancel the
    // newer grant in turn.
    case platform::kURLErrorCancelled:
    // A reply over its limit would come the same again.
    case platform::net::kURLErrorDataLengthExceedsMaximum:
    case platform::kURLErrorBadURL:
    case platform::kURLErrorUnsupportedURL:
    case platform::net::kURLErrorAppTransportSecurityRequiresSecureConnection:
      return false;
    case platform::kURLErrorCannotConnectToHost: {
      // Nothing listens on this machine's port; a remote server may be restarting.
      auto base = platform::URL::fromString(*baseURL_);
      return !base || !platform::net::NetworkLinkMonitor::isLoopbackHost(base->host().value_or(""));
    }
    // Bad replies such as a 500 or 503 end up here and are retried.
    default:
      return true;
  }
}

// A retry runs this whole method again, so the choice between device grant and refresh is made
// anew from what is stored by then. The attempt counter is a member because it has to outlive the
// single run.
void ZVAuthService::authorizeAtLaunch(Completion completion) {
  // A stored credential that cannot be used (unreadable, over the token limits, another
  // server's) counts as none: the device signs in as at its first launch.
  const bool deviceGrant = !userInfo_->credential() || !credentialBelongsHere();
  // Set before anything is sent: updateCredentialIfExpired can call finish before it returns, and
  // finish clears the flag.
  authorizing_ = true;
  std::weak_ptr<ZVAuthService> weak = weak_from_this();
  auto finish = [weak, completion, deviceGrant](const platform::OptionalError& error) {
    auto self = weak.lock();
    if (!self) {  // the service went away: no further attempt, the caller hears this one
      if (completion) completion(error);
      return;
    }
    // The counter moves only for failures worth retrying. Failures one to four make it 1 to 4,
    // each below 5, and start another attempt; the fifth makes it 5 and is reported.
    if (error && self->retryable(*error) && ++self->authorizeAttemptsCount_ < kMaxLaunchAttempts) {
      platform::Log::info(kRetryLogLine + error->localizedDescription());
      self->authorizeAtLaunch(completion);
      return;
    }
    // Both are reset before any callback runs, so a callback that starts another sign-in or
    // renewal finds the service idle.
    self->authorizeAttemptsCount_ = 0;
    self->authorizing_ = false;
    // A refresh leaves the state alone, so an account stays an account. The state must be set
    // before the waiters run, because the user info hides the credential while signed out.
    if (deviceGrant && !error) self->userInfo_->setAuthorized(ARUserInfo::kDevice);
    // Renewals asked for while the sign-in ran take its credential.
    for (auto& waiter : std::exchange(self->renewalWaiters_, {}))
      if (waiter) waiter(error);
    if (completion) completion(error);
  };
  if (deviceGrant) return requestDeviceGrant(finish);
  updateCredentialIfExpired([weak, finish](const platform::OptionalError& error) {
    auto self = weak.lock();
    // An expired credential without a refresh token also comes through here, but its error is no
    // server refusal, so it ends the launch instead of leading to a device grant.
    if (!self || !error || !refusedByServer(*error)) return finish(error);
    // The server no longer knows the refresh token: the device signs in afresh.
    self->requestDeviceGrant([weak, finish](const platform::OptionalError& error) {
      // finish captured deviceGrant as false on this path and will not set the state, so it is set
      // here.
      auto self = weak.lock();
      if (self && !error) self->userInfo_->setAuthorized(ARUserInfo::kDevice);
      finish(error);
    });
  });
}

void ZVAuthService::renewRefusedCredential(const std::string& refusedToken, Completion completion) {
  auto credential = userInfo_->credential();
  const bool renewedMeanwhile =
      credential && credentialBelongsHere() && credential->accessToken() != refusedToken;
  // With "T-old" refused and "T-new" stored, the caller can simply repeat its request with the
  // stored token.
  if (renewedMeanwhile) {
    // Queued rather than called directly, so the completion does not run inside the caller's own
    // call.
    platform::dispatchMain([completion] {
      if (completion) completion(std::nullopt);
    });
    return;
  }
  renewalWaiters_.push_back(std::move(completion));
  // The completion is already in the list, so a size above 1 means that a renewal is running and
  // will answer it. During a launch sign-in, finish does so.
  if (renewalWaiters_.size() > 1 || authorizing_) return;
  platform::Log::info("The server refused the access token before its expiry: renewing it");
  std::weak_ptr<ZVAuthService> weak = weak_from_this();
  auto answer = [weak](const platform::OptionalError& error) {
    auto self = weak.lock();
    if (!self) return;
    // The list is emptied before the calls: a waiter that asks for another renewal then joins a
    // new list instead of changing the one being walked.
    for (auto& waiter : std::exchange(self->renewalWaiters_, {}))
      if (waiter) waiter(error);
  };
  if (credential && credentialBelongsHere() && credential->refreshToken()) {
    // authorizeAtLaunch refreshes only an expired credential. Without this it would report success
    // and leave the refused token in use.
    credential->setExpiration(platform::Clock::current()->now());
    if (auto error = userInfo_->setCredential(*credential, origin_)) return answer(error);
    // finish hands the result to the waiters before it calls answer, so those of this renewal are
    // not called twice.
    return authorizeAtLaunch(answer);
  }
  // Nothing to refresh (or another server's credential): the device signs in afresh.
  requestDeviceGrant([weak, answer](const platform::OptionalError& error) {
    // The state comes first here too, so that the waiters can read the new credential. This path
    // makes one attempt, as the retries belong to authorizeAtLaunch.
    if (auto self = weak.lock(); self && !error)
      self->userInfo_->setAuthorized(ARUserInfo::kDevice);
    answer(error);
  });
}

// Leaves the authorized state to its callers. The completion must not be empty, since it is called
// unchecked.
void ZVAuthService::requestDeviceGrant(Completion completion) {
  authenticateWithURLString(
      std::string(kTokenPath),
      Value::map({{"grant_type", "cydia_token"}, {"device_id", userInfo_->uuid()}}),
      [completion](const std::optional<std::string>&, const platform::OptionalError& error) {
        completion(error);
      });
}

void ZVAuthService::updateCredentialIfExpired(Completion completion) {
  auto credential = userInfo_->credential();
  // Having no credential is no error here, just nothing to refresh. This answer comes before the
  // method returns.
  if (!credential || !credential->isExpired()) {
    if (completion) completion(std::nullopt);
    return;
  }
  if (!credential->refreshToken()) {
    platform::Log::error(kMissingRefreshData);
    if (completion) completion(ZVError::errorWithDomain(kErrorDomain, kMissingRefreshData));
    return;
  }
  authenticateWithURLString(
      std::string(kTokenPath),
      Value::map({{"grant_type", "refresh_token"},
                  {"access_token", credential->accessToken()},
                  {"refresh_token", *credential->refreshToken()}}),
      [completion](const std::optional<std::string>&, const platform::OptionalError& error) {
        if (completion) completion(error);
      });
}

void ZVAuthService::authenticateWithToken(const std::optional<std::string>& token,
                                          const std::optional<std::string>& type,
                                          const std::optional<std::string>& userId,
                                          const std::optional<std::string>& mail,
                                          TokenHandler completion) {
  if (!token || !type || !userId) {
    platform::Log::error("Authentication via social network failed. Error: missed required data.");
    return;
  }
  // Kept before the request is sent, so the address stays after a failed grant, and a missing one
  // clears the address of an earlier sign-in.
  userInfo_->setUserEmail(mail);
  std::weak_ptr<ZVAuthService> weak = weak_from_this();
  authenticateWithURLString(std::string(kTokenPath),
                            Value::map({{"grant_type", "social_token"},
                                        {"social_token", *token},
                                        {"social_type", *type},
                                        {"social_id", *userId},
                                        {"social_email", mail.value_or("")}}),
                            [weak, completion](const std::optional<std::string>& accessToken,
                                               const platform::OptionalError& error) {
                              if (auto self = weak.lock(); self && !error)
                                self->userInfo_->setAuthorized(ARUserInfo::kAccount);
                              if (completion) completion(accessToken, error);
                            });
}

void ZVAuthService::authenticateWithEmail(const std::optional<std::string>& email,
                                          const std::optional<std::string>& password,
                                          std::uint64_t authType, TokenHandler completion) {
  // The completion is not called in this case, so a caller that waits for it has to check both
  // values first.
  if (!email || !password) {
    platform::Log::error("Authentication via e-mail failed. Error: missed required data.");
    return;
  }
  userInfo_->setUserEmail(email);
  authenticateWithURLString(
      std::string(authType != 0 ? kTokenPath : kRegistrationPath),
      Value::map({{"grant_type", "password"}, {"username", *email}, {"password", *password}}),
      std::move(completion));
}

void ZVAuthService::authenticateWithURLString(const std::optional<std::string>& path,
                                              const Value& parameters, TokenHandler handler) {
  // The handler is not called here either, unlike for a bad base URL below.
  if (!path || !parameters.isMap()) {
    platform::Log::error("Token request not sent: the path or the parameters are missing.");
    return;
  }
  auto base = platform::URL::fromString(*baseURL_);
  if (!base) {
    if (handler)
      platform::dispatchMain(
          [handler] { handler(std::nullopt, ZVError::defaultErrorWithDomain(kErrorDomain)); });
    return;
  }
  oauthClient_ = std::make_shared<platform::net::OAuth2Client>(
      *base, ZVServiceSettings::oauthClientID(), ZVServiceSettings::oauthClientSecret(),
      ZVServiceSettings::replySessionConfiguration());
  // Has to come before authOperation_ is assigned, because it acts on the old task and the
  // assignment drops the pointer to it.
  cancelAuthentification();
  std::weak_ptr<ZVAuthService> weak = weak_from_this();
  authOperation_ = oauthClient_->authenticateUsingOAuthWithURLString(
      *path, parameters,
      [weak, handler, renewal = parameters["grant_type"].stringOr("") == "refresh_token"](
          const platform::net::OAuthCredential& credential) {
        // A grant whose credential cannot be kept has not signed anybody in.
        platform::OptionalError error;
        // Stored before the handler runs, so handlers that set the authorized state find the new
        // credential in place. The renewal flag marks a refresh, which continues the same sign-in;
        // other grants begin a new one.
        if (auto self = weak.lock())
          error = self->userInfo_->setCredential(credential, self->origin_, renewal);
        if (!handler) return;
        if (error) return handler(std::nullopt, *error);
        handler(credential.accessToken(), std::nullopt);
      },
      [handler](const platform::Error& error) {
        if (handler) handler(std::nullopt, withServerReason(error));
      });
}

void ZVAuthService::resetPasswordForEmail(const std::string& email,
                                          std::function<void(bool)> completion) {
  makeManager(*baseURL_)->POST(
      "/api/v3/user/restore-password", Value::map({{"email", email}}), nullptr,
      [completion](auto*, const Value& reply) {
        // A request that went through can still name an error in its body, so success means that
        // the body holds none.
        if (completion) completion(!ZVError::errorFromReply(reply, kErrorDomain));
      },
      [completion](auto*, const platform::Error&) {
        if (completion) completion(false);
      });
}

void ZVAuthService::storeDeviceToken(const std::optional<std::string>& token) {
  if (!token) return;
  userInfo_->setDeviceToken(*token);
  std::weak_ptr<ZVAuthService> weak = weak_from_this();
  // The weak pointer lets the service go away before the block runs, in which case nothing is
  // sent.
  platform::dispatchGlobal([weak] {
    if (auto self = weak.lock()) self->sendDeviceTokenToServer();
  });
}

void ZVAuthService::sendDeviceTokenToServer() {
  auto token = userInfo_->deviceToken();
  const std::string uuid = userInfo_->uuid();
  if (!token || uuid.empty()) return;
  auto manager = makeManager(*baseURL_);
  auto serializer = manager->requestSerializer();
  // Another server's credential must not be sent to this one. The push token then goes without an
  // authorization header.
  if (auto credential = userInfo_->credential(); credential && credentialBelongsHere())
    serializer->setAuthorizationHeaderFieldWithCredential(*credential);
  serializer->setValue(withoutDots(ARSessionManager::shared()->appVersion()), "version");
  // No callbacks are passed, so a failed send is neither reported nor repeated here.
  manager->POST("/api/v3/tokens",
                Value::map({{"device_id", uuid},
                            {"time_offset", numberText(TimeUtil::timeZoneOffset())},
                            {"token", *token}}),
                nullptr, nullptr, nullptr);
}

void ZVAuthService::cancelAuthentification() {
  if (authOperation_ && authOperation_->state() == platform::net::URLSessionTaskState::Running)
    authOperation_->cancel();
}
