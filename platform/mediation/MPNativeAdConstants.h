#pragma once

#include <string>

#include "platform/foundation/Error.h"

namespace platform {

// Keys of a native ad's properties.
inline constexpr const char* kAdTitleKey = "title";
inline constexpr const char* kAdTextKey = "text";
inline constexpr const char* kAdIconImageKey = "iconimage";
inline constexpr const char* kAdMainImageKey = "mainimage";
inline constexpr const char* kAdCTATextKey = "ctatext";
inline constexpr const char* kAdStarRatingKey = "starrating";

// The scale star ratings are given on (0 to this).
inline constexpr double kUniversalStarRatingScale = 5;

inline constexpr const char* kMPNativeAdErrorDomain = "MPNativeAdErrorDomain";
enum MPNativeAdErrorCode : std::int64_t {
  MPNativeAdErrorInvalidServerResponse = -1000,
  MPNativeAdErrorImageDownloadFailed = -1001,
  MPNativeAdErrorNoInventory = -1002,
  MPNativeAdErrorAdUnitNotConfigured = -1003,
};

// The errors a native custom event reports.
Error MPNativeAdNSErrorForInvalidAdServerResponse(const std::string& reason);
Error MPNativeAdNSErrorForImageDownloadFailure();
Error MPNativeAdNSErrorForNoInventory();

}  // namespace platform
