#pragma once

// Applies the experiment supplementals of a fetched container to the data layer: keys to clear,
// maps to push, and keys that get a random variation number (optionally keeping an existing one in
// range, optionally stored with a lifetime). Failures are warnings; the other entries still apply.
// Pushes go through TAGDataLayer::pushSafely.

#include <cstdint>
#include <functional>

#include "tagmanager/core/TAGDataLayer.h"
#include "tagmanager/core/TAGPBMessage.h"

class TAGExperimentMacroHelper {
 public:
  // A uniform integer in [0, upperBound), or 0 for a bound of 0.
  using RandomSource = std::function<std::uint32_t(std::uint32_t upperBound)>;

  // Clears, then pushes, then sets random values.
  static void handleExperimentSupplemental(TAGDataLayer& dataLayer,
                                           const TAGPSupplemental& supplemental);
  static void clearKeys(TAGDataLayer& dataLayer, const TAGPAnlExperimentSupplemental& experiment);
  static void pushValues(TAGDataLayer& dataLayer, const TAGPAnlExperimentSupplemental& experiment);
  static void setRandomValues(TAGDataLayer& dataLayer,
                              const TAGPAnlExperimentSupplemental& experiment);
  // The value as a map, or nothing after a warning.
  static TAGMapPtr valueToMap(const TAGPValue& value);

  // Replaces the random source (tests); nullptr restores the platform's. Any thread.
  static void setRandomSource(RandomSource source);
};
