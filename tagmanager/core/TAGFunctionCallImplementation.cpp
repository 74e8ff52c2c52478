/*
 * Checks a call's property names against the required ones, and runs a tag for its effect before
 * answering the default value.
 */
#include "tagmanager/core/TAGFunctionCallImplementation.h"

#include <algorithm>

#include "tagmanager/core/TAGTypes.h"

bool TAGFunctionCallImplementation::hasRequiredKeys(const std::set<std::string>& keys) const {
  // std::includes needs both ranges sorted alike, which the two sets ensure.
  return std::includes(keys.begin(), keys.end(), requiredKeys_.begin(), requiredKeys_.end());
}

TAGPValuePtr TAGTrackingTag::evaluate(const TAGPValueMap& parameters) {
  evaluateTrackingTag(parameters);
  return TAGTypes::defaultValue();
}
