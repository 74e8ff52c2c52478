#pragma once

// A default container given as a JSON or property-list dictionary of constants: each top-level
// entry becomes a constant macro ("_c") named after its key.

#include "platform/foundation/Data.h"
#include "tagmanager/core/TAGExpandedResource.h"
#include "tagmanager/core/TAGObject.h"

class TAGSerialization {
 public:
  static constexpr const char* kNotSupportedException = "NotSupportedException";

  // A map gives one constant macro per entry, in order; anything else a resource without macros.
  // No rules, version "", format version 0. Throws platform::Exception kNotSupportedException
  // for a list, null, date or data anywhere in it.
  static TAGExpandedResourcePtr expandedResourceFromDeserializedObject(const TAGObjectPtr& object);
  // The same from JSON bytes; bytes that are not JSON give a resource without macros.
  static TAGExpandedResourcePtr expandResourceFromData(const platform::Data& json);
  // deserializedObjectToNSObject, then TAGTypes::objectToValue.
  static TAGPValuePtr deserializedObjectToValue(const TAGObjectPtr& object);
  // nil stays nil; maps are copied with their values normalised; the platform's boolean numbers
  // become TAGBoolean; other numbers, strings and TAGBooleans stay; anything else throws
  // kNotSupportedException ("Type <type> is not supported").
  static TAGObjectPtr deserializedObjectToNSObject(const TAGObjectPtr& object);
};
