#pragma once

#include <memory>

#include "tagmanager/container/functions/TAGMacro.h"
#include "tagmanager/core/TAGDataLayer.h"

// "_v": the data layer's value under the dotted "name"; without one the "default_value"
// argument, else the default value. A cleared value (the null marker) gives the default value.
class TAGDataLayerMacro final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_v";
  static constexpr const char* kNameKey = "name";
  static constexpr const char* kDefaultValueKey = "default_value";

  explicit TAGDataLayerMacro(std::shared_ptr<TAGDataLayer> dataLayer)
      : TAGMacro(kFunctionId, {kNameKey}, false), dataLayer_(std::move(dataLayer)) {}
  bool isRepeatableWithinPass() const override { return true; }
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;

 private:
  const std::shared_ptr<TAGDataLayer> dataLayer_;
};
