/*
 * Wraps the advertising data of TAGAdIdAccess as tag manager values. Both evaluate methods ignore
 * their parameters and ask for the current provider on each call, so a replaced provider shows in
 * the next evaluation that is not answered from a cache.
 */
#include "tagmanager/container/functions/TAGAdvertiserId.h"

#include "tagmanager/container/functions/TAGAdIdAccess.h"
#include "tagmanager/container/functions/TAGFunctionValues.h"
#include "tagmanager/core/TAGTypes.h"

std::string TAGAdvertiserId::rawAdvertiserId() const {
  return TAGAdIdAccess::shared()->retrieveId();
}

TAGPValuePtr TAGAdvertiserId::evaluate(const TAGPValueMap&) {
  std::string id = rawAdvertiserId();
  return id.empty() ? TAGTypes::defaultValue() : TAGFunctionValues::string(std::move(id));
}

bool TAGAdvertisingTrackingEnabledMacro::advertisingTrackingEnabled() const {
  return TAGAdIdAccess::shared()->retrieveTrackingFlag();
}

TAGPValuePtr TAGAdvertisingTrackingEnabledMacro::evaluate(const TAGPValueMap&) {
  return TAGFunctionValues::boolean(advertisingTrackingEnabled());
}
