#pragma once

// Small helpers the built-in functions share for reading their arguments and making results.

#include <cstdint>
#include <string>
#include <string_view>

#include "tagmanager/core/TAGPBMessage.h"

class TAGFunctionValues {
 public:
  // The argument under the key, or null when the call has none.
  static TAGPValuePtr find(const TAGPValueMap& parameters, std::string_view key) {
    auto it = parameters.find(std::string(key));
    return it == parameters.end() ? nullptr : it->second;
  }
  // The argument as text (TAGTypes::valueToString), or `fallback` when the call has none.
  static std::string stringArgument(const TAGPValueMap& parameters, std::string_view key,
                                    std::string fallback);

  // The argument read with TAGTypes::valueToBoolean; false when the call has none.
  static bool booleanArgument(const TAGPValueMap& parameters, std::string_view key);

  static TAGPValuePtr string(std::string text);
  static TAGPValuePtr integer(std::int64_t value);
  static TAGPValuePtr boolean(bool value);

  // The double truncated toward zero, saturating at the int64 range; NaN gives 0.
  static std::int64_t truncateToInt64(double value);
};
