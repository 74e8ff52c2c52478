/*
 * Applies a tag's arguments to the data layer: maps are pushed first, then persistent keys are
 * cleared by prefix. That order lets the clearing act after the pushes of the same tag. Both
 * helpers rely on the null check made before they are called.
 */
#include "tagmanager/container/functions/TAGDataLayerWrite.h"

#include "tagmanager/container/functions/TAGFunctionValues.h"
#include "tagmanager/core/TAGTypes.h"

void TAGDataLayerWrite::evaluateTrackingTag(const TAGPValueMap& parameters) {
  if (!dataLayer_) return;
  pushToDataLayer(TAGFunctionValues::find(parameters, kValueKey));
  clearPersistent(TAGFunctionValues::find(parameters, kClearPersistentPrefixKey));
}

void TAGDataLayerWrite::pushToDataLayer(const TAGPValuePtr& value) {
  if (!value) return;
  auto object = TAGTypes::valueToObject(value.get());
  auto list = object ? object->as<TAGList>() : nullptr;
  if (!list) return;
  for (const auto& item : list->items()) {
    if (item->kind() == TAGObject::Kind::Map) {
      dataLayer_->push(std::static_pointer_cast<const TAGMap>(item));
    }
  }
}

void TAGDataLayerWrite::clearPersistent(const TAGPValuePtr& value) {
  if (!value) return;
  auto prefix = TAGTypes::valueToString(value.get());
  // An argument that converts to the default string is no usable prefix, so nothing is cleared.
  if (prefix != TAGTypes::defaultString())
    dataLayer_->clearPersistentKeysWithPrefix(prefix->string());
}
