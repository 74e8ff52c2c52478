#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/ANLDictionaryBuilder.h"
#include "analytics/ANLTracker.h"
#include "platform/foundation/Value.h"
#include "tagmanager/container/functions/ANLLoggerImpl.h"
#include "tagmanager/core/TAGDataLayer.h"
#include "tagmanager/core/TAGFunctionCallImplementation.h"

// "_ua": turns the tag's properties and data-layer values into analytics tracker hits: the
// analytics fields as they are, an enhanced e-commerce hit, or a transaction with one hit per
// item. Each firing works on a tracker made for it and removed after it. The first firing
// installs ANLLoggerImpl as the analytics tracker's logger. A malformed list of e-commerce or
// transaction data sends nothing and is logged.
class TAGAnalyticsHitTag final : public TAGTrackingTag {
 public:
  static constexpr const char* kFunctionId = "_ua";
  static constexpr const char* kTrackerName = "__TAG_DEFAULT_TRACKER__";
  static constexpr const char* kIllegalArgumentException = "IllegalArgumentException";
  // What each hit of a transaction costs the budget of its evaluation besides the text of its
  // fields (TAGBudget::charge).
  static constexpr std::size_t kHitBytes = 256;

  explicit TAGAnalyticsHitTag(std::shared_ptr<TAGDataLayer> dataLayer);
  void evaluateTrackingTag(const TAGPValueMap& parameters) override;

  std::shared_ptr<ANLLoggerImpl> logger() const;

  // Source key to hit field, in the map's order.
  using StringMap = std::vector<std::pair<std::string, std::string>>;

 private:
  void setLoggerIfNecessary();
  static std::shared_ptr<ANLTracker> openTracker();
  static void closeTracker(const std::shared_ptr<ANLTracker>& tracker);

  platform::ValueMap anlFieldsWithAnalyticsFields(const TAGPValueMap& parameters) const;
  std::optional<std::string> dataLayerString(const std::string& key) const;

  void sendTransaction(const TAGPValueMap& parameters, ANLTracker& tracker);
  StringMap transactionFieldsForTag(const TAGPValueMap& parameters) const;
  StringMap transactionItemFieldsForTag(const TAGPValueMap& parameters) const;

  void sendEnhancedEcommerce(const TAGPValueMap& parameters, ANLTracker& tracker);
  TAGMapPtr ecommerceData(const TAGPValueMap& parameters) const;
  ANLEcommerceProduct productFromDataLayerDictionary(const TAGMap& dictionary) const;
  static ANLEcommercePromotion promotionFromDataLayerDictionary(const TAGMap& dictionary);
  static ANLEcommerceProductAction actionDataFromDataLayerDictionary(const TAGMap& dictionary);

  const std::shared_ptr<TAGDataLayer> dataLayer_;
  // Guards logger_.
  mutable std::mutex loggerMutex_;
  std::shared_ptr<ANLLoggerImpl> logger_;
};
