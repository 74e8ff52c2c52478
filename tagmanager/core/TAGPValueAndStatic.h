#pragma once

#include <memory>

#include "tagmanager/core/TAGPBMessage.h"

// A value paired with whether it can never change during the runtime's life (it was computed
// from constants and cacheable functions only, never from the data layer, the current event, the
// clock or chance).
struct TAGPValueAndStatic;
using TAGPValueAndStaticPtr = std::shared_ptr<const TAGPValueAndStatic>;

struct TAGPValueAndStatic {
  TAGPValuePtr value;
  bool isStatic = false;

  static TAGPValueAndStaticPtr valueWithValue(TAGPValuePtr value, bool isStatic) {
    return std::make_shared<const TAGPValueAndStatic>(
        TAGPValueAndStatic{std::move(value), isStatic});
  }
  // The one result of every failure inside the runtime: TAGTypes::defaultValue(), static. It is
  // recognised by pointer, never by content, so a real result holding an empty string is not a
  // failure.
  static const TAGPValueAndStaticPtr& defaultResult();
  static bool isDefaultResult(const TAGPValueAndStaticPtr& result) {
    return result == defaultResult();
  }
};
