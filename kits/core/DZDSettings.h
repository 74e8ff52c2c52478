#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// The settings document the kit service keeps for the app, as saved in "settings.json". Read on
// first use and cached; a file that is not JSON, or not a regular file of at most the limits'
// files.kitSettingsBytes in force (a real one is a few KiB), is deleted when read (a link, never
// what it names).
class DZDSettings {
 public:
  explicit DZDSettings(std::string settingsPath) : settingsPath_(std::move(settingsPath)) {}

  const std::string& settingsPath() const { return settingsPath_; }
  // The parsed document; none when there is no usable file.
  std::optional<platform::Value> settingsDictionary();
  // The next read loads the file again.
  void clearSettingsDictionary();

  // "app" (a null counts as absent), its "status", status "new", "update_required".
  std::optional<platform::Value> appSettings();
  std::optional<std::string> appStatus();
  bool appNeedsOnboarding();
  bool appUpdateRequired();

  static std::string appBundleIdentifier();
  static std::string appPlatform() { return "ios"; }
  static std::string appBuildVersion();
  static std::string appDisplayVersion();
  static int appSource();

  // base + "/spi/v2/platforms/ios/apps/<bundle identifier>/settings" with "build_version",
  // "display_version", "instance", "icon_hash" (when given) and "source".
  static std::string settingsURLForEndpoint(const std::string& endpoint,
                                            const std::string& appInstanceIdentifier,
                                            const std::optional<std::string>& appIconHash);

 private:
  const std::string settingsPath_;
  // Guards the cache.
  std::mutex mutex_;
  std::optional<platform::Value> cached_;
};
