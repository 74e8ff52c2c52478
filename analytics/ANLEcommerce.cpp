/*
 * Stores the fields of products, promotions and actions under short names and expands these only
 * when a hit is built. The setters turn values into strings or the marker, and the build functions
 * rename each entry for the position the builder passes in. One object can therefore be built at
 * several positions without being changed.
 */
#include "analytics/ANLEcommerce.h"

#include "analytics/ANLFields.h"
#include "analytics/ANLLog.h"
#include "analytics/ANLUtil.h"

using platform::Value;
using platform::ValueMap;

void ANLEcommerceObject::setString(const std::optional<std::string>& value,
                                   const std::optional<std::string>& key) {
  if (!key) {
    ANLLog::logger()->warning("nil key not allowed in setString");
    return;
  }
  parameters_.set(*key, ANLUtil::valueForString(value));
}

void ANLEcommerceObject::setNumber(const Value& value, const std::optional<std::string>& key) {
  if (!key) {
    ANLLog::logger()->warning("nil key not allowed in setNumber");
    return;
  }
  parameters_.set(*key, ANLUtil::valueForNumber(value));
}

// The index becomes part of the field name, so different indexes coexist and setting the same
// index again replaces the value.
ANLEcommerceProduct& ANLEcommerceProduct::setCustomDimension(unsigned index, String value) {
  return string(value, ANLFields::customDimensionForIndex(index));
}

ANLEcommerceProduct& ANLEcommerceProduct::setCustomMetric(unsigned index, const Value& value) {
  return number(value, ANLFields::customMetricForIndex(index));
}

ValueMap ANLEcommerceProduct::buildWithIndex(unsigned index) const {
  ValueMap fields;
  for (const auto& [name, value] : parameters_) {
    fields.set(ANLEcommerceFields::productFieldForIndex(index, name), value);
  }
  return fields;
}

ValueMap ANLEcommerceProduct::buildWithListIndex(unsigned list, unsigned index) const {
  ValueMap fields;
  // The list part is the same for every field, so it is made once; only the product's number and
  // field name vary in the loop.
  std::string prefix = ANLEcommerceFields::impressionListForIndex(list);
  for (const auto& [name, value] : parameters_) {
    fields.set(ANLEcommerceFields::productImpressionForList(prefix, index, name), value);
  }
  return fields;
}

ValueMap ANLEcommercePromotion::buildWithIndex(unsigned index) const {
  ValueMap fields;
  for (const auto& [name, value] : parameters_) {
    fields.set(ANLEcommerceFields::promotionForIndex(index, name), value);
  }
  return fields;
}
