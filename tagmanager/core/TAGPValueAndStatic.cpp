/*
 * Creates the shared failure result once, on first use, so its pointer stays comparable.
 */
#include "tagmanager/core/TAGPValueAndStatic.h"

#include "tagmanager/core/TAGTypes.h"

const TAGPValueAndStaticPtr& TAGPValueAndStatic::defaultResult() {
  static const TAGPValueAndStaticPtr instance = valueWithValue(TAGTypes::defaultValue(), true);
  return instance;
}
