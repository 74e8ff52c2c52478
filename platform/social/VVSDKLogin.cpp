/*
 * Answers social logins and graph requests from a script. A login follows the script's outcome,
 * stores an access token if that outcome is Token, and queues the handler; a graph request later
 * takes the user ID from the stored token and the profile from the script as it is at that time.
 * The token and the installed script are process-wide and share one mutex, held just while they
 * are copied in or out. Both calls work out their answer at once and queue only its delivery.
 */
#include "platform/social/VVSDKLogin.h"

#include <mutex>
#include <sstream>

#include "platform/app/Bundle.h"
#include "platform/dispatch/DispatchQueue.h"

namespace platform {

namespace {

// Guards the current token and the login script.
std::mutex gMutex;
std::optional<VVSDKAccessToken> gCurrentToken;
std::optional<VVSDKLoginScript> gScript;

std::optional<std::string> optionalString(const Value& value) {
  if (const std::string* text = value.string()) return *text;
  return std::nullopt;
}

}  // namespace

std::optional<VVSDKAccessToken> VVSDKAccessToken::currentAccessToken() {
  std::lock_guard lock(gMutex);
  return gCurrentToken;
}

void VVSDKAccessToken::setCurrentAccessToken(std::optional<VVSDKAccessToken> token) {
  std::lock_guard lock(gMutex);
  gCurrentToken = std::move(token);
}

VVSDKLoginScript VVSDKLoginScript::fromSetting(const Value& setting) {
  VVSDKLoginScript script;
  if (!setting.isMap()) return script;
  // A missing or unknown "Result" matches neither test below and leaves the default
  // Outcome::Error, so a misspelt setting fails the login instead of signing in.
  const std::string result = setting["Result"].stringOr("");
  if (result == "token") script.login = Outcome::Token;
  if (result == "cancel") script.login = Outcome::Cancel;
  script.token = setting["Token"].stringOr("");
  script.userID = setting["UserID"].stringOr("");
  script.email = optionalString(setting["Email"]);
  script.name = optionalString(setting["Name"]);
  script.graphFails = setting["GraphResult"].stringOr("") == "error";
  // The default texts give way only to strings in the setting, so {"Result": "error"} alone still
  // reports "Login unavailable".
  if (auto title = optionalString(setting["ErrorTitle"])) script.errorTitle = *title;
  if (auto message = optionalString(setting["ErrorMessage"])) script.errorMessage = *message;
  return script;
}

Error VVSDKLoginScript::error() const {
  // The message goes in twice, under the general description key and the SDK's own, so that
  // readers of either key find it.
  return Error(kVVSDKErrorDomain, 1,
               Value::map({{kLocalizedDescriptionKey, errorMessage},
                           {kVVSDKErrorLocalizedTitleKey, errorTitle},
                           {kVVSDKErrorLocalizedDescriptionKey, errorMessage}}));
}

VVSDKLoginScript VVSDKLoginBackend::script() {
  {
    // The lock ends with this block, before the bundle is read. The caller gets a copy, which
    // stays valid if another thread then replaces the script.
    std::lock_guard lock(gMutex);
    if (gScript) return *gScript;
  }
  auto bundle = Bundle::mainBundle();
  return VVSDKLoginScript::fromSetting(bundle ? bundle->objectForInfoDictionaryKey(kSettingKey)
                                              : Value());
}

void VVSDKLoginBackend::setScript(std::optional<VVSDKLoginScript> script) {
  std::lock_guard lock(gMutex);
  gScript = std::move(script);
}

void VVSDKLoginManager::logInWithReadPermissions(const std::vector<std::string>& permissions,
                                                 ui::ViewController*, Handler handler) {
  const VVSDKLoginScript script = VVSDKLoginBackend::script();
  std::optional<VVSDKLoginManagerLoginResult> result;
  OptionalError error;
  switch (script.login) {
    case VVSDKLoginScript::Outcome::Token:
      // Stored before the handler is queued, so that a handler can go straight on to a graph
      // request.
      VVSDKAccessToken::setCurrentAccessToken(VVSDKAccessToken(script.token, script.userID));
      result =
          VVSDKLoginManagerLoginResult{VVSDKAccessToken::currentAccessToken(), false, permissions};
      break;
    case VVSDKLoginScript::Outcome::Cancel:
      result = VVSDKLoginManagerLoginResult{std::nullopt, true, {}};
      break;
    case VVSDKLoginScript::Outcome::Error:
      error = script.error();
      break;
  }
  dispatchMain([handler = std::move(handler), result, error] {
    if (handler) handler(result, error);
  });
}

void VVSDKLoginManager::logOut() { VVSDKAccessToken::setCurrentAccessToken(std::nullopt); }

void VVSDKGraphRequest::startWithCompletionHandler(Handler handler) const {
  const VVSDKLoginScript script = VVSDKLoginBackend::script();
  const auto token = VVSDKAccessToken::currentAccessToken();
  Value result;
  OptionalError error;
  // The first check that fails decides the error: without a token, a wrong path still answers code
  // 2, not 3.
  if (!token) {
    error = Error::withDescription(kVVSDKErrorDomain, 2, "An active access token is needed.");
  } else if (graphPath_ != "me") {
    error = Error::withDescription(kVVSDKErrorDomain, 3, "Unknown graph path: " + graphPath_);
  } else if (script.graphFails) {
    error = script.error();
  } else {
    result = Value::map({{"id", token->userID()}});
    // Without a "fields" parameter the stream is empty, the loop adds nothing and the answer holds
    // only "id".
    std::istringstream fields(parameters_.find("fields") ? parameters_.find("fields")->stringOr("")
                                                         : "");
    // Pieces are compared exactly, without trimming: "email, name" splits into "email" and "
    // name", and the second is skipped like an unknown field or a profile value that is not set.
    for (std::string field; std::getline(fields, field, ',');) {
      const auto& value = field == "email"  ? script.email
                          : field == "name" ? script.name
                                            : std::optional<std::string>();
      if (value) result.set(field, *value);
    }
  }
  dispatchMain([handler = std::move(handler), result, error] {
    if (handler) handler(result, error);
  });
}

}  // namespace platform
