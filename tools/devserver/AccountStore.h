#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Result.h"
#include "tools/devserver/GenerationCache.h"

namespace devserver {

class SqliteDatabase;

inline constexpr const char* kAccountErrorDomain = "DevServerAccount";
// Error codes of the account store; registration of a taken e-mail answers kEmailInUse, which
// the app's sign-up form shows as "e-mail in use".
enum AccountErrorCode : std::int64_t {
  kEmailInUse = 6,
  kInvalidCredentials = 100,
  kInvalidInput = 101,
};

struct TokenPair {
  std::string accessToken;
  std::string refreshToken;
  double expiresIn = 0;
};

// Who a bearer token belongs to.
struct TokenCheck {
  enum class State { Valid, Expired, Unknown };
  State state = State::Unknown;
  std::int64_t userId = 0;
};

// Users (devices, e-mail accounts, social accounts), their OAuth tokens and push tokens.
// Passwords are kept as salted PBKDF2 digests and tokens as SHA-256 digests, so the database
// file holds no usable secret. Access tokens found in the database are remembered in memory until
// the server next changes its data, so a token refreshed away stops working at once. Thread-safe.
class AccountStore {
 public:
  explicit AccountStore(std::shared_ptr<SqliteDatabase> db) : db_(std::move(db)) {}

  // The user of a device, made on first sign-in.
  platform::Result<std::int64_t> deviceUser(const std::string& deviceId);
  // The user of a social-network account, made on first sign-in.
  platform::Result<std::int64_t> socialUser(const std::string& type, const std::string& socialId,
                                            const std::string& email);
  // A new e-mail account; kEmailInUse when the address is taken.
  platform::Result<std::int64_t> registerUser(const std::string& email,
                                              const std::string& password);
  // kInvalidCredentials for an unknown address or a wrong password.
  platform::Result<std::int64_t> passwordUser(const std::string& email,
                                              const std::string& password);
  platform::Result<bool> emailKnown(const std::string& email);
  platform::OptionalError recordPasswordReset(const std::string& email);

  // New tokens for the user; the access token expires `lifetime` seconds from now.
  platform::Result<TokenPair> issueTokens(std::int64_t userId, double lifetime);
  // Trades a refresh token for a new pair (the old pair stops working); kInvalidCredentials when
  // the refresh token is unknown.
  platform::Result<TokenPair> refreshTokens(const std::string& refreshToken, double lifetime);
  platform::Result<TokenCheck> checkAccessToken(const std::string& accessToken);

  platform::OptionalError storePushToken(std::int64_t userId, const std::string& deviceId,
                                         const std::string& token, std::optional<double> timeOffset,
                                         const std::string& appVersion);

 private:
  // The user and expiry time of a stored access token.
  struct StoredToken {
    std::int64_t userId = 0;
    double expiresAt = 0;
  };

  std::shared_ptr<SqliteDatabase> db_;
  // Access tokens found in the database, by the token as the client sent it.
  GenerationCache<StoredToken> knownTokens_{1024};
};

}  // namespace devserver
