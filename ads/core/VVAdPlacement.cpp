/*
 * Overlays a placement definition with the values of a reply object. Each numeric reader gets the
 * field's present value as its fallback, so repeated calls build on one another.
 */
#include "ads/core/VVAdPlacement.h"

#include "ads/core/util/VVAdDictionary.h"

void VVAdPlacementDefinition::ingestPlacementData(const platform::Value& data) {
  if (!data.isMap()) return;
  if (auto type = stringForKeyOrNil(data, "type")) {
    // Matching is exact: "Banner" or an unknown word leaves the type as it was.
    if (*type == "banner") type_ = 1;
    if (*type == "interstitial") type_ = 2;
    if (*type == "native") type_ = 3;
  }
  minViewabilityPercentage_ = static_cast<std::int32_t>(
      integerForKey(data, "min_viewability_percentage", minViewabilityPercentage_));
  minViewabilityDuration_ = doubleForKey(data, "min_viewability_duration", minViewabilityDuration_);
  refreshInterval_ = static_cast<std::int32_t>(integerForKey(data, "refresh", refreshInterval_));
  refreshThreshold_ =
      static_cast<std::int32_t>(integerForKey(data, "refresh_threshold", refreshThreshold_));
  maxDuration_ = doubleForKey(data, "max_duration", maxDuration_);
  maxPodSlots_ =
      static_cast<std::uint32_t>(unsignedIntegerForKey(data, "max_pod_slots", maxPodSlots_));
  maxPodDuration_ = doubleForKey(data, "max_pod_duration", maxPodDuration_);
  cacheable_ = boolForKey(data, "cacheable", false);
  float width = CGFloatForKey(data, "placement_width", placementSize_.size.width);
  float height = CGFloatForKey(data, "placement_height", placementSize_.size.height);
  // Both sides must be at least -1, and the size is replaced as a whole. With the initial -2 x -2,
  // a reply that gives only a width of 320 leaves the height at -2, so nothing changes.
  if (static_cast<double>(width) >= -1.0 && static_cast<double>(height) >= -1.0) {
    placementSize_ = VVAdCustomSize::customSize({width, height});
  }
}
