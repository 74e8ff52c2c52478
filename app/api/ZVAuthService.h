#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/ARUserInfo.h"
#include "app/api/ZVConnection.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::net {
class OAuth2Client;
class URLSessionDataTask;
}  // namespace platform::net

// Obtains and renews the OAuth 2 bearer token of the catalogue server: the device grant at
// launch, refresh, social and e-mail grants and registration; also password-reset mails and
// the push token. Every request goes to the one configured server, and a credential is stored
// with the origin that issued it.
//
// Made with create() (delayed retries hold it weakly). Called on the main thread; completions
// run on the main queue. At most one token request runs at a time: a new one cancels the last.
class ZVAuthService : public ZVConnection, public std::enable_shared_from_this<ZVAuthService> {
 public:
  static constexpr const char* kErrorDomain = "viz.vesk.Zorvik.ZVAuthService";
  static constexpr const char* kTokenPath = "/oauth/token";
  static constexpr const char* kRegistrationPath = "/oauth/registration";
  // Launch sign-in: attempts in all, made one after another.
  static constexpr std::uint32_t kMaxLaunchAttempts = 5;
  // Logged before each further launch attempt.
  static constexpr const char* kRetryLogLine = "Launch sign-in failed, trying again: ";

  // The chosen server (or none for the configured default).
  static std::shared_ptr<ZVAuthService> create(const std::optional<std::string>& baseURL);
  explicit ZVAuthService(const std::optional<std::string>& baseURL);
  ~ZVAuthService() override;

  const std::shared_ptr<ARUserInfo>& userInfo() const { return userInfo_; }
  std::uint32_t authorizeAttemptsCount() const { return authorizeAttemptsCount_; }
  // The origin credentials of this service belong to.
  const std::string& origin() const { return origin_; }

  using Completion = std::function<void(const platform::OptionalError&)>;
  using TokenHandler = std::function<void(const std::optional<std::string>& accessToken,
                                          const platform::OptionalError&)>;

  // Signs the device in (or refreshes an expired credential when already signed in; a refresh
  // token the server refuses gives way to a new device grant). Signed in with a stored credential
  // that cannot be read back (damaged, over the token limits) is signed out: the device grant is
  // asked for and its credential stored in place of that one. A failure is tried again at once,
  // up to kMaxLaunchAttempts in all, unless another attempt cannot help: offline (-1009), a
  // cancellation, a refusal by the token endpoint (400, 401 or an OAuth error), plain HTTP
  // refused, a TLS handshake answered in plain HTTP, a bad URL, or a loopback server that refuses
  // the connection. The completion gets
  // the last result; a refusal's error names the server's reason.
  void authorizeAtLaunch(Completion completion);
  // Renews a credential the catalogue server refused (401) before its expiry, as an expired one
  // is renewed: it is stored as expired and refreshed, and a refresh the server refuses gives way
  // to the device grant of a first launch (one without a refresh token goes to that grant at once).
  // Stored as expired, it is renewed by the next launch's sign-in should this one fail or the
  // process end first. `refusedToken` is the access token the server refused: when the stored
  // credential holds another, it was renewed meanwhile and the completion answers at once.
  // Renewals asked for while one runs, or while the launch's sign-in runs, share its result (a
  // second token request would cancel the first). The completion runs on the main queue.
  void renewRefusedCredential(const std::string& refusedToken, Completion completion);
  // Refreshes the stored credential when it has expired. An expired credential without a
  // refresh token answers an error (it cannot be renewed).
  void updateCredentialIfExpired(Completion completion);
  // Social-network grant (type "vavezazi"); on success the state becomes kAccount. Missing
  // token, type or user id is only logged.
  void authenticateWithToken(const std::optional<std::string>& token,
                             const std::optional<std::string>& type,
                             const std::optional<std::string>& userId,
                             const std::optional<std::string>& mail, TokenHandler completion);
  // Password grant to the token path (authType != 0) or to the registration path (0).
  void authenticateWithEmail(const std::optional<std::string>& email,
                             const std::optional<std::string>& password, std::uint64_t authType,
                             TokenHandler completion);
  // The core of every grant: POSTs the parameters (a map) to the path with the client
  // credentials, stores the credential on success. A failure that carries the server's reason
  // ("error_description", "message" or "error" of its JSON body) has it in its description.
  void authenticateWithURLString(const std::optional<std::string>& path,
                                 const platform::Value& parameters, TokenHandler handler);
  void resetPasswordForEmail(const std::string& email, std::function<void(bool)> completion);
  // Keeps the push token and sends it to the server from a background queue.
  void storeDeviceToken(const std::optional<std::string>& token);
  void sendDeviceTokenToServer();
  void cancelAuthentification();

 private:
  bool credentialBelongsHere() const;
  bool retryable(const platform::Error& error) const;
  void requestDeviceGrant(Completion completion);

  std::shared_ptr<ARUserInfo> userInfo_;
  std::string origin_;
  std::shared_ptr<platform::net::OAuth2Client> oauthClient_;
  std::shared_ptr<platform::net::URLSessionDataTask> authOperation_;
  std::uint32_t authorizeAttemptsCount_ = 0;
  // Whether the launch's sign-in (authorizeAtLaunch, its retries included) runs.
  bool authorizing_ = false;
  // Those waiting for the renewal or the launch's sign-in that runs (see renewRefusedCredential).
  std::vector<Completion> renewalWaiters_;
};
