#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"

// Attributes as the app hands them: entries in the order given, keys and values of any kind. Only
// string keys with string or number values are kept (a null key or value stands for none).
using CRKTallyAttributes = std::vector<std::pair<platform::Value, platform::Value>>;

// A decimal number read from its text, exact where a binary double is not: "9.99" times
// "1000000" is 9990000 exactly.
class CRKDecimal {
 public:
  // Digits with an optional sign, point and exponent ("-12.50", "1e3"); none for anything else
  // or beyond 18 significant digits.
  static std::optional<CRKDecimal> fromString(std::string_view text);
  // None when the product needs more than 18 significant digits.
  std::optional<CRKDecimal> multipliedBy(const CRKDecimal& other) const;
  // A whole number that fits is an integer value, anything else a double.
  platform::Value numberValue() const;

 private:
  CRKDecimal(std::int64_t mantissa, int exponent) : mantissa_(mantissa), exponent_(exponent) {}
  std::int64_t mantissa_;  // value = mantissa * 10^exponent
  int exponent_;
};

// An event the app logs (custom or predefined). Built on the caller's thread; the controller
// writes it wrapped in a CRKAnalyticsEvent.
class CRKTallyEvent {
 public:
  CRKTallyEvent(std::string key, platform::ValueMap metadata,
                const CRKTallyAttributes& customAttributes);
  virtual ~CRKTallyEvent() = default;

  const std::string& key() const { return key_; }
  const platform::ValueMap& customAttributes() const { return customAttributes_; }
  const platform::ValueMap& predefinedAttributes() const { return predefinedAttributes_; }
  const platform::ValueMap& metadata() const { return metadata_; }
  // The metadata, then "predefined_attributes" and "custom_attributes".
  platform::ValueMap payloadDictionary() const;
  virtual std::string description() const = 0;

  // Offers each entry in order to addAttribute.
  static platform::ValueMap filterCustomAttributes(const CRKTallyAttributes& attributes);
  // Keeps at most 21 entries, string keys only and string or number values, each string cut to
  // 100 UTF-16 units; refusals are logged always.
  static void addAttribute(const platform::Value& value, const platform::Value& key,
                           platform::ValueMap& dictionary);
  static bool validAttributeValue(const platform::Value& value);
  static platform::Value truncateAttribute(const platform::Value& value);

 protected:
  platform::ValueMap predefinedAttributes_;

 private:
  std::string key_;
  platform::ValueMap metadata_;
  platform::ValueMap customAttributes_;
};

// "custom" with the event's name as "custom_type".
class CRKTallyCustomEvent : public CRKTallyEvent {
 public:
  // None without a name.
  static std::shared_ptr<CRKTallyCustomEvent> make(const std::optional<std::string>& name,
                                                   const CRKTallyAttributes& attributes = {});
  std::string description() const override;

 private:
  CRKTallyCustomEvent(const std::string& name, const CRKTallyAttributes& attributes);
};

// "predefined" with its type as "predefined_type"; the subclasses add their attributes in order.
class CRKTallyPredefinedEvent : public CRKTallyEvent {
 public:
  CRKTallyPredefinedEvent(std::string type, const CRKTallyAttributes& customAttributes);
  std::string description() const override;

  void addPredefinedAttribute(const platform::Value& value, const std::string& key);
  // Only a number is added.
  void addPredefinedNumber(const platform::Value& value, const std::string& key);
  // A string, or a number as its text; anything else is left out.
  void addPredefinedString(const platform::Value& value, const std::string& key);

  // The price times 1000000 in decimal arithmetic; null for none.
  static platform::Value serializePriceToMicros(const std::optional<CRKDecimal>& price);
  // "true" or "false" from a number's truth; null for none.
  static platform::Value serializeSuccess(const platform::Value& success);
  // The number's integer part as a 32-bit integer; null for none.
  static platform::Value serializeNSNumberAsInteger(const platform::Value& number);
};

// The twelve predefined events. Strings and numbers given as null are left out.
using CRKText = std::optional<std::string>;

class CRKTallyAddToCartEvent : public CRKTallyPredefinedEvent {
 public:
  CRKTallyAddToCartEvent(const std::optional<CRKDecimal>& price, const CRKText& currency,
                         const CRKText& itemName, const CRKText& itemType, const CRKText& itemId,
                         const CRKTallyAttributes& customAttributes = {});
};
class CRKTallyPurchaseEvent : public CRKTallyPredefinedEvent {
 public:
  CRKTallyPurchaseEvent(const std::optional<CRKDecimal>& price, const CRKText& currency,
                        const platform::Value& success, const CRKText& itemName,
                        const CRKText& itemId, const CRKText& itemType,
                        const CRKTallyAttributes& customAttributes = {});
};
class CRKTallyStartCheckoutEvent : public CRKTallyPredefinedEvent {
 public:
  CRKTallyStartCheckoutEvent(const std::optional<CRKDecimal>& price, const CRKText& currency,
                             const platform::Value& itemCount,
                             const CRKTallyAttributes& customAttributes = {});
};
class CRKTallySignUpEvent : public CRKTallyPredefinedEvent {
 public:
  CRKTallySignUpEvent(const CRKText& method, const platform::Value& success,
                      const CRKTallyAttributes& customAttributes = {});
};
class CRKTallyLoginEvent : public CRKTallyPredefinedEvent {
 public:
  CRKTallyLoginEvent(const CRKText& method, const platform::Value& success,
                     const CRKTallyAttributes& customAttributes = {});
};
class CRKTallyShareEvent : public CRKTallyPredefinedEvent {
 public:
  CRKTallyShareEvent(const CRKText& method, const CRKText& contentName, const CRKText& contentType,
                     const CRKText& contentId, const CRKTallyAttributes& customAttributes = {});
};
class CRKTallyInviteEvent : public CRKTallyPredefinedEvent {
 public:
  explicit CRKTallyInviteEvent(const CRKText& method,
                               const CRKTallyAttributes& customAttributes = {});
};
class CRKTallySearchEvent : public CRKTallyPredefinedEvent {
 public:
  explicit CRKTallySearchEvent(const CRKText& query,
                               const CRKTallyAttributes& customAttributes = {});
};
class CRKTallyContentViewEvent : public CRKTallyPredefinedEvent {
 public:
  CRKTallyContentViewEvent(const CRKText& contentName, const CRKText& contentType,
                           const CRKText& contentId,
                           const CRKTallyAttributes& customAttributes = {});
};
class CRKTallyRateEvent : public CRKTallyPredefinedEvent {
 public:
  CRKTallyRateEvent(const platform::Value& rating, const CRKText& contentName,
                    const CRKText& contentType, const CRKText& contentId,
                    const CRKTallyAttributes& customAttributes = {});
};
class CRKTallyLevelStartEvent : public CRKTallyPredefinedEvent {
 public:
  explicit CRKTallyLevelStartEvent(const CRKText& levelName,
                                   const CRKTallyAttributes& customAttributes = {});
};
class CRKTallyLevelEndEvent : public CRKTallyPredefinedEvent {
 public:
  CRKTallyLevelEndEvent(const CRKText& levelName, const platform::Value& score,
                        const platform::Value& success,
                        const CRKTallyAttributes& customAttributes = {});
};
