/*
 * Turns the facts of an analytics event into the dictionary that is reported for it. The base
 * constructor filters the caller's custom attributes first; the constructor of a predefined event
 * then converts its own arguments and adds them to a second dictionary. A missing or unusable
 * argument becomes a null value on the way and is dropped, so its key is simply absent. Both
 * dictionaries are filled through addAttribute(), which holds the limits on type, count and
 * length, and payloadDictionary() joins them with the metadata. Prices go through a decimal type
 * so that they are scaled without binary rounding.
 */
#include "kits/tally/CRKTallyEvent.h"

#include <charconv>
#include <cstdlib>
#include <limits>

#include "kits/core/DZDLog.h"
#include "kits/tally/CRKUTF16.h"

namespace {

// Applies to each dictionary by itself: custom attributes take no room from predefined ones.
constexpr std::size_t kMaxAttributes = 21;
// Measured in the units CRKUTF16 counts, not in the bytes of the string.
constexpr std::size_t kMaxAttributeLength = 100;
// Every number of 18 digits fits a signed 64-bit integer, whose largest value is about 9.2e18; not
// every number of 19 digits does.
constexpr int kMaxDigits = 18;

std::string mapDescription(const platform::ValueMap& map) { return platform::Value(map).description(); }

}  // namespace

// Reads a sign, digits with at most one point, and an optional power of ten into mantissa and
// exponent. "12.50" becomes 1250 with exponent -2, and "0.05" becomes 5 with exponent -2. Text
// without a digit, with anything left over, or with more than 18 digits after the leading zeros
// gives none.
std::optional<CRKDecimal> CRKDecimal::fromString(std::string_view text) {
  std::size_t at = 0;
  bool negative = false;
  // Either sign is consumed, but only a minus is remembered.
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  std::int64_t mantissa = 0;
  int exponent = 0;
  int digits = 0;
  bool seenDigit = false;
  bool seenPoint = false;
  for (; at < text.size(); ++at) {
    char c = text[at];
    if (c == '.' && !seenPoint) {
      seenPoint = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    seenDigit = true;
    // Leading zeros do not count towards the digit limit. After the point they still move the
    // exponent, which is how "0.05" reaches -2 with a single digit.
    if (mantissa == 0 && c == '0') {
      if (seenPoint) --exponent;
      continue;
    }
    // Zeros after the first other digit do count, so a 1 followed by 18 zeros is refused here,
    // while "1e18" is accepted.
    if (++digits > kMaxDigits) return std::nullopt;
    mantissa = mantissa * 10 + (c - '0');
    if (seenPoint) --exponent;
  }
  if (!seenDigit) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    std::string_view power = text.substr(at + 1);
    // from_chars takes a minus but no plus, so a plus is removed first.
    if (power.starts_with('+')) power.remove_prefix(1);
    int value = 0;
    auto [end, error] = std::from_chars(power.data(), power.data() + power.size(), value);
    // The number has to reach the end of the text: "1e" and "1e5x" both give none.
    if (error != std::errc() || end != power.data() + power.size()) return std::nullopt;
    exponent += value;
    at = text.size();
  }
  // Reached with text left over by input such as "12a" or a second point in "1.2.3".
  if (at != text.size()) return std::nullopt;
  // Zero has one form: "0.00" and "-0" both end as mantissa 0 with exponent 0.
  return CRKDecimal(negative ? -mantissa : mantissa, mantissa == 0 ? 0 : exponent);
}

// Multiplies the mantissas and adds the exponents, so the result is exact or there is none.
std::optional<CRKDecimal> CRKDecimal::multipliedBy(const CRKDecimal& other) const {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(mantissa_, other.mantissa_, &product)) return std::nullopt;
  // Keeps the parser's bound of 18 digits for products too. Times 1000000, a mantissa of up to 12
  // digits passes, while 1000000000000 would give 10^18 and is refused.
  if (product > 999'999'999'999'999'999 || product < -999'999'999'999'999'999) return std::nullopt;
  return CRKDecimal(product, product == 0 ? 0 : exponent_ + other.exponent_);
}

