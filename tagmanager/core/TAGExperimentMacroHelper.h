#pragma once

// Applies the experiment supplementals of a fetched container to the data layer: keys to clear,
// maps to push, and keys that get a random variation number (optionally keeping an existing one in
// range, optionally stored with a lifetime). Failures are warnings; the other entries still apply.
// Pushes go through TAGDataLayer::pushSafely.

#include <google/protobuf/repeated_ptr_field.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "tagmanager/core/TAGDataLayer.h"
#include "tagmanager/core/TAGPBMessage.h"

class TAGExperimentMacroHelper {
 public:
  // A uniform integer in [0, upperBound), or 0 for a bound of 0.
  using RandomSource = std::function<std::uint32_t(std::uint32_t upperBound)>;

  // What applying a supplemental costs, in a TAGBudget's bytes, besides its own bytes: each push
  // into the data layer (a map pushed, a key cleared, a random value set) is merged, heard by the
  // data layer's listeners and maybe stored.
  static constexpr std::size_t kPushBytes = 1024;
  // The cost of applying the supplementals (in the budget's bytes), paid before they are.
  static std::size_t cost(
      const google::protobuf::RepeatedPtrField<TAGPSupplemental>& supplementals);
  // Pushes the maps of the experiment supplementals into a scratch data layer, as a container's
  // trial sees them (clearing keys and random values matter to no trial).
  static void pushValuesForTrial(
      TAGDataLayer& dataLayer,
      const google::protobuf::RepeatedPtrField<TAGPSupplemental>& supplementals);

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
