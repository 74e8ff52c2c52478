#pragma once

#include <memory>

#include "tagmanager/core/TAGDataLayer.h"
#include "tagmanager/core/TAGFunctionCallImplementation.h"

// "_dlw": pushes each map of the "value" list to the data layer, in order (other elements and a
// "value" that is not a list push nothing), then clears the saved data-layer keys that begin
// with "clear_data_layer_prefix".
class TAGDataLayerWrite final : public TAGTrackingTag {
 public:
  static constexpr const char* kFunctionId = "_dlw";
  static constexpr const char* kValueKey = "value";
  static constexpr const char* kClearPersistentPrefixKey = "clear_data_layer_prefix";

  explicit TAGDataLayerWrite(std::shared_ptr<TAGDataLayer> dataLayer)
      : TAGTrackingTag(kFunctionId, {kValueKey}), dataLayer_(std::move(dataLayer)) {}
  void evaluateTrackingTag(const TAGPValueMap& parameters) override;

 private:
  void pushToDataLayer(const TAGPValuePtr& value);
  void clearPersistent(const TAGPValuePtr& value);

  const std::shared_ptr<TAGDataLayer> dataLayer_;
};
