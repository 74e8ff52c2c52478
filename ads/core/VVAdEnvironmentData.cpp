/*
 * Records what one ad placement asks for and turns it into the parameters of an ad request. Both
 * ways of creating the data go through initInternalWithPlacementId(), which also notes the screen
 * orientation at that moment. adRequestParameters() then adds facts about the device, app and SDK
 * settings, read when it is called. Building the parameters is not a pure read: it empties the
 * client event log, so call it once for each request that is really sent.
 */
#include "ads/core/VVAdEnvironmentData.h"

#include <cstdio>

#include "ads/core/VVAdClientEventManager.h"
#include "ads/core/VVAdSettings.h"
#include "ads/core/VVScreen.h"
#include "ads/core/util/VVAdAnalogInfo.h"
#include "ads/core/util/VVAdDictionary.h"
#include "ads/core/util/VVAdUtility.h"
#include "ads/core/util/VVDevice.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/app/DeviceFacts.h"

std::vector<int> VVAdSdkCapabilityUtility::supportedCapabilities() {
  // Sent in this order as the SDK_CAPABILITY list, so an entry added here is announced with every
  // request.
  return {3, 4, 5, 7, 9, 10, 12};
}

// Delegates to the shared factory with one ad requested, then copies or moves the result into this
// object.
VVAdEnvironmentData::VVAdEnvironmentData(std::optional<std::string> placementId,
                                         int placementType, VVAdSize adSize, int adType)
    : VVAdEnvironmentData(initInternalWithPlacementId(std::move(placementId), std::nullopt,
                                                      placementType, adSize, adType, 1)) {}

VVAdEnvironmentData VVAdEnvironmentData::initForNativeAdWithPlacementId(
    std::optional<std::string> placementId, unsigned numAdsRequested) {
  // Placement type 3 with a size of -1 by -1 marks a request without a fixed size;
  // hasValidDefinition() accepts negative sizes only for this type.
  return initInternalWithPlacementId(std::move(placementId), std::nullopt, 3,
                                     VVAdCustomSize::customSize({-1, -1}), 0, numAdsRequested);
}

VVAdEnvironmentData VVAdEnvironmentData::initInternalWithPlacementId(
    std::optional<std::string> placementId, std::optional<std::string> /*publisherId*/,
    int placementType, VVAdSize adSize, int adType, unsigned numAdsRequested) {
  VVAdEnvironmentData data;
  data.placementID_ = std::move(placementId);
  data.placementType_ = placementType;
  data.adSize_ = adSize;
  data.adType_ = adType;
  data.numAdsRequested_ = numAdsRequested;
  // Taken once at creation; a later rotation does not change it.
  data.initOrientation_ =
      static_cast<int>(platform::Application::sharedApplication()->statusBarOrientation());
  return data;
}

// Tests presence only, so an empty string counts as an id.
bool VVAdEnvironmentData::hasValidPlacementId() const { return placementID_.has_value(); }

bool VVAdEnvironmentData::hasValidDefinition() const {
  // Rejected only when both dimensions are negative. A size of -1 by 50 passes for any placement
  // type, and -1 by -1 passes only for type 3.
  if (adSize_.size.width < 0 && adSize_.size.height < 0 && placementType_ != 3) return false;
  return hasValidPlacementId();
}

void VVAdEnvironmentData::putRequestParameter(platform::Value& parameters, const std::string& key,
                                              std::optional<platform::Value> value) {
  // An absent value leaves the key out altogether instead of writing null.
  if (value) parameters.set(key, std::move(*value));
}

platform::Value VVAdEnvironmentData::adRequestParameters() const {
  platform::Value parameters = platform::Value::map({});
  // Returning here gives an empty map and leaves the client events in the log for a later request.
  // It also guarantees that placementID_ holds a value when it is dereferenced below.
  if (!hasValidDefinition()) return parameters;
  auto put = [&parameters](const std::string& key, std::optional<platform::Value> value) {
    putRequestParameter(parameters, key, std::move(value));
  };
  char density[32];
  // "%f" writes six decimals, so a scale of 2 becomes "2.000000".
  std::snprintf(density, sizeof density, "%f", static_cast<double>(VVScreen::scale()));
  auto screen = VVScreen::sizeInOrientation();
  auto& device = platform::DeviceFacts::shared();
  std::string capabilities = "[";
  for (int capability : VVAdSdkCapabilityUtility::supportedCapabilities()) {
    // A length above 1 means that a number already follows the bracket, so the result is
    // "[3,4,5,7,9,10,12]" with no stray comma.
    if (capabilities.size() > 1) capabilities += ",";
    capabilities += std::to_string(capability);
  }
  capabilities += "]";
  const platform::Value& info = platform::Bundle::mainBundle()->infoDictionary();

  put("PLACEMENT_ID", *placementID_);
  put("WIDTH", adSize_.size.width);
  put("HEIGHT", adSize_.size.height);
  put("SCREEN_HEIGHT", screen.height);
  put("SCREEN_WIDTH", screen.width);
  put("DENSITY", std::string(density));
  put("TEMPLATE_ID", std::to_string(VVAdUtility::getTemplateID(adSize_)));
  // Left out when the device gives no identifier, while IDFA_FLAG is always sent.
  if (auto identifier = device.advertisingIdentifier()) put("IDFA", *identifier);
  put("IDFA_FLAG", device.isAdvertisingTrackingEnabled() ? "1" : "0");
  put("ATTRIBUTION_ID", VVAdUtility::getAttributionID());
  put("SDK_VERSION", kSDKVersion);
  put("SDK_CAPABILITY", capabilities);
  // Sent only in test mode; otherwise the key is absent, not 0.
  if (VVAdSettings::isTestMode()) put("TEST_MODE", 1);
  put("COPPA", VVAdSettings::isChildDirected());
  put("NUM_ADS_REQUESTED", numAdsRequested_);
  put("REQUEST_TYPE", adType_);
  // Empties the log into this request. Events logged from here on, such as those for the app
  // versions below, wait for the next request.
  put("CLIENT_EVENTS", VVAdClientEventManager::dumpClientEventsToJson());
  put("OS", "iOS");
  put("SDK", "ios");
  put("OSVERS", VVDevice::systemVersion());
  if (const auto* bundle = info["CFBundleIdentifier"].string()) put("BUNDLE", *bundle);
  // Versions that are not strings are left out (with a client event each).
  auto text = [&info](const char* key) -> std::optional<platform::Value> {
    auto value = objectForKeyOrNil(info, key, VVAdValueClass::String);
    // The raw entry must be a string too, so a number that the lookup converted to text is still
    // refused.
    if (!value || !value->isString() || !info[key].isString()) return std::nullopt;
    return value;
  };
  put("APPVERS", text("CFBundleShortVersionString"));
  put("APPBUILD", text("CFBundleVersion"));
  put("SCHEMA", "json");
  put("MAKE", "Apple");
  if (auto machine = VVDevice::machine()) put("MODEL", *machine);
  put("locale", VVAdUtility::currentLocale());
  // Runs once the map is complete, so it has no effect on the parameters returned here.
  VVAdAnalogInfo::updateMotionData();
  return parameters;
}
