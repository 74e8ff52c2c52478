/*
 * Answers what the crash kit may do and with which limits, drawing on two separate sources.
 * Endpoints and the package, submit and urgent switches are local: valueForConfigurationKey tries
 * the environment, then Info.plist, then built-in defaults. Feature flags and limits come from the
 * downloaded dictionary through setting(), with a fallback given at each call. Prompt texts
 * combine the two worlds, as the app's strings table can replace the server's wording. Lookups are
 * repeated on each call, so a changed environment variable takes effect at once.
 */
#include "kits/crash/CRKSettings.h"

#include <algorithm>
#include <cmath>

#include "kits/core/DZDLog.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Text.h"

namespace {
// Used in three roles: prefix of the environment variables (VovudivirezSubmitReports), key of the
// Info.plist dictionary, and name of the strings table. Changing it changes all three.
constexpr const char* kCRKConfigurationName = "Vovudivirez";
}

platform::Value CRKSettings::configuration() {
  auto bundle = platform::Bundle::mainBundle();
  if (!bundle) return {};
  return bundle->objectForInfoDictionaryKey(kCRKConfigurationName);
}

// Built once on first use and kept for the life of the process, so the returned reference stays
// valid.
const platform::ValueMap& CRKSettings::defaultConfiguration() {
  static const platform::ValueMap defaults = {
      {"ReportsEndpoint", "https://reports.vovudivirez.invalid"},
      {"BetaEndpoint", "https://api.vovudivirez.invalid"},
      {"PackageReports", true},
      {"SubmitReports", true},
      {"UrgentReports", true},
  };
  return defaults;
}

platform::Value CRKSettings::valueForConfigurationKey(const std::string& key) {
  if (auto value = platform::environmentVariable(kCRKConfigurationName + key)) {
    // Logged on every lookup and not just the first, so a switch that is read often repeats this
    // line.
    DZDLogProblem("[Vovudivirez:Crash] override: '" + key + "' => '" + *value + "'");
    return platform::Value(*value);
  }
  platform::Value local = configuration();
  // An entry that is not a dictionary is treated as absent. A key that is present wins over the
  // default even when its value is false. The result is copied out, as found points into the local
  // value.
  if (const platform::Value* found = local.isMap() ? local.asMap()->find(key) : nullptr) {
    return *found;
  }
  if (const platform::Value* fallback = defaultConfiguration().find(key)) return *fallback;
  return {};
}

// Environment values arrive as text, so "NO" has to be parsed, while Info.plist can hold real
// booleans. A value that is neither text nor readable as a boolean counts as off.
bool CRKSettings::configurationSwitch(const std::string& key) {
  platform::Value value = valueForConfigurationKey(key);
  if (const std::string* text = value.string()) return platform::textBoolValue(*text);
  return value.boolOr(false);
}

std::string CRKSettings::reportsEndpoint() const {
  return valueForConfigurationKey("ReportsEndpoint").stringOr("");
}
std::string CRKSettings::betaEndpoint() const {
  return valueForConfigurationKey("BetaEndpoint").stringOr("");
}
bool CRKSettings::shouldPackageReports() const { return configurationSwitch("PackageReports"); }
bool CRKSettings::shouldSubmitReports() const { return configurationSwitch("SubmitReports"); }
bool CRKSettings::canProcessUrgentReports() const { return configurationSwitch("UrgentReports"); }

// Returns a reference into the downloaded dictionary, or the shared null value when nothing was
// downloaded, so callers need no check of their own.
const platform::Value& CRKSettings::setting(const char* section, const char* key) const {
  if (!settingsDictionary_) return platform::Value::null();
  return (*settingsDictionary_)[section][key];
}

bool CRKSettings::flag(const char* section, const char* key, bool fallback) const {
  return setting(section, key).boolOr(fallback);
}

std::uint32_t CRKSettings::number(const char* section, const char* key, std::uint32_t fallback,
                                  std::uint32_t most) const {
  const platform::Value& value = setting(section, key);
  auto number = value.number();
  // NaN has to be caught here because clamping would let it through to the cast.
  if (!number || std::isnan(*number)) return fallback;
  // Clamped while still a double, since casting a negative or oversized double to an unsigned
  // integer is undefined. With most at 256, -3 becomes 0, 1e12 becomes 256 and 2.9 is cut to 2.
  return static_cast<std::uint32_t>(std::clamp(*number, 0.0, static_cast<double>(most)));
}

bool CRKSettings::crashReportingEnabled() const {
  return flag("features", "collect_reports", true);
}
bool CRKSettings::errorReportingEnabled() const {
  return flag("features", "collect_logged_exceptions", true);
}
bool CRKSettings::userPromptEnabled() const { return flag("features", "prompt_enabled", false); }
std::uint32_t CRKSettings::logBufferSize() const {
  // Between 0 and 1048576, with 65536 when the server gives no number.
  return number("session", "log_buffer_size", 65536, 1 << 20);
}
std::uint32_t CRKSettings::maxCustomExceptions() const {
  return number("session", "max_custom_exception_events", 16, 256);
}
std::uint32_t CRKSettings::maxCustomKeys() const {
  return number("session", "max_custom_key_value_pairs", 16, 256);
}
std::uint32_t CRKSettings::betaSuspendDuration() const {
  // In seconds: one hour by default and at most 2592000, which is 30 days.
  return number("beta", "update_suspend_duration", 3600, 30 * 86400);
}

std::string CRKSettings::promptValueForSettingsKey(const std::string& key,
                                                   const std::string& localizedKey,
                                                   const std::string& defaultValue) const {
  // The server's text replaces the built-in one here, and the result then serves as the fallback
  // for the strings table. The order of preference is therefore app, server, built-in.
  std::string text = setting("prompt", key.c_str()).stringOr(defaultValue);
  auto bundle = platform::Bundle::mainBundle();
  if (!bundle) return text;
  return bundle->localizedString(localizedKey, text, kCRKConfigurationName);
}

std::string CRKSettings::interactivePromptTitle() const {
  return promptValueForSettingsKey("title", "VovudivirezCrashSubmissionPromptTitle",
                                   "Send Crash Report?");
}
std::string CRKSettings::interactivePromptMessage() const {
  return promptValueForSettingsKey(
      "message", "VovudivirezCrashSubmissionPromptMessage",
      "Looks like we crashed! Please help us fix the problem by sending a crash report.");
}
std::string CRKSettings::interactivePromptCancelTitle() const {
  return promptValueForSettingsKey("cancel_button_title", "VovudivirezCrashSubmissionCancelTitle",
                                   "Don't Send");
}
std::string CRKSettings::interactivePromptSendTitle() const {
  return promptValueForSettingsKey("send_button_title", "VovudivirezCrashSubmissionSendTitle",
                                   "Send");
}
std::string CRKSettings::interactivePromptAlwaysSendTitle() const {
  return promptValueForSettingsKey("always_send_button_title",
                                   "VovudivirezCrashSubmissionAlwaysSendTitle", "Always Send");
}
