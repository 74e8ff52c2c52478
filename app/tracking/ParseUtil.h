#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

// The app's access to the push backend: its start, app-open analytics, incoming pushes and the
// device's installation record (device token, channels, countries, e-mail, app version). Every
// write saves the installation in the background. Class operations only; main thread.
class ParseUtil {
 public:
  ParseUtil() = delete;

  static constexpr const char* kChannelsKey = "channels";
  static constexpr const char* kCountryKey = "country";
  static constexpr const char* kEmailKey = "email";
  static constexpr const char* kApplicationVersionKey = "application_version";

  // Starts the backend with the app's push settings (application id, client key, server) and
  // records the app open.
  static void addParseWithLaunchOptions(const platform::Value& launchOptions);
  static std::optional<std::string> currentDeviceToken();
  // A missing value changes nothing and saves nothing.
  static void setDeviceToken(const std::optional<std::string>& token);
  static void setDeviceTokenFromData(const std::optional<platform::Data>& token);
  // A missing or empty name changes nothing.
  static void addChannelWithName(const std::optional<std::string>& name);
  static void addCountry(const std::optional<std::string>& country);
  // A missing value changes nothing; an empty one is stored.
  static void addEmail(const std::optional<std::string>& email);
  static void addAppVersion(const std::optional<std::string>& version);
  // A null payload does nothing.
  static void handlePush(const platform::Value& userInfo);
};
