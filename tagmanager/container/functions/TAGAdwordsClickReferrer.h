#pragma once

#include "tagmanager/container/functions/TAGMacro.h"

// "_awcr": the click referrer recorded for "conversion_id", or its "component".
class TAGAdwordsClickReferrer final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_awcr";
  static constexpr const char* kConversionIdKey = "conversion_id";
  static constexpr const char* kComponentKey = "component";

  TAGAdwordsClickReferrer() : TAGMacro(kFunctionId, {kConversionIdKey}, true) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;
};
