/*
 * Reads typed values out of a parsed JSON map, with one lookup that checks the kind, reports a
 * mismatch and tries a repair. The getters ending in OrNil go through that lookup and check the
 * kind of what comes back; the others replace an absent result with the caller's default.
 * boolForKey departs from this path by reading strings itself. The number parser is the only state
 * held here, while the mismatch events go to VVAdClientEventManager.
 */
#include "ads/core/util/VVAdDictionary.h"

#include <cmath>

#include "ads/core/VVAdClientEventManager.h"
#include "ads/core/util/VVAdUtility.h"
#include "platform/app/DeviceFacts.h"
#include "platform/foundation/NumberParser.h"

namespace {

// Tests the kind only, never the content: the string "15" does not match Number and has to go
// through the repair. Null does not get this far, because the lookup treats it as absent first.
bool matches(const platform::Value& value, VVAdValueClass expected) {
  switch (expected) {
    case VVAdValueClass::Any: return true;
    case VVAdValueClass::String: return value.isString();
    case VVAdValueClass::Number: return value.isNumber();
    case VVAdValueClass::Dictionary: return value.isMap();
    case VVAdValueClass::Array: return value.isList();
  }
  return false;
}

const char* expectedName(VVAdValueClass expected) {
  switch (expected) {
    case VVAdValueClass::String: return "NSString";
    case VVAdValueClass::Number: return "NSNumber";
    case VVAdValueClass::Dictionary: return "NSDictionary";
    case VVAdValueClass::Array: return "NSArray";
    case VVAdValueClass::Any: break;
  }
  return "NSObject";
}

// Built once, on first use, with the locale of that moment; a later change of locale does not
// reach it.
const platform::NumberParser& defaultFormatter() {
  static const platform::NumberParser parser(platform::DeviceFacts::shared().localeIdentifier());
  return parser;
}

// The result is always filled, either with the number found or with the default, which is why
// numberForKey can dereference it unchecked.
std::optional<platform::Value> numberOrDefault(const platform::Value& dictionary,
                                               std::string_view key, platform::Value orDefault) {
  auto number = numberForKeyOrNil(dictionary, key);
  return number ? *number : orDefault;
}

}  // namespace

std::string VVAdClassName(const platform::Value& value) {
  using Type = platform::Value::Type;
  switch (value.type()) {
    case Type::Null: return "NSNull";
    case Type::Bool:
    case Type::Integer:
    case Type::Double: return "NSNumber";
    case Type::String: return "NSString";
    case Type::Data: return "NSData";
    case Type::Date: return "NSDate";
    case Type::List: return "NSArray";
    case Type::Map: return "NSDictionary";
  }
  return "NSObject";
}

// The lookup behind the typed getters. A matching value is returned as it is; a mismatch is
// reported first and then handed to attemptRecoveryOfObject, so even a successful repair leaves
// one event behind.
std::optional<platform::Value> objectForKeyOrNil(const platform::Value& dictionary,
                                                 std::string_view key, VVAdValueClass expected) {
  const auto* map = dictionary.asMap();
  const platform::Value* value = map ? map->find(key) : nullptr;
  // A receiver that is not a map, a missing key and a JSON null all end here, before any event is
  // recorded.
  if (!value || value->isNull()) return std::nullopt;
  if (matches(*value, expected)) return *value;
  std::string text = "Object " + value->description() + " for key " + std::string(key) +
                     " did not match class. Expected: " + expectedName(expected) +
                     " Actual: " + VVAdClassName(*value) + ".";
  VVAdClientEventManager::addClientEvent(VVAdClientEventManager::createErrorEventWithMessage(text));
  VVAdUtility::displayVerboseDebugMessage(text);
  return attemptRecoveryOfObject(*value, expected);
}

// Only two conversions exist: the number 300 wanted as a string becomes "300", and the string "15"
// wanted as a number becomes 15. For any other pair, such as a list wanted as a map, the result is
// absent and the caller's default applies.
std::optional<platform::Value> attemptRecoveryOfObject(const std::optional<platform::Value>& object,
                                                       VVAdValueClass expected) {
  if (!object) return std::nullopt;
  if (expected == VVAdValueClass::String && object->isNumber()) return object->description();
  if (expected == VVAdValueClass::Number && object->isString()) {
    return safeNumberFromString(*object);
  }
  return std::nullopt;
}

std::optional<platform::Value> safeNumberFromString(const platform::Value& object) {
  if (object.isNumber()) return object;
  if (const auto* text = object.string()) return defaultFormatter().parse(*text);
  return std::nullopt;
}

std::optional<platform::Value> objectForKeyOrNil(const platform::Value& dictionary,
                                                 std::string_view key) {
  return objectForKeyOrNil(dictionary, key, VVAdValueClass::Any);
}

