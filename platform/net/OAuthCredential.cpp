/*
 * Builds OAuth credentials from token replies, measures them against the size limits and keeps
 * them in the keychain as JSON. A reply's lifetime in seconds becomes a date on Clock::current(),
 * and that date is what gets stored. Storing and reading back both go through unusable(), while
 * fromTokenReply() leaves that check to its caller. Keychain calls given no keychain use the
 * default one.
 */
#include "platform/net/OAuthCredential.h"

#include <cmath>
#include <cstdlib>

#include "platform/app/Keychain.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"

namespace platform::net {

namespace {
std::shared_ptr<Keychain> keychainOr(std::shared_ptr<Keychain> keychain) {
  return keychain ? keychain : Keychain::defaultKeychain();
}

// "expires_in" arrives as a number or as digits in a string.
std::optional<double> seconds(const Value& value) {
  // A boolean is not taken for a lifetime, even if it counts as a number.
  if (value.isNumber() && !value.isBool()) return value.number();
  if (const auto* text = value.string()) {
    char* end = nullptr;
    double d = std::strtod(text->c_str(), &end);
    // The whole text must be a finite number: "60" gives 60, while "", "60s" and "inf" give
    // nothing.
    if (end != text->c_str() && *end == '\0' && std::isfinite(d)) return d;
  }
  return std::nullopt;
}
}  // namespace

OAuthCredential::OAuthCredential(std::string accessToken, std::string tokenType)
    : accessToken_(std::move(accessToken)), tokenType_(std::move(tokenType)) {}

std::optional<OAuthCredential> OAuthCredential::fromTokenReply(
    const Value& reply, std::optional<std::string> fallbackRefreshToken) {
  const auto* access = reply["access_token"].string();
  // An empty access token counts as a missing one.
  if (!access || access->empty()) return std::nullopt;
  OAuthCredential credential(*access, reply["token_type"].stringOr("Bearer"));
  std::optional<std::string> refresh = fallbackRefreshToken;
  // An empty refresh token counts as none, so it does not replace the fallback.
  if (const auto* r = reply["refresh_token"].string(); r && !r->empty()) refresh = *r;
  std::optional<Date> expiration;
  // A missing, unreadable, zero or negative lifetime leaves the expiry unset, and isExpired() then
  // stays false.
  if (auto in = seconds(reply["expires_in"]); in && *in > 0)
    expiration = Clock::current()->now().addingTimeInterval(*in);
  credential.setRefreshToken(refresh, expiration);
  return credential;
}

// Replaces both values: passing nullopt clears what was there, so a caller changing one must pass
// the other again.
void OAuthCredential::setRefreshToken(std::optional<std::string> refreshToken,
                                      std::optional<Date> expiration) {
  refreshToken_ = std::move(refreshToken);
  expiration_ = expiration;
}

bool OAuthCredential::isExpired() const {
  // The moment of expiry already counts as expired: a token got at 1000 for 60 seconds is expired
  // at 1060.
  return expiration_ && *expiration_ <= Clock::current()->now();
}

std::string OAuthCredential::description() const {
  std::string text = "<OAuthCredential type: " + tokenType_;
  text += refreshToken_ ? ", refreshable" : ", not refreshable";
  if (expiration_)
    text += ", expires " + std::to_string(expiration_->timeIntervalSince1970()) + " (unix)";
  return text + ">";
}

// The longest tokens are the limits' texts.tokenBytes and tokenTypeBytes. A token goes out in a
// request header ("Authorization: Bearer <token>"), which servers refuse beyond some 8 KiB, and
// is kept in the keychain.
OptionalError OAuthCredential::unusable() const {
  const Limits::Texts limits = Limits::current().texts;
  // A missing refresh token measures 0 bytes and so passes.
  const struct {
    const char* name;
    std::size_t bytes;
    std::uint64_t limit;
  } fields[] = {{"access token", accessToken_.size(), limits.tokenBytes},
                {"refresh token", refreshToken_.value_or("").size(), limits.tokenBytes},
                {"token type", tokenType_.size(), limits.tokenTypeBytes}};
  for (const auto& field : fields) {
    // A length equal to the limit is accepted. The first field over it is reported by name and
    // size, so the token itself stays out of the message.
    if (field.bytes <= field.limit) continue;
    return Error::withDescription(kOAuth2ErrorDomain, 0,
                                  std::string("The server's ") + field.name + " is " +
                                      std::to_string(field.bytes) + " bytes long, over the " +
                                      std::to_string(field.limit) + " the app accepts.");
  }
  return std::nullopt;
}

OptionalError OAuthCredential::storeCredential(const OAuthCredential& credential,
                                               const std::string& identifier,
                                               std::shared_ptr<Keychain> keychain) {
  // Checked before the keychain is touched, so a refused credential leaves an item already stored
  // under this identifier as it was.
  if (auto problem = credential.unusable()) return problem;
  Value item;
  item.set("accessToken", credential.accessToken_);
  item.set("tokenType", credential.tokenType_);
  // Absent values are left out of the item, and reading it gives nullopt for them again.
  if (credential.refreshToken_) item.set("refreshToken", *credential.refreshToken_);
  if (credential.expiration_)
    item.set("expiration", credential.expiration_->timeIntervalSinceReferenceDate());
  return keychainOr(std::move(keychain))
      ->setPasswordData(Data::fromString(JSON::serialize(item)), kCredentialService, identifier);
}

std::optional<OAuthCredential> OAuthCredential::retrieveCredentialWithIdentifier(
    const std::string& identifier, std::shared_ptr<Keychain> keychain) {
  auto data = keychainOr(std::move(keychain))->passwordData(kCredentialService, identifier);
  if (!data) return std::nullopt;
  auto item = JSON::parse(*data);
  // A failed parse and an item without an access token end alike, with a warning that names just
  // the identifier. The item is looked into only when the parse succeeded.
  const auto* access = item.ok() ? item->operator[]("accessToken").string() : nullptr;
  if (!access) {
    Log::warning("OAuth credential \"" + identifier + "\" is unreadable; ignored");
    return std::nullopt;
  }
  OAuthCredential credential(*access, (*item)["tokenType"].stringOr("Bearer"));
  std::optional<std::string> refresh;
  if (const auto* r = (*item)["refreshToken"].string()) refresh = *r;
  std::optional<Date> expiration;
  if (auto e = (*item)["expiration"].number()) expiration = Date::fromReference(*e);
  credential.setRefreshToken(refresh, expiration);
  // Checked again because the limits in force may be lower than when the item was stored.
  if (auto problem = credential.unusable()) {
    Log::warning("OAuth credential \"" + identifier +
                 "\" is unusable; ignored: " + problem->localizedDescription());
    return std::nullopt;
  }
  return credential;
}

bool OAuthCredential::deleteCredentialWithIdentifier(const std::string& identifier,
                                                     std::shared_ptr<Keychain> keychain) {
  // An empty answer from deletePassword() means success, hence the negation.
  return !keychainOr(std::move(keychain))->deletePassword(kCredentialService, identifier);
}

}  // namespace platform::net
