#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Observable.h"
#include "platform/net/OAuthCredential.h"

// The signed-in state that survives restarts. Nothing is cached: every read goes to the store
// (user defaults for the e-mail and the state, the keychain for the rest).
class ARUserInfo {
 public:
  enum Authorization : std::uint64_t { kNone = 0, kDevice = 1, kAccount = 2 };

  static constexpr const char* kEmailKey = "AUTHUserEmail";
  static constexpr const char* kDeviceTokenKey = "AUTHUserDeviceToken";
  static constexpr const char* kAuthorizedKey = "Wb84KZpRdQeTfHyJmUvNcX2g7L1s5A3BDE6rf";
  static constexpr const char* kUUIDKey = "AUTHUUIDIndentifierKey";
  static constexpr const char* kCredentialIdentifier = "AUTHCredentialIdentifier";
  static constexpr const char* kCredentialOriginKey = "AUTHCredentialOrigin";
  static constexpr const char* kSignInDigestKey = "AUTHSignInDigest";

  ARUserInfo();

  std::optional<std::string> userEmail() const;
  // nullopt removes the entry.
  void setUserEmail(const std::optional<std::string>& email);

  std::optional<std::string> deviceToken() const;
  void setDeviceToken(const std::string& token);

  std::uint64_t authorized() const;
  // Stores the state and tells the observers of authorizedChanges() (before and after).
  void setAuthorized(std::uint64_t state);
  platform::Observable<std::uint64_t>& authorizedChanges() { return authorizedChanges_; }

  // This install's device id: made (upper-case UUID text) and stored on first read.
  std::string uuid() const;

  // The stored OAuth credential, only while authorized() is not kNone.
  std::optional<platform::net::OAuthCredential> credential() const;
  // The origin ("https://host[:port]") of the server that issued the stored credential; a
  // credential is only ever sent back to that origin.
  std::optional<std::string> credentialOrigin() const;
  // Stores the credential and its origin; the keychain's refusal is logged and answered.
  // `renewal`: the credential renews the stored one (its refresh grant), the same sign-in.
  platform::OptionalError setCredential(const platform::net::OAuthCredential& credential,
                                        const std::string& origin, bool renewal = false);
  // What names the stored sign-in, the same across the renewals of its credential and new with
  // every other grant (a sign-in, or one made again with a server that lost the first): the
  // SHA-256 digest of the token that sign-in began with, never a token. Empty while signed out.
  std::string signInDigest() const;

 private:
  platform::Observable<std::uint64_t> authorizedChanges_;
};