// Gives an integer whenever the value is whole and fits 64 bits, and otherwise the nearest double.
platform::Value CRKDecimal::numberValue() const {
  std::int64_t mantissa = mantissa_;
  int exponent = exponent_;
  // Removes zeros that only balance a negative exponent: 1250000000 with exponent -2 becomes
  // 12500000 with exponent 0. It stops at the first digit that is a real fraction.
  while (exponent < 0 && mantissa % 10 == 0) {
    mantissa /= 10;
    ++exponent;
  }
  // Writes out a positive exponent, so 5 with exponent 3 becomes 5000. The bound makes sure that
  // the next factor of ten cannot overflow.
  while (exponent > 0 && std::abs(mantissa) <= std::numeric_limits<std::int64_t>::max() / 10) {
    mantissa *= 10;
    --exponent;
  }
  if (exponent == 0) return platform::Value(static_cast<long long>(mantissa));
  // One conversion from text rounds once, where repeated division would round at each step. The
  // text has no decimal point, so the locale's point character does not matter.
  std::string text = std::to_string(mantissa) + "e" + std::to_string(exponent);
  return platform::Value(std::strtod(text.c_str(), nullptr));
}

// Custom attributes are filtered once, here, so later readers see only entries within the limits.
// The key is kept beside the metadata and does not go into the payload.
CRKTallyEvent::CRKTallyEvent(std::string key, platform::ValueMap metadata,
                             const CRKTallyAttributes& customAttributes)
    : key_(std::move(key)),
      metadata_(std::move(metadata)),
      customAttributes_(filterCustomAttributes(customAttributes)) {}

// Works on a copy of the metadata, so it can be called repeatedly. Both attribute dictionaries are
// set even when they are empty.
platform::ValueMap CRKTallyEvent::payloadDictionary() const {
  platform::ValueMap payload = metadata_;
  payload.set("predefined_attributes", predefinedAttributes_);
  payload.set("custom_attributes", customAttributes_);
  return payload;
}

// Entries are taken in the order of the given attributes, so beyond the limit the later ones are
// lost. Refused entries take up no place.
platform::ValueMap CRKTallyEvent::filterCustomAttributes(const CRKTallyAttributes& attributes) {
  platform::ValueMap filtered;
  for (const auto& [key, value] : attributes) addAttribute(value, key, filtered);
  return filtered;
}

// The one way into either dictionary. A null key or value is skipped without a log message,
// because an argument that was not given arrives like that; the other refusals are logged. Nothing
// is reported back to the caller.
void CRKTallyEvent::addAttribute(const platform::Value& value, const platform::Value& key,
                                 platform::ValueMap& dictionary) {
  if (value.isNull() || key.isNull()) return;
  // The check comes before the key is looked at, so a full dictionary of 21 takes no further call,
  // not even one for a key it already has.
  if (dictionary.size() >= kMaxAttributes) {
    DZDLogProblem(
        "[Vovudivirez:Tally] Maximum number of Event attributes exceeded. Ignoring attribute");
    return;
  }
  if (!key.isString()) {
    DZDLogProblem("[Vovudivirez:Tally] Event attribute keys must be of type NSString. Ignoring entry " +
                  key.description() + ":" + value.description());
    return;
  }
  if (!validAttributeValue(value)) {
    DZDLogProblem(
        "[Vovudivirez:Tally] Event attribute values must be of type NSString or NSNumber. Ignoring "
        "entry " +
        key.description() + ":" + value.description());
    return;
  }
  // The key is known to be a string by now, and truncating keeps it one, so the pointer can be
  // followed. Keys are cut to the same length as values.
  dictionary.set(*truncateAttribute(key).string(), truncateAttribute(value));
}

bool CRKTallyEvent::validAttributeValue(const platform::Value& value) {
  return value.isNumber() || value.isString();
}

// Numbers have no string and come back unchanged, as does text of exactly 100 units; with 101
// units the first 100 are kept and the cut is logged.
platform::Value CRKTallyEvent::truncateAttribute(const platform::Value& value) {
  const std::string* text = value.string();
  if (!text || CRKUTF16(*text).size() <= kMaxAttributeLength) return value;
  DZDLogProblem(
      "[Vovudivirez:Tally] Maximum length for an Event attributes exceeded. Truncating to " +
      std::to_string(kMaxAttributeLength) + " characters.");
  return platform::Value(CRKUTF16Prefix(*text, kMaxAttributeLength));
}

// Without a name there is no event and the caller gets a null pointer. An empty name is still a
// name and makes one.
std::shared_ptr<CRKTallyCustomEvent> CRKTallyCustomEvent::make(
    const std::optional<std::string>& name, const CRKTallyAttributes& attributes) {
  if (!name) return nullptr;
  return std::shared_ptr<CRKTallyCustomEvent>(new CRKTallyCustomEvent(*name, attributes));
}

// The name goes into the metadata, which does not pass through addAttribute(), so it has to be
// truncated here.
CRKTallyCustomEvent::CRKTallyCustomEvent(const std::string& name,
                                         const CRKTallyAttributes& attributes)
    : CRKTallyEvent("custom", {{"custom_type", truncateAttribute(platform::Value(name))}},
                    attributes) {}

