#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {
class Keychain;
}

namespace platform::net {

inline constexpr const char* kOAuth2ErrorDomain = "zorvik.oauth2";

// An OAuth 2 access token with its type, refresh token and expiry. Its description never shows
// the tokens.
class OAuthCredential {
 public:
  OAuthCredential(std::string accessToken, std::string tokenType);

  // From a token reply ("access_token", "token_type", "refresh_token", "expires_in"). nullopt
  // without an access token. A reply without a refresh token keeps `fallbackRefreshToken`.
  static std::optional<OAuthCredential> fromTokenReply(
      const Value& reply, std::optional<std::string> fallbackRefreshToken = std::nullopt);

  const std::string& accessToken() const { return accessToken_; }
  const std::string& tokenType() const { return tokenType_; }
  const std::optional<std::string>& refreshToken() const { return refreshToken_; }
  // nullopt: never expires.
  const std::optional<Date>& expiration() const { return expiration_; }
  void setRefreshToken(std::optional<std::string> refreshToken, std::optional<Date> expiration);
  void setExpiration(std::optional<Date> expiration) { expiration_ = expiration; }
  // Whether the expiry has passed on Clock::current().
  bool isExpired() const;
  std::string description() const;
  // Why the credential cannot be used (kOAuth2ErrorDomain): a token or its type over its limit.
  OptionalError unusable() const;

  // The keychain item "<identifier>" of the service kCredentialService. The default keychain is
  // the sandbox's. An unusable credential is refused, and not read back.
  static inline constexpr const char* kCredentialService = "zorvik.oauth2.credential";
  static OptionalError storeCredential(const OAuthCredential& credential,
                                       const std::string& identifier,
                                       std::shared_ptr<Keychain> keychain = nullptr);
  // nullopt when there is none or the item cannot be read.
  static std::optional<OAuthCredential> retrieveCredentialWithIdentifier(
      const std::string& identifier, std::shared_ptr<Keychain> keychain = nullptr);
  static bool deleteCredentialWithIdentifier(const std::string& identifier,
                                             std::shared_ptr<Keychain> keychain = nullptr);

  friend bool operator==(const OAuthCredential&, const OAuthCredential&) = default;

 private:
  std::string accessToken_;
  std::string tokenType_;
  std::optional<std::string> refreshToken_;
  std::optional<Date> expiration_;
};

}  // namespace platform::net
