/*
 * Turns an OAuth 2 grant into a form POST, and its reply into a credential or an error. The
 * response length is capped before the base class takes the configuration. The caller's fields and
 * the client credentials make up the request, and the reply must pass OAuthCredential's parsing
 * and size check before the success callback sees it.
 */
#include "platform/net/OAuth2Client.h"

#include <algorithm>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Limits.h"

namespace platform::net {

namespace {

URLSessionConfiguration withTokenReplyLimit(URLSessionConfiguration configuration) {
  const std::uint64_t limit = Limits::current().replies.tokenReplyBytes;
  // The smaller limit wins: with a token limit of 100, a configured 40 stays 40, while 500 or none
  // becomes 100.
  configuration.maximumResponseBodyLength =
      std::min(configuration.maximumResponseBodyLength.value_or(limit), limit);
  return configuration;
}

}  // namespace

OAuth2Client::OAuth2Client(URL baseURL, std::string clientID, std::string secret,
                           URLSessionConfiguration configuration)
    : HTTPSessionManager(std::move(baseURL), withTokenReplyLimit(std::move(configuration))),
      clientID_(std::move(clientID)),
      secret_(std::move(secret)) {}

std::shared_ptr<URLSessionDataTask> OAuth2Client::authenticateUsingOAuthWithURLString(
    const std::string& URLString, const Value& parameters, CredentialSuccess success,
    CredentialFailure failure) {
  // Parameters that are not a map count as an empty one.
  Value fields = parameters.isMap() ? parameters : Value(ValueMap());
  if (!useBasic_) {
    fields.set("client_id", clientID_);
    fields.set("client_secret", secret_);
  }
  auto request = requestSerializer()->requestWithMethod("POST", resolve(URLString), fields);
  if (request.ok() && useBasic_)
    request->setValue("Basic " + Base64::encode(clientID_ + ":" + secret_), "Authorization");

  // Copied for the reply handler, because a refresh reply may leave the token out.
  std::optional<std::string> sentRefreshToken;
  if (const auto* refresh = fields["refresh_token"].string()) sentRefreshToken = *refresh;
  auto onSuccess = [success, failure, sentRefreshToken](URLSessionDataTask*, const Value& reply) {
    // An OAuth error can come with a success status, so it is looked for before the tokens.
    if (const auto* code = reply["error"].string()) {
      std::string description = reply["error_description"].stringOr(*code);
      Error error = Error::withDescription(kOAuth2ErrorDomain, 0, description);
      error.userInfo.set("error", *code);
      if (failure) failure(error);
      return;
    }
    auto credential = OAuthCredential::fromTokenReply(reply, sentRefreshToken);
    OptionalError problem =
        credential ? credential->unusable()
                   : Error::withDescription(kOAuth2ErrorDomain, 0,
                                            "The token reply carries no access token.");
    if (problem) {
      if (failure) failure(*problem);
      return;
    }
    if (success) success(*credential);
  };
  auto onFailure = [failure](URLSessionDataTask*, const Error& error) {
    if (failure) failure(error);
  };
  return run(std::move(request), nullptr, nullptr, onSuccess, onFailure);
}

}  // namespace platform::net