// Shows the custom attributes alone; the name is in the metadata and does not appear.
std::string CRKTallyCustomEvent::description() const {
  return "CRKTallyCustomEvent { " + mapDescription(customAttributes()) + " }";
}

// The type is stored in the metadata as given. The predefined attributes are still empty when this
// returns, and the derived constructor fills them.
CRKTallyPredefinedEvent::CRKTallyPredefinedEvent(std::string type,
                                                 const CRKTallyAttributes& customAttributes)
    : CRKTallyEvent("predefined", {{"predefined_type", std::move(type)}}, customAttributes) {}

std::string CRKTallyPredefinedEvent::description() const {
  return "CRKTallyPredefinedEvent { " + mapDescription(predefinedAttributes()) +
         " customAttributes=" + mapDescription(customAttributes()) + "}";
}

void CRKTallyPredefinedEvent::addPredefinedAttribute(const platform::Value& value,
                                                     const std::string& key) {
  addAttribute(value, platform::Value(key), predefinedAttributes_);
}

// A null from the serialize functions is not a number, so a missing price or count ends here
// without a log message.
void CRKTallyPredefinedEvent::addPredefinedNumber(const platform::Value& value,
                                                  const std::string& key) {
  if (value.isNumber()) addPredefinedAttribute(value, key);
}

// A number is accepted and stored as its description text. Null and other kinds are dropped
// without a log message.
void CRKTallyPredefinedEvent::addPredefinedString(const platform::Value& value,
                                                  const std::string& key) {
  if (value.isString()) return addPredefinedAttribute(value, key);
  if (value.isNumber()) addPredefinedAttribute(platform::Value(value.description()), key);
}

// Scales the price to millionths: "0.99" is 99 with exponent -2, which becomes 99000000 with
// exponent -2 and then 990000. A product of more than 18 digits gives null, so the attribute is
// left out and not sent rounded.
platform::Value CRKTallyPredefinedEvent::serializePriceToMicros(
    const std::optional<CRKDecimal>& price) {
  if (!price) return {};
  // Parsed once, on first use; the literal is valid, so there is a value to take.
  static const CRKDecimal kMillion = *CRKDecimal::fromString("1000000");
  auto micros = price->multipliedBy(kMillion);
  return micros ? micros->numberValue() : platform::Value();
}

// Gives the words "true" and "false" as strings, which lets the result go through
// addPredefinedString(). A value without a truth value gives null and so no attribute.
platform::Value CRKTallyPredefinedEvent::serializeSuccess(const platform::Value& success) {
  auto truth = success.boolean();
  if (!truth) return {};
  return platform::Value(*truth ? "true" : "false");
}

// Cuts the fraction off towards zero, so 4.9 becomes 4, and then keeps the low 32 bits.
platform::Value CRKTallyPredefinedEvent::serializeNSNumberAsInteger(const platform::Value& number) {
  auto value = number.number();
  if (!value) return {};
  return platform::Value(static_cast<std::int32_t>(static_cast<std::int64_t>(*value)));
}

namespace {
// Absent text becomes null and is dropped later, while empty text stays a string and is reported.
platform::Value text(const CRKText& value) {
  return value ? platform::Value(*value) : platform::Value();
}
}  // namespace

// Any argument may be absent and then leaves no key. A price of "2.5" is stored under "item_price"
// as 2500000.
CRKTallyAddToCartEvent::CRKTallyAddToCartEvent(const std::optional<CRKDecimal>& price,
                                               const CRKText& currency, const CRKText& itemName,
                                               const CRKText& itemType, const CRKText& itemId,
                                               const CRKTallyAttributes& customAttributes)
    : CRKTallyPredefinedEvent("add_to_cart", customAttributes) {
  addPredefinedNumber(serializePriceToMicros(price), "item_price");
  addPredefinedString(text(currency), "currency");
  addPredefinedString(text(itemName), "item_name");
  addPredefinedString(text(itemType), "item_type");
  addPredefinedString(text(itemId), "item_id");
}

// Uses the item keys of the add-to-cart event, with the outcome added as the text "true" or
// "false".
CRKTallyPurchaseEvent::CRKTallyPurchaseEvent(const std::optional<CRKDecimal>& price,
                                             const CRKText& currency,
                                             const platform::Value& success,
                                             const CRKText& itemName, const CRKText& itemId,
                                             const CRKText& itemType,
                                             const CRKTallyAttributes& customAttributes)
    : CRKTallyPredefinedEvent("purchase", customAttributes) {
  addPredefinedNumber(serializePriceToMicros(price), "item_price");
  addPredefinedString(text(currency), "currency");
  addPredefinedString(serializeSuccess(success), "success");
  addPredefinedString(text(itemName), "item_name");
  addPredefinedString(text(itemId), "item_id");
  addPredefinedString(text(itemType), "item_type");
}

