#pragma once

#include "tagmanager/core/TAGPBMessage.h"

// A value paired with whether it can never change during the runtime's life (it depends on no
// macro that is evaluated afresh each time).
struct TAGPValueAndStatic {
  TAGPValuePtr value;
  bool isStatic = false;
};
