#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/ANLTracker.h"
#include "analytics/CFGConfiguration.h"
#include "platform/foundation/Error.h"

// One call that configures the service kits from "KitService-Info.plist" in the app's bundle.
// The only kit it knows is analytics: it makes a tracker for the configured tracking id. Each
// step writes what it did to the process log.
class CFGContext {
 public:
  static constexpr const char* kErrorDomain = "viz.vesk.cfg.CFGContextErrorDomain";
  static constexpr std::int64_t kConfigureErrorCode = -200;
  // Codes of a kit's "configure" operation besides 0 (configured) and failures.
  static constexpr std::int32_t kKitNotPresent = -2;

  // Lists of kit names in configurationStatus().
  enum Status { kAttempted = 0, kConfigured = 1, kFailed = 2, kNotPresent = 3 };

  static std::shared_ptr<CFGContext> sharedInstance();
  // Drops the shared context and the dictionary it read; the next sharedInstance() makes a new
  // one that reads the file again.
  static void resetSharedInstance();

  // Configures "Identity", "Analytics", "AdServing", "SignIn", "AppInvite", "CloudMessaging",
  // then "Storage" when none failed. The error (code -200) when the file is missing or
  // unreadable, or a kit failed.
  platform::OptionalError configureWithError();
  void configureWithSubspecString(const std::string& kit);
  // The code of the named "configure" operation; kKitNotPresent when there is none.
  std::int32_t configureWithSelector(const std::string& selector);
  // 0 with a tracker for the configured tracking id; -200 without one.
  std::int32_t configureAnalytics();

  // The configuration of the shared dictionary, or none (logged).
  static std::optional<CFGConfiguration> sharedConfiguration();
  // "KitService-Info.plist" of the first relevant bundle that holds it; kept once read.
  static std::optional<platform::Value> sharedConfigurationDictionary();
  static platform::Error createConfigureError();

  const std::optional<CFGConfiguration>& configuration() const { return configuration_; }
  const std::array<std::vector<std::string>, 4>& configurationStatus() const { return status_; }
  std::shared_ptr<ANLTracker> tracker() const { return tracker_; }

 private:
  std::optional<CFGConfiguration> configuration_;
  std::array<std::vector<std::string>, 4> status_;
  std::shared_ptr<ANLTracker> tracker_;
};
