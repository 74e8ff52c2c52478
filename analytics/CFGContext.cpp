/*
 * Reads the configuration file once, builds the settings from it and runs a "configure" step for
 * each kit name, sorting the names into status lists by the code each step returns. Control runs
 * from configureWithError() through configureWithSubspecString() and configureWithSelector() to
 * configureAnalytics(), the one step that does work. The shared context and the parsed dictionary
 * are process-wide and guarded by one mutex, while the configuration, status lists and tracker
 * belong to the context and are touched without that lock.
 */
#include "analytics/CFGContext.h"

#include "analytics/ANL.h"
#include "analytics/CFGBundleUtil.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/home/FileIO.h"

using platform::Log;
using platform::Value;

namespace {

constexpr const char* kResourceName = "KitService-Info";
constexpr const char* kResourceType = "plist";

// Guards the shared context and its dictionary.
std::mutex gContextMutex;
std::shared_ptr<CFGContext> gShared;
std::optional<Value> gDictionary;

// Joins with ", ": {"Identity", "SignIn"} gives "Identity, SignIn", and an empty list gives "",
// which the log shows as "[]".
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

std::shared_ptr<CFGContext> CFGContext::sharedInstance() {
  std::lock_guard lock(gContextMutex);
  if (!gShared) gShared = std::make_shared<CFGContext>();
  return gShared;
}

void CFGContext::resetSharedInstance() {
  std::lock_guard lock(gContextMutex);
  gShared.reset();
  gDictionary.reset();
}

std::optional<Value> CFGContext::sharedConfigurationDictionary() {
  {
    // The lock covers only this look at the cache. It has to be released before the second lock
    // below, because std::mutex is not recursive, and the file is read without holding it.
    std::lock_guard lock(gContextMutex);
    if (gDictionary) return gDictionary;
  }
  std::string file = std::string(kResourceName) + "." + kResourceType;
  auto path = CFGBundleUtil::configurationDictionaryPathWithResourceName(
      kResourceName, kResourceType, CFGBundleUtil::relevantBundles());
  if (!path) {
    Log::error("Could not locate configuration file: '" + file + "'.");
    return std::nullopt;
  }
  auto data = platform::FileIO::read(*path, platform::Limits::current().files.bundleFileBytes);
  // A failed read is turned into a failed parse result, so unreadable, malformed and non-map files
  // all end in the one branch below. None of them is cached, so a later call tries the file again.
  auto list = data ? platform::PropertyList::read(*data) : platform::Result<Value>(data.error());
  if (!list || !list->isMap()) {
    Log::error("The configuration file is not a dictionary: '" + file + "'.");
    return std::nullopt;
  }
  std::lock_guard lock(gContextMutex);
  gDictionary = *list;
  return gDictionary;
}

std::optional<CFGConfiguration> CFGContext::sharedConfiguration() {
  auto dictionary = sharedConfigurationDictionary();
  if (!dictionary) {
    Log::error("Shared configuration dictionary was nil");
    return std::nullopt;
  }
  return CFGConfiguration(*dictionary);
}

platform::Error CFGContext::createConfigureError() {
  auto bundle = platform::Bundle::mainBundle();
  Value info;
  info.set(platform::kLocalizedDescriptionKey, bundle->localizedString("Unable to configure CFG."));
  info.set(platform::kLocalizedFailureReasonErrorKey,
           bundle->localizedString(
               "Unable to parse supplied KitService-Info.plist. See log for details."));
  info.set("NSLocalizedRecoverySuggestion",
           bundle->localizedString("Check formatting and location of KitService-Info.plist."));
  return platform::Error(kErrorDomain, kConfigureErrorCode, std::move(info));
}

platform::OptionalError CFGContext::configureWithError() {
  if (!configuration_) configuration_ = sharedConfiguration();
  // The dictionary is asked for again because a context still held after resetSharedInstance()
  // keeps its configuration while the cached dictionary is gone.
  if (!configuration_ || !sharedConfigurationDictionary()) return createConfigureError();
  for (const char* kit :
       {"Identity", "Analytics", "AdServing", "SignIn", "AppInvite", "CloudMessaging"}) {
    configureWithSubspecString(kit);
  }
  Log::info("Attempted to configure [" + joined(status_[kAttempted]) + "].");
  Log::info("Successfully configured [" + joined(status_[kConfigured]) + "].");
  Log::info("Failed to configure [" + joined(status_[kFailed]) + "].");
  Log::info("Subspecs not present, so not configured [" + joined(status_[kNotPresent]) + "].");
  // "Storage" runs only when no kit failed, and after the summaries are logged, so it appears in
  // the status lists but not in those log lines. A kit that is not present does not count as a
  // failure.
  if (!status_[kFailed].empty()) return createConfigureError();
  configureWithSubspecString("Storage");
  return std::nullopt;
}

void CFGContext::configureWithSubspecString(const std::string& kit) {
  // The kit name becomes an operation name, for example "Analytics" becomes "configureAnalytics".
  // The name goes into the attempted list whatever the code, and into exactly one of the other
  // three.
  std::int32_t code = configureWithSelector("configure" + kit);
  status_[kAttempted].push_back(kit);
  if (code == kKitNotPresent) {
    status_[kNotPresent].push_back(kit);
  } else if (code != 0) {
    status_[kFailed].push_back(kit);
  } else {
    status_[kConfigured].push_back(kit);
  }
}

std::int32_t CFGContext::configureWithSelector(const std::string& selector) {
  if (selector == "configureAnalytics") return configureAnalytics();
  return kKitNotPresent;
}

std::int32_t CFGContext::configureAnalytics() {
  // Without a configuration, as when this is called before configureWithError(), the pointer is
  // null and the call ends with -200 like an empty id, leaving tracker_ as it was.
  const std::string* trackingID = configuration_ ? configuration_->trackingID().string() : nullptr;
  if (!trackingID || trackingID->empty()) {
    Log::error("Tracking ID must not be nil or empty.");
    return static_cast<std::int32_t>(kConfigureErrorCode);
  }
  tracker_ = ANL::sharedInstance()->trackerWithTrackingId(*trackingID);
  return 0;
}
