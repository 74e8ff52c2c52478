#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// The e-commerce values a hit builder adds to a hit: products, promotions and one product
// action. Each keeps its fields by name (strings, or the null marker for a missing value);
// products and promotions get their index at build time. Used by one thread at a time.
class ANLEcommerceObject {
 public:
  // Stores the string (or the marker) under the key; without a key, logs a warning.
  void setString(const std::optional<std::string>& value, const std::optional<std::string>& key);
  // Stores the number's decimal text (or the marker when it is not a number).
  void setNumber(const platform::Value& value, const std::optional<std::string>& key);
  const platform::ValueMap& parameters() const { return parameters_; }
  void setParameters(platform::ValueMap parameters) { parameters_ = std::move(parameters); }

 protected:
  platform::ValueMap parameters_;
};

// The named setters of each class store through these and return the object for chaining.
template <class Derived>
class ANLEcommerceSetters : public ANLEcommerceObject {
 protected:
  Derived& string(const std::optional<std::string>& value, const std::string& key) {
    setString(value, key);
    return static_cast<Derived&>(*this);
  }
  Derived& number(const platform::Value& value, const std::string& key) {
    setNumber(value, key);
    return static_cast<Derived&>(*this);
  }
};

class ANLEcommerceProduct : public ANLEcommerceSetters<ANLEcommerceProduct> {
 public:
  using String = std::optional<std::string>;
  ANLEcommerceProduct& setId(String value) { return string(value, "id"); }
  ANLEcommerceProduct& setName(String value) { return string(value, "nm"); }
  ANLEcommerceProduct& setBrand(String value) { return string(value, "br"); }
  ANLEcommerceProduct& setCategory(String value) { return string(value, "ca"); }
  ANLEcommerceProduct& setVariant(String value) { return string(value, "va"); }
  ANLEcommerceProduct& setPrice(const platform::Value& value) { return number(value, "pr"); }
  ANLEcommerceProduct& setQuantity(const platform::Value& value) { return number(value, "qt"); }
  ANLEcommerceProduct& setCouponCode(String value) { return string(value, "cc"); }
  ANLEcommerceProduct& setPosition(const platform::Value& value) { return number(value, "ps"); }
  ANLEcommerceProduct& setCustomDimension(unsigned index, String value);
  ANLEcommerceProduct& setCustomMetric(unsigned index, const platform::Value& value);

  // The fields under "&pr<n><field>".
  platform::ValueMap buildWithIndex(unsigned index) const;
  // The fields under "&il<list>pi<n><field>".
  platform::ValueMap buildWithListIndex(unsigned list, unsigned index) const;
};

class ANLEcommercePromotion : public ANLEcommerceSetters<ANLEcommercePromotion> {
 public:
  using String = std::optional<std::string>;
  ANLEcommercePromotion& setId(String value) { return string(value, "id"); }
  ANLEcommercePromotion& setName(String value) { return string(value, "nm"); }
  ANLEcommercePromotion& setCreative(String value) { return string(value, "cr"); }
  ANLEcommercePromotion& setPosition(String value) { return string(value, "ps"); }

  // The fields under "&promo<n><field>".
  platform::ValueMap buildWithIndex(unsigned index) const;
};

// Product action values and the promotion action parameter.
inline constexpr const char* kANLProductActionDetail = "detail";
inline constexpr const char* kANLProductActionClick = "click";
inline constexpr const char* kANLProductActionAdd = "add";
inline constexpr const char* kANLProductActionRemove = "remove";
inline constexpr const char* kANLProductActionCheckout = "checkout";
inline constexpr const char* kANLProductActionCheckoutOption = "checkout_option";
inline constexpr const char* kANLProductActionPurchase = "purchase";
inline constexpr const char* kANLProductActionRefund = "refund";
inline constexpr const char* kANLPromotionAction = "&promoa";
inline constexpr const char* kANLPromotionActionView = "view";
inline constexpr const char* kANLPromotionActionClick = "click";

class ANLEcommerceProductAction : public ANLEcommerceSetters<ANLEcommerceProductAction> {
 public:
  using String = std::optional<std::string>;
  using Number = platform::Value;
  ANLEcommerceProductAction& setAction(String value) { return string(value, "&pa"); }
  ANLEcommerceProductAction& setTransactionId(String value) { return string(value, "&ti"); }
  ANLEcommerceProductAction& setAffiliation(String value) { return string(value, "&ta"); }
  ANLEcommerceProductAction& setRevenue(const Number& value) { return number(value, "&tr"); }
  ANLEcommerceProductAction& setTax(const Number& value) { return number(value, "&tt"); }
  ANLEcommerceProductAction& setShipping(const Number& value) { return number(value, "&ts"); }
  ANLEcommerceProductAction& setCouponCode(String value) { return string(value, "&tcc"); }
  ANLEcommerceProductAction& setCheckoutStep(const Number& value) { return number(value, "&cos"); }
  ANLEcommerceProductAction& setCheckoutOption(String value) { return string(value, "&col"); }
  ANLEcommerceProductAction& setProductActionList(String value) { return string(value, "&pal"); }
  ANLEcommerceProductAction& setProductListSource(String value) { return string(value, "&pls"); }

  // The fields under their wire names.
  const platform::ValueMap& build() const { return parameters_; }
};
