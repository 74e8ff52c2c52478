#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/net/HTTPSessionManager.h"
#include "platform/net/OAuthCredential.h"

namespace platform::net {

// Asks an OAuth 2 token endpoint for credentials. Every token request is one form POST of the
// grant's parameters with the client credentials: as HTTP basic authentication (the default) or
// as "client_id" and "client_secret" fields. The client id and secret come from the caller's
// settings and are never logged.
class OAuth2Client : public HTTPSessionManager {
 public:
  // Replies are read up to the token reply limit in force when the client is made (the
  // configuration may set a shorter one). A longer reply is refused as it comes
  // (kURLErrorDataLengthExceedsMaximum), and would come again.
  OAuth2Client(URL baseURL, std::string clientID, std::string secret,
               URLSessionConfiguration configuration =
                   URLSessionConfiguration::defaultSessionConfiguration());

  const std::string& clientID() const { return clientID_; }
  bool useHTTPBasicAuthentication() const { return useBasic_; }
  void setUseHTTPBasicAuthentication(bool use) { useBasic_ = use; }

  using CredentialSuccess = std::function<void(const OAuthCredential&)>;
  using CredentialFailure = std::function<void(const Error&)>;

  // POSTs the grant ("grant_type" and its fields) to the token path. Success gets the credential
  // of the reply (a refresh grant keeps its refresh token when the reply names none); an error
  // status, a reply naming an OAuth "error", one without an access token or with an unusable
  // credential (OAuthCredential::unusable) fail. The running
  // task is returned so it can be cancelled.
  std::shared_ptr<URLSessionDataTask> authenticateUsingOAuthWithURLString(
      const std::string& URLString, const Value& parameters, CredentialSuccess success,
      CredentialFailure failure);

 private:
  std::string clientID_;
  std::string secret_;
  bool useBasic_ = true;
};

}  // namespace platform::net
