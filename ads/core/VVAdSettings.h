#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"

// The ad SDK's process-wide configuration: test devices and test mode, the child-directed flag,
// a URL prefix that moves requests to a test tier of the delivery host (and relaxes certificate
// checks there), the endpoints, the log level and a session id. Thread-safe.
//
// The delivery host is a bundle setting: the main bundle's Info.plist may hold a dictionary
// "VVAdSettings" with "BaseURL" (the host) and "TierBaseURLFormat" (the tier form, "%@" standing
// for the prefix). Both are read at each use.
class VVAdSettings {
 public:
  static constexpr const char* kInfoDictionaryKey = "VVAdSettings";
  static constexpr const char* kBaseURLKey = "BaseURL";
  static constexpr const char* kDefaultBaseURL = "https://ads.vavezazi.viz/";
  static constexpr const char* kTierBaseURLFormatKey = "TierBaseURLFormat";
  static constexpr const char* kDefaultTierBaseURLFormat = "https://%@.ads.vavezazi.viz/";
  // The host suffixes of the delivery host and of its sandbox tiers.
  static constexpr const char* kHostSuffix = ".vavezazi.viz";
  static constexpr const char* kSandboxHostSuffix = ".sandbox.vavezazi.viz";
  static constexpr const char* kDeliveryPath = "network_ads_common/";

  VVAdSettings() = delete;

  // SHA-1 of the advertiser id ("" while tracking is off), made once.
  static std::string testDeviceHash();
  static std::set<std::string> testDevices();
  static void addTestDevice(const std::string& deviceHash);
  static void addTestDevices(const std::vector<std::string>& deviceHashes);
  static void clearTestDevices();
  // Whether this device is a test device. The first call while it is not logs, once per
  // process, how to make it one.
  static bool isTestMode();

  static void setIsChildDirected(bool childDirected);
  static bool isChildDirected();

  // A non-empty prefix is stored and turns certificate checks off for the tier hosts; none or ""
  // turns them back on and keeps a stored prefix.
  static void setUrlPrefix(const std::optional<std::string>& prefix);
  static platform::URL getBaseURL();
  static platform::URL getDeliveryEndpoint();
  static platform::URL getWebviewBaseURL();

  static void setLogLevel(int level);
  static int getLogLevel();

  // The session id, renewed when the app becomes active more than 300 s after it entered the
  // background. Main thread on the first call (it registers the observer).
  static std::string sessionID();
  static void resetSessionID();
};
