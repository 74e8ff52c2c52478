#include "tagmanager/container/TAGFunctionCallHandlerAdapters.h"

#include "platform/foundation/Exception.h"
#include "tagmanager/container/TAGContainer.h"
#include "tagmanager/core/TAGSerialization.h"
#include "tagmanager/core/TAGTypes.h"

namespace {

platform::ValueMap valueMap(const TAGMapPtr& parameters) {
  if (!parameters) return {};
  platform::Value value = TAGObject::toPlatformValue(parameters);
  const platform::ValueMap* map = value.asMap();
  return map ? *map : platform::ValueMap();
}

// The handler's answer as the runtime takes it: a null value is no object, and the platform's
// booleans become TAGBoolean as containers carry them.
TAGObjectPtr object(const platform::Value& value) {
  if (value.isNull()) return nullptr;
  TAGObjectPtr object = TAGObject::fromPlatformValue(value);
  try {
    return TAGSerialization::deserializedObjectToNSObject(object);
  } catch (const platform::Exception&) {
    return object;  // dates and data: the runtime's conversion refuses them with its own line
  }
}

}  // namespace

TAGObjectPtr TAGFunctionCallMacroHandlerAdapter::evaluate(const std::string& macroName,
                                                          const TAGMapPtr& parameters) {
  auto container = container_.lock();
  auto handler = container ? container->functionCallMacroHandlerForMacro(macroName) : nullptr;
  if (!handler) return nullptr;
  return object(handler->valueForMacro(macroName, valueMap(parameters)));
}

TAGObjectPtr TAGFunctionCallTagHandlerAdapter::evaluate(const std::string& tagName,
                                                        const TAGMapPtr& parameters) {
  auto container = container_.lock();
  if (auto handler = container ? container->functionCallTagHandlerForTag(tagName) : nullptr) {
    handler->execute(tagName, valueMap(parameters));
  }
  return TAGTypes::defaultString();
}
