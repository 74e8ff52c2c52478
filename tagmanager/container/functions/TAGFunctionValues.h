#pragma once

// Small helpers the built-in functions share for reading their arguments and making results.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/RegularExpression.h"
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

  // The first match of the pattern in the text, paid to the thread's budget (TAGBudget::charge):
  // the pattern and the text's conversion before the match, the engine's work as it runs. A
  // pattern that does not compile gives kInvalidPatternError; a match stopped by the budget
  // kStoppedError.
  static platform::Result<std::optional<platform::RegularExpression::Match>> firstRegexMatch(
      std::string_view pattern, std::string_view text, bool caseInsensitive);
  // The double truncated toward zero, saturating at the int64 range; NaN gives 0.
  static std::int64_t truncateToInt64(double value);
};
