/*
 * Turns a tree of TAGObjects, or JSON bytes holding one, into an expanded resource of constant
 * macros. Bytes are parsed to an object, a recursive walk normalises it, the result becomes one
 * TAGPValue, and a builder then reads that value's parallel key and value lists. A failed parse
 * travels on as a null object, while an unsupported type leaves as an exception.
 */
#include "tagmanager/core/TAGSerialization.h"

#include "platform/foundation/Exception.h"
#include "platform/foundation/JSON.h"
#include "tagmanager/core/TAGBoolean.h"
#include "tagmanager/core/TAGTypes.h"

namespace {

constexpr const char* kConstantMacroFunctionId = "_c";
constexpr const char* kConstantMacroValueKey = "value";

}  // namespace

TAGExpandedResourcePtr TAGSerialization::expandedResourceFromDeserializedObject(
    const TAGObjectPtr& object) {
  // The whole tree is converted before the builder exists, so an unsupported value deep inside one
  // entry means no resource at all, not a partial one.
  TAGPValuePtr value = deserializedObjectToValue(object);
  auto builder = TAGExpandedResource::builder();
  auto function = TAGTypes::functionIdToValue(kConstantMacroFunctionId);
  // Key k pairs with value k, and the shorter list ends the loop; {"a":true,"b":3} runs for k = 0
  // and 1.
  for (int k = 0; k < value->map_value_size() && k < value->map_key_size(); ++k) {
    // The entries share the converted map's storage.
    auto call =
        TAGExpandedFunctionCall::builder()
            .addPropertyWithValue(TAGPValuePtr(value, &value->map_key(k)),
                                  TAGExpandedFunctionCall::kInstanceNameKey)
            .addPropertyWithValue(function, TAGExpandedFunctionCall::kFunctionKey)
            .addPropertyWithValue(TAGPValuePtr(value, &value->map_value(k)), kConstantMacroValueKey)
            .build();
    builder.addMacro(call);
  }
  return builder.build();
}

TAGExpandedResourcePtr TAGSerialization::expandResourceFromData(const platform::Data& json) {
  auto parsed = platform::JSON::parse(json);
  TAGObjectPtr object = parsed.ok() ? TAGObject::fromPlatformValue(parsed.value()) : nullptr;
  return expandedResourceFromDeserializedObject(object);
}

TAGPValuePtr TAGSerialization::deserializedObjectToValue(const TAGObjectPtr& object) {
  return TAGTypes::objectToValue(deserializedObjectToNSObject(object));
}

TAGObjectPtr TAGSerialization::deserializedObjectToNSObject(const TAGObjectPtr& object) {
  // A null pointer passes through, but an object of a null kind reaches the default case and
  // throws.
  if (!object) return nullptr;
  switch (object->kind()) {
    case TAGObject::Kind::Map: {
      std::vector<TAGMap::Entry> entries;
      for (const auto& [key, value] : object->as<TAGMap>()->entries()) {
        entries.emplace_back(key, deserializedObjectToNSObject(value));
      }
      return TAGMap::make(std::move(entries));
    }
    case TAGObject::Kind::Number: {
      const auto* n = object->as<TAGNumber>();
      // Swapped here so that the later conversion receives a boolean object instead of a number.
      if (n->storage() == TAGNumber::Storage::Boolean) {
        return TAGBoolean::booleanWithBool(n->boolValue());
      }
      return object;
    }
    case TAGObject::Kind::String:
    case TAGObject::Kind::Boolean:
      return object;
    default:
      throw platform::Exception(kNotSupportedException,
                                "Type " + object->typeName() + " is not supported");
  }
}
