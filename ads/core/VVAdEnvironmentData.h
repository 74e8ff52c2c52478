#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ads/core/VVAdSize.h"
#include "platform/foundation/Value.h"

// The SDK's capability numbers, sent with every ad request.
class VVAdSdkCapabilityUtility {
 public:
  static std::vector<int> supportedCapabilities();
};

// One placement that wants ads: its id, kind (1 banner, 2 interstitial, 3 native), size (-1 a
// flexible dimension) and number of ads, and the ad request parameters made from it and the
// device. Made and read on the main thread.
class VVAdEnvironmentData {
 public:
  static constexpr const char* kSDKVersion = "4.5.1";

  VVAdEnvironmentData(std::optional<std::string> placementId, int placementType, VVAdSize adSize,
                      int adType);
  // A native placement: type 3, size -1 x -1, ad type 0.
  static VVAdEnvironmentData initForNativeAdWithPlacementId(std::optional<std::string> placementId,
                                                            unsigned numAdsRequested);
  // The publisher id is accepted and not kept.
  static VVAdEnvironmentData initInternalWithPlacementId(
      std::optional<std::string> placementId, std::optional<std::string> publisherId,
      int placementType, VVAdSize adSize, int adType, unsigned numAdsRequested);

  const std::optional<std::string>& placementID() const { return placementID_; }
  int placementType() const { return placementType_; }
  VVAdSize adSize() const { return adSize_; }
  int adType() const { return adType_; }
  int templateId() const { return 0; }
  unsigned numAdsRequested() const { return numAdsRequested_; }
  int initOrientation() const { return initOrientation_; }
  unsigned podPosition() const { return podPosition_; }
  bool retryForPodPosition() const { return retryForPodPosition_; }
  void setRetryForPodPosition(bool retry) { retryForPodPosition_ = retry; }

  // Any placement id, "" included.
  bool hasValidPlacementId() const;
  // A size flexible in both dimensions is valid for native placements only.
  bool hasValidDefinition() const;

  // The 27 request parameters in their order ("TEST_MODE" only in test mode); empty, with no
  // side effect, for an invalid definition. Drains the client event log and asks for a motion
  // sample. Main thread.
  platform::Value adRequestParameters() const;
  // Sets the value under the key; none leaves the key absent.
  static void putRequestParameter(platform::Value& parameters, const std::string& key,
                                  std::optional<platform::Value> value);

 private:
  VVAdEnvironmentData() = default;

  std::optional<std::string> placementID_;
  int placementType_ = 0;
  VVAdSize adSize_;
  int adType_ = 0;
  unsigned numAdsRequested_ = 1;
  int initOrientation_ = 1;
  unsigned podPosition_ = 1;
  bool retryForPodPosition_ = false;
};
