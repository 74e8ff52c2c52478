#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// What the crash kit is told: the downloaded settings document (switches, limits, prompt texts)
// and a local configuration (endpoints and three switches) looked up in the process environment
// ("Vovudivirez" + key), then the Info.plist "Vovudivirez" dictionary, then built-in defaults.
class CRKSettings {
 public:
  explicit CRKSettings(std::optional<platform::Value> settingsDictionary = std::nullopt)
      : settingsDictionary_(std::move(settingsDictionary)) {}

  const std::optional<platform::Value>& settingsDictionary() const { return settingsDictionary_; }
  static platform::Value configuration();
  static const platform::ValueMap& defaultConfiguration();
  // The first source holding the key wins, even with an empty value; an environment value is
  // logged as an override.
  static platform::Value valueForConfigurationKey(const std::string& key);

  std::string reportsEndpoint() const;
  std::string betaEndpoint() const;
  bool shouldPackageReports() const;
  bool shouldSubmitReports() const;
  bool canProcessUrgentReports() const;

  bool crashReportingEnabled() const;
  bool errorReportingEnabled() const;
  bool customExceptionsEnabled() const { return errorReportingEnabled(); }
  bool userPromptEnabled() const;
  std::uint32_t logBufferSize() const;
  std::uint32_t errorLogBufferSize() const { return logBufferSize(); }
  std::uint32_t maxCustomExceptions() const;
  std::uint32_t maxCustomKeys() const;
  // Seconds.
  std::uint32_t betaSuspendDuration() const;

  std::string interactivePromptTitle() const;
  std::string interactivePromptMessage() const;
  std::string interactivePromptCancelTitle() const;
  std::string interactivePromptSendTitle() const;
  std::string interactivePromptAlwaysSendTitle() const;
  // The server's "prompt" text (else the default), then the app's "Vovudivirez" strings table
  // entry for the localized key over it.
  std::string promptValueForSettingsKey(const std::string& key, const std::string& localizedKey,
                                        const std::string& defaultValue) const;

 private:
  const platform::Value& setting(const char* section, const char* key) const;
  bool flag(const char* section, const char* key, bool fallback) const;
  // The downloaded number brought into [0, most] (a document cannot make the recorder's files
  // or the beta pause grow without end); the fallback when there is none.
  std::uint32_t number(const char* section, const char* key, std::uint32_t fallback,
                       std::uint32_t most) const;
  static bool configurationSwitch(const std::string& key);

  std::optional<platform::Value> settingsDictionary_;
};
