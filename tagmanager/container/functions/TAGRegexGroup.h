#pragma once

#include "tagmanager/container/functions/TAGMacro.h"

// "_reg": the text of capture "group" (1 by default, 0 the whole match) of the first match of the
// pattern "arg1" in "arg0", case-insensitive when "ignore_case" is true. No match, a group the
// pattern does not have or that took no part in the match, a pattern that does not compile and a
// search that runs into its time or stack limit give the default value.
class TAGRegexGroup final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_reg";
  static constexpr const char* kToMatchKey = "arg0";
  static constexpr const char* kRegexKey = "arg1";
  static constexpr const char* kIgnoreCaseKey = "ignore_case";
  static constexpr const char* kGroupKey = "group";

  TAGRegexGroup() : TAGMacro(kFunctionId, {kToMatchKey, kRegexKey}, true) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;
};