// With the class Any every value matches, so the default replaces just a missing or null value and
// no mismatch event arises.
platform::Value objectForKey(const platform::Value& dictionary, std::string_view key,
                             platform::Value orDefault) {
  return objectForKeyOrNil(dictionary, key).value_or(std::move(orDefault));
}

std::optional<std::string> stringForKeyOrNil(const platform::Value& dictionary,
                                             std::string_view key) {
  auto value = objectForKeyOrNil(dictionary, key, VVAdValueClass::String);
  if (!value || !value->string()) return std::nullopt;
  return *value->string();
}

std::string stringForKey(const platform::Value& dictionary, std::string_view key,
                         std::string orDefault) {
  return stringForKeyOrNil(dictionary, key).value_or(std::move(orDefault));
}

std::optional<platform::Value> numberForKeyOrNil(const platform::Value& dictionary,
                                                 std::string_view key) {
  auto value = objectForKeyOrNil(dictionary, key, VVAdValueClass::Number);
  if (!value || !value->isNumber()) return std::nullopt;
  return value;
}

// The default is returned untouched, so its kind is the caller's choice; the typed getters below
// rely on passing a numeric one.
platform::Value numberForKey(const platform::Value& dictionary, std::string_view key,
                             platform::Value orDefault) {
  return *numberOrDefault(dictionary, key, std::move(orDefault));
}

// Reading "abc" with default 20 fails the repair and gives 20, while 2.5 gives 2.
std::int64_t integerForKey(const platform::Value& dictionary, std::string_view key,
                           std::int64_t orDefault) {
  return numberForKey(dictionary, key, orDefault).intOr(orDefault);
}

// The default travels as a double, so one above 2^53 may come back rounded. UINT64_MAX survives:
// as a double it is 2^64, which the upper bound below turns back into UINT64_MAX.
std::uint64_t unsignedIntegerForKey(const platform::Value& dictionary, std::string_view key,
                                    std::uint64_t orDefault) {
  auto number = numberForKey(dictionary, key, static_cast<double>(orDefault));
  if (number.isDouble()) {
    double value = *number.number();
    // NaN, the infinities, zero and negative doubles become 0, since converting a NaN or an
    // out-of-range double to an unsigned integer is undefined.
    if (!std::isfinite(value) || value <= 0) return 0;
    // The bound lies a little under 2^64, about 1.845e19, so each double that reaches the cast
    // fits; those from the bound up saturate.
    if (value >= 1.8e19) return UINT64_MAX;
    return static_cast<std::uint64_t>(value);
  }
  return static_cast<std::uint64_t>(number.intOr(0));
}

double doubleForKey(const platform::Value& dictionary, std::string_view key, double orDefault) {
  return numberForKey(dictionary, key, orDefault).doubleOr(orDefault);
}

float CGFloatForKey(const platform::Value& dictionary, std::string_view key, float orDefault) {
  return static_cast<float>(numberForKey(dictionary, key, orDefault).doubleOr(orDefault));
}

// Strings are handled before numberForKey, which would record a mismatch and could not parse a
// word such as "true". For " -007" the loop passes the blank, the sign and both zeros, then finds
// '7' and answers true; "no" stops at 'n' and answers false.
bool boolForKey(const platform::Value& dictionary, std::string_view key, bool orDefault) {
  const auto* map = dictionary.asMap();
  const platform::Value* raw = map ? map->find(key) : nullptr;
  if (raw && raw->string()) {
    std::string_view text = *raw->string();
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\f' || text[i] == '\v')) {
      ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    // Nothing is left after the prefix, as with "", "+" or "000": the answer is false even when
    // the default is true.
    if (i >= text.size()) return false;
    char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
  }
  // A missing value yields the default here, read as 1 or 0 and compared with zero, so it comes
  // back unchanged.
  return numberForKey(dictionary, key, orDefault).doubleOr(0) != 0;
}

std::optional<platform::Value> dictionaryForKeyOrNil(const platform::Value& dictionary,
                                                     std::string_view key) {
  auto value = objectForKeyOrNil(dictionary, key, VVAdValueClass::Dictionary);
  if (!value || !value->isMap()) return std::nullopt;
  return value;
}

// The default need not be a map; it is handed back as given, whatever its kind.
platform::Value dictionaryForKey(const platform::Value& dictionary, std::string_view key,
                                 platform::Value orDefault) {
  return dictionaryForKeyOrNil(dictionary, key).value_or(std::move(orDefault));
}

std::optional<platform::Value> arrayForKeyOrNil(const platform::Value& dictionary,
                                                std::string_view key) {
  auto value = objectForKeyOrNil(dictionary, key, VVAdValueClass::Array);
  if (!value || !value->isList()) return std::nullopt;
  return value;
}

platform::Value arrayForKey(const platform::Value& dictionary, std::string_view key,
                            platform::Value orDefault) {
  return arrayForKeyOrNil(dictionary, key).value_or(std::move(orDefault));
}
