/*
 * Reads, writes and validates model properties by key, and converts loosely typed values into the
 * members' types. Each by-key method looks the key up in the descriptor table of the object's
 * class and hands over to that descriptor's function. The conversions answer nullopt for input
 * they cannot take, which the property setters turn into a wrong-kind error.
 */
#include "platform/store/ModelObject.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace platform::store {

std::string PropertyValue::className() const {
  // The URL, model and list cases are ruled out first, because the last line reads value() without
  // checking it.
  if (url()) return "URL";
  if (auto m = model()) return m->modelClass().name;
  if (models()) return "Array";
  static const char* const kNames[] = {"Null", "Boolean", "Integer", "Double",    "String",
                                       "Data", "Date",    "Array",   "Dictionary"};
  // The type's number is the index, so kNames must keep the order of Value's type enum.
  return kNames[static_cast<int>(value()->type())];
}

Error modelError(std::int64_t code, std::string description) {
  return Error::withDescription(kModelErrorDomain, code, std::move(description));
}

const PropertyDescriptor* ModelClass::property(const std::string& key) const {
  for (const auto& p : properties) {
    if (p.key == key) return &p;
  }
  return nullptr;
}

std::vector<std::string> ModelClass::propertyKeys() const {
  std::vector<std::string> keys;
  for (const auto& p : properties) keys.push_back(p.key);
  return keys;
}

PropertyValue ModelObject::valueForKey(const std::string& key) const {
  const auto* p = modelClass().property(key);
  return p ? p->get(*this) : PropertyValue();
}

OptionalError ModelObject::setValueForKey(const PropertyValue& value, const std::string& key) {
  const auto* p = modelClass().property(key);
  if (!p) {
    return modelError(kModelErrorUnknownKey,
                      modelClass().name + " has no property \"" + key + "\"");
  }
  return p->set(*this, value);
}

OptionalError ModelObject::validateValue(PropertyValue& value, const std::string& key) const {
  const auto* p = modelClass().property(key);
  if (!p) {
    return modelError(kModelErrorUnknownKey,
                      modelClass().name + " has no property \"" + key + "\"");
  }
  // A property without a validator accepts any value and leaves it unchanged.
  return p->validate ? p->validate(*this, value) : std::nullopt;
}

std::vector<std::pair<std::string, PropertyValue>> ModelObject::dictionaryValue() const {
  std::vector<std::pair<std::string, PropertyValue>> values;
  for (const auto& p : modelClass().properties) values.emplace_back(p.key, p.get(*this));
  return values;
}

namespace detail {

OptionalError wrongKind(const PropertyValue& value, const char* wanted) {
  return modelError(
      kModelErrorWrongValueKind,
      "A value of class " + value.className() + " cannot be set where " + wanted + " is expected");
}

std::optional<std::int64_t> integerFrom(const Value& value) {
  if (value.isNumber()) {
    double d = *value.number();
    // Casting a double outside the int64 range is undefined, so NaN, infinities and magnitudes
    // from 9.2e18 up are refused; the limit lies just under 2^63, about 9.223e18.
    if (value.isDouble() && !(std::isfinite(d) && std::fabs(d) < 9.2e18)) return std::nullopt;
    return value.isDouble() ? static_cast<std::int64_t>(d) : *value.integer();
  }
  if (auto s = value.string()) {
    if (s->empty()) return std::nullopt;
    // strtoll reports overflow through errno but never clears it, so an earlier failure would
    // otherwise be taken for this one.
    errno = 0;
    char* end = nullptr;
    long long i = std::strtoll(s->c_str(), &end, 10);
    if (errno == 0 && end && *end == '\0') return i;
    // Text such as "12.7" stops strtoll at the dot, is read again as a double and truncated to 12.
    auto d = doubleFrom(value);
    if (d && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

std::optional<double> doubleFrom(const Value& value) {
  if (value.isNumber()) return value.number();
  if (auto s = value.string()) {
    if (s->empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    double d = std::strtod(s->c_str(), &end);
    // The whole text must be used up, so "12abc" gives nullopt.
    if (errno == 0 && end && *end == '\0' && std::isfinite(d)) return d;
  }
  return std::nullopt;
}

std::optional<std::string> stringFrom(const Value& value) {
  if (auto s = value.string()) return *s;
  if (value.isNumber()) return value.description();
  return std::nullopt;
}

}  // namespace detail

}  // namespace platform::store
