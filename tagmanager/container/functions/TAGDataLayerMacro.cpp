/*
 * Reads a data-layer value by name and falls back to an argument when nothing is found.
 */
#include "tagmanager/container/functions/TAGDataLayerMacro.h"

#include "tagmanager/container/functions/TAGFunctionValues.h"
#include "tagmanager/core/TAGTypes.h"

TAGPValuePtr TAGDataLayerMacro::evaluate(const TAGPValueMap& parameters) {
  const std::string name = TAGFunctionValues::stringArgument(parameters, kNameKey, "");
  if (auto object = dataLayer_ ? dataLayer_->get(name) : nullptr) {
    // A null marker ends the lookup here, so a cleared value does not bring back the fallback
    // argument.
    if (object->kind() == TAGObject::Kind::Null) return TAGTypes::defaultValue();
    return TAGTypes::objectToValue(object);
  }
  auto fallback = TAGFunctionValues::find(parameters, kDefaultValueKey);
  return fallback ? fallback : TAGTypes::defaultValue();
}