// The price stands for the whole cart, hence "total_price" where the item events have
// "item_price".
CRKTallyStartCheckoutEvent::CRKTallyStartCheckoutEvent(const std::optional<CRKDecimal>& price,
                                                       const CRKText& currency,
                                                       const platform::Value& itemCount,
                                                       const CRKTallyAttributes& customAttributes)
    : CRKTallyPredefinedEvent("start_checkout", customAttributes) {
  addPredefinedNumber(serializePriceToMicros(price), "total_price");
  addPredefinedString(text(currency), "currency");
  addPredefinedNumber(serializeNSNumberAsInteger(itemCount), "item_count");
}

CRKTallySignUpEvent::CRKTallySignUpEvent(const CRKText& method, const platform::Value& success,
                                         const CRKTallyAttributes& customAttributes)
    : CRKTallyPredefinedEvent("sign_up", customAttributes) {
  addPredefinedString(serializeSuccess(success), "success");
  addPredefinedString(text(method), "method");
}

// Stores the same two attributes as a sign-up, so the type in the metadata is what tells them
// apart.
CRKTallyLoginEvent::CRKTallyLoginEvent(const CRKText& method, const platform::Value& success,
                                       const CRKTallyAttributes& customAttributes)
    : CRKTallyPredefinedEvent("login", customAttributes) {
  addPredefinedString(serializeSuccess(success), "success");
  addPredefinedString(text(method), "method");
}

CRKTallyShareEvent::CRKTallyShareEvent(const CRKText& method, const CRKText& contentName,
                                       const CRKText& contentType, const CRKText& contentId,
                                       const CRKTallyAttributes& customAttributes)
    : CRKTallyPredefinedEvent("share", customAttributes) {
  addPredefinedString(text(method), "method");
  addPredefinedString(text(contentName), "content_name");
  addPredefinedString(text(contentType), "content_type");
  addPredefinedString(text(contentId), "content_id");
}

CRKTallyInviteEvent::CRKTallyInviteEvent(const CRKText& method,
                                         const CRKTallyAttributes& customAttributes)
    : CRKTallyPredefinedEvent("invite", customAttributes) {
  addPredefinedString(text(method), "method");
}

// The query obeys the common length limit, so a long one is reported by its first 100 units.
CRKTallySearchEvent::CRKTallySearchEvent(const CRKText& query,
                                         const CRKTallyAttributes& customAttributes)
    : CRKTallyPredefinedEvent("search", customAttributes) {
  addPredefinedString(text(query), "query");
}

CRKTallyContentViewEvent::CRKTallyContentViewEvent(const CRKText& contentName,
                                                   const CRKText& contentType,
                                                   const CRKText& contentId,
                                                   const CRKTallyAttributes& customAttributes)
    : CRKTallyPredefinedEvent("content_view", customAttributes) {
  addPredefinedString(text(contentName), "content_name");
  addPredefinedString(text(contentType), "content_type");
  addPredefinedString(text(contentId), "content_id");
}

// The type and one attribute share the name "rating". The rating is stored whole, so 4.5 is
// reported as 4.
CRKTallyRateEvent::CRKTallyRateEvent(const platform::Value& rating, const CRKText& contentName,
                                     const CRKText& contentType, const CRKText& contentId,
                                     const CRKTallyAttributes& customAttributes)
    : CRKTallyPredefinedEvent("rating", customAttributes) {
  addPredefinedNumber(serializeNSNumberAsInteger(rating), "rating");
  addPredefinedString(text(contentName), "content_name");
  addPredefinedString(text(contentType), "content_type");
  addPredefinedString(text(contentId), "content_id");
}

CRKTallyLevelStartEvent::CRKTallyLevelStartEvent(const CRKText& levelName,
                                                 const CRKTallyAttributes& customAttributes)
    : CRKTallyPredefinedEvent("level_start", customAttributes) {
  addPredefinedString(text(levelName), "level_name");
}

CRKTallyLevelEndEvent::CRKTallyLevelEndEvent(const CRKText& levelName,
                                             const platform::Value& score,
                                             const platform::Value& success,
                                             const CRKTallyAttributes& customAttributes)
    : CRKTallyPredefinedEvent("level_end", customAttributes) {
  addPredefinedString(text(levelName), "level_name");
  // Unlike a rating, the score is passed on as it is, so a fraction survives; a value that is not
  // a number leaves no key.
  addPredefinedNumber(score, "score");
  addPredefinedString(serializeSuccess(success), "success");
}
