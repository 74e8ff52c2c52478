#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::ui {
class ViewController;
}

namespace platform {

// Errors of the social SDK carry a title and a message meant for the user under these keys.
inline constexpr const char* kVVSDKErrorDomain = "VVSDKErrorDomain";
inline constexpr const char* kVVSDKErrorLocalizedTitleKey = "VVSDKErrorLocalizedTitleKey";
inline constexpr const char* kVVSDKErrorLocalizedDescriptionKey =
    "VVSDKErrorLocalizedDescriptionKey";

// The token of a signed-in social account. The current one lives in memory for the process.
class VVSDKAccessToken {
 public:
  VVSDKAccessToken(std::string tokenString, std::string userID)
      : tokenString_(std::move(tokenString)), userID_(std::move(userID)) {}

  const std::string& tokenString() const { return tokenString_; }
  const std::string& userID() const { return userID_; }

  static std::optional<VVSDKAccessToken> currentAccessToken();
  static void setCurrentAccessToken(std::optional<VVSDKAccessToken> token);

 private:
  std::string tokenString_;
  std::string userID_;
};

struct VVSDKLoginManagerLoginResult {
  std::optional<VVSDKAccessToken> token;
  bool isCancelled = false;
  std::vector<std::string> grantedPermissions;
};

// What the login dialog and the graph answer. Outside a device there is no social network to
// ask, so the answers come from a script: the main bundle's "VavezaziLogin" setting by default,
// or one a test installs.
//
// The setting is a dictionary: "Result" is "token" (signed in), "cancel" (the user backed out)
// or "error" (with "ErrorTitle" and "ErrorMessage"); "Token" and "UserID" make the access token;
// "Email" and "Name" are the profile the graph's "me" answers, and "GraphResult" "error" makes
// the graph fail instead. Without the setting every login fails with an error saying so.
struct VVSDKLoginScript {
  enum class Outcome { Token, Cancel, Error };

  Outcome login = Outcome::Error;
  std::string token;
  std::string userID;
  std::optional<std::string> email;
  std::optional<std::string> name;
  bool graphFails = false;
  std::string errorTitle = "Login unavailable";
  std::string errorMessage = "Signing in with Vavezazi is not set up on this device.";

  // Reads the setting's dictionary; anything else gives the unavailable login.
  static VVSDKLoginScript fromSetting(const Value& setting);
  // The error the login or the graph answers.
  Error error() const;
};

// Where the answers come from: the bundle setting unless a script was installed.
class VVSDKLoginBackend {
 public:
  // The installed script, else the one the main bundle's setting describes (read afresh).
  static VVSDKLoginScript script();
  // nullopt goes back to the bundle setting.
  static void setScript(std::optional<VVSDKLoginScript> script);
  static constexpr const char* kSettingKey = "VavezaziLogin";
};

// The login dialog. Handlers run on the main queue, after the call returns.
class VVSDKLoginManager {
 public:
  using Handler =
      std::function<void(const std::optional<VVSDKLoginManagerLoginResult>&, const OptionalError&)>;

  void logInWithReadPermissions(const std::vector<std::string>& permissions,
                                ui::ViewController* fromViewController, Handler handler);
  // Forgets the current access token.
  void logOut();
};

// A request to the social graph for the current access token; only the path "me" is known.
// Its answer holds "id" and those of the requested "fields" (comma-separated) the profile has.
class VVSDKGraphRequest {
 public:
  using Handler = std::function<void(const Value& result, const OptionalError&)>;

  VVSDKGraphRequest(std::string graphPath, ValueMap parameters)
      : graphPath_(std::move(graphPath)), parameters_(std::move(parameters)) {}

  // The handler runs on the main queue, after the call returns.
  void startWithCompletionHandler(Handler handler) const;

 private:
  std::string graphPath_;
  ValueMap parameters_;
};

}  // namespace platform
