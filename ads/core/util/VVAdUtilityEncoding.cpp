/*
 * Turns a value into JSON text; a null value yields none, not "null".
 */
#include "ads/core/util/VVAdUtility.h"
#include "platform/foundation/JSON.h"

std::optional<std::string> VVAdUtility::getJSONStringFromObject(const platform::Value& object) {
  if (object.isNull()) return std::nullopt;
  return platform::JSON::serialize(object);
}
