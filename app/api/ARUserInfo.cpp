/*
 * Keeps the sign-in record in user defaults and the keychain, and reports changes of its state
 * through an observable. The state gates the credential: while it is kNone, credential() answers
 * nothing even if the keychain still holds one, and signInDigest() is empty too. A renewal carries
 * the digest of the first token forward, so the steps of setCredential depend on their order.
 */
#include "app/api/ARUserInfo.h"

#include "platform/app/Bundle.h"
#include "platform/app/Keychain.h"
#include "platform/app/UserDefaults.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UUID.h"

namespace {

// Items of the app's default keychain are kept under the bundle identifier.
std::string keychainService() {
  std::string id = platform::Bundle::mainBundle()->bundleIdentifier();
  // The fallback serves a bundle without an identifier. Reads and writes both take the name from
  // here, so they meet at the same items.
  return id.empty() ? "viz.vesk.Zorvik" : id;
}

std::shared_ptr<platform::UserDefaults> defaults() {
  return platform::UserDefaults::standardUserDefaults();
}

std::string tokenDigest(const platform::net::OAuthCredential& credential) {
  // The access token stands in only when there is no refresh token. An empty token gives an empty
  // digest, not the hash of an empty text, so callers can test for it.
  const std::string token = credential.refreshToken().value_or(credential.accessToken());
  return token.empty() ? "" : platform::Digest::sha256Hex(token);
}

}  // namespace

// Starts the observable at the stored state, so the first change is reported against the value
// kept from the last run.
ARUserInfo::ARUserInfo() : authorizedChanges_(authorized()) {}

std::optional<std::string> ARUserInfo::userEmail() const {
  return defaults()->stringForKey(kEmailKey);
}

void ARUserInfo::setUserEmail(const std::optional<std::string>& email) {
  auto store = defaults();
  store->setObject(email ? platform::Value(*email) : platform::Value(), kEmailKey);
  store->synchronize();
}

std::optional<std::string> ARUserInfo::deviceToken() const {
  return platform::Keychain::defaultKeychain()->password(keychainService(), kDeviceTokenKey);
}

void ARUserInfo::setDeviceToken(const std::string& token) {
  if (auto error = platform::Keychain::defaultKeychain()->setPassword(token, keychainService(),
                                                                      kDeviceTokenKey))
    platform::Log::error("Could not store the device token: " + error->toString());
}

std::uint64_t ARUserInfo::authorized() const {
  auto value = defaults()->integerForKey(kAuthorizedKey);
  // A negative number counts as signed out. Without this check the cast would turn -1 into
  // 18446744073709551615.
  return value < 0 ? kNone : static_cast<std::uint64_t>(value);
}

void ARUserInfo::setAuthorized(std::uint64_t state) {
  if (auto error = defaults()->setInteger(static_cast<std::int64_t>(state), kAuthorizedKey))
    platform::Log::error("Could not store the sign-in state: " + error->toString());
  // Comes after the write, so an observer that calls authorized() reads the newly stored state.
  // Observers are told even when the write was refused.
  authorizedChanges_.set(state);
}

std::string ARUserInfo::uuid() const {
  auto keychain = platform::Keychain::defaultKeychain();
  // An empty entry counts as missing and is replaced by a new id.
  if (auto stored = keychain->password(keychainService(), kUUIDKey); stored && !stored->empty())
    return *stored;
  std::string made = platform::UUID().UUIDString();
  if (auto error = keychain->setPassword(made, keychainService(), kUUIDKey))
    platform::Log::error("Could not store the device id: " + error->toString());
  return made;
}

std::optional<platform::net::OAuthCredential> ARUserInfo::credential() const {
  if (authorized() == kNone) return std::nullopt;
  return platform::net::OAuthCredential::retrieveCredentialWithIdentifier(kCredentialIdentifier);
}

std::optional<std::string> ARUserInfo::credentialOrigin() const {
  return platform::Keychain::defaultKeychain()->password(keychainService(), kCredentialOriginKey);
}

platform::OptionalError ARUserInfo::setCredential(const platform::net::OAuthCredential& credential,
                                                  const std::string& origin, bool renewal) {
  auto keychain = platform::Keychain::defaultKeychain();
  // Must be worked out before the store below, because signInDigest() may fall back to the stored
  // credential's token. If a sign-in began with token A and a renewal brings B, the digest stays
  // that of A; a new sign-in with B takes the digest of B.
  const std::string signIn = renewal ? signInDigest() : tokenDigest(credential);
  platform::OptionalError error =
      platform::net::OAuthCredential::storeCredential(credential, kCredentialIdentifier, keychain);
  // Each write runs only if the ones before it succeeded, so the error logged and returned is the
  // first one met.
  if (!error) error = keychain->setPassword(origin, keychainService(), kCredentialOriginKey);
  if (!error) error = keychain->setPassword(signIn, keychainService(), kSignInDigestKey);
  if (error) platform::Log::error("Could not store the credential: " + error->toString());
  return error;
}

std::string ARUserInfo::signInDigest() const {
  auto stored = credential();
  if (!stored) return "";
  // A credential stored by an earlier build has none: its own token's, as that build named it.
  auto kept = platform::Keychain::defaultKeychain()->password(keychainService(), kSignInDigestKey);
  return kept && !kept->empty() ? *kept : tokenDigest(*stored);
}
