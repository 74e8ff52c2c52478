/*
 * Applies escaping codes to macro results and does the URL encoding behind them. A list of codes
 * is folded through applyEscaping, which admits only string values and sends EscapeUri on to
 * escapeUri; the encoded text then becomes a value again through TAGTypes.
 */
#include "tagmanager/core/TAGValueEscapeUtil.h"

#include "platform/foundation/PercentEncoding.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGTypes.h"

TAGPValueAndStatic TAGValueEscapeUtil::applyEscapings(std::span<const int> escapings,
                                                      const TAGPValueAndStatic& value) {
  TAGPValueAndStatic result = value;
  for (int escaping : escapings) result = applyEscaping(escaping, result);
  return result;
}

TAGPValueAndStatic TAGValueEscapeUtil::applyEscaping(int escaping,
                                                     const TAGPValueAndStatic& value) {
  // The null test must come first because the type check dereferences the value. escapeUri repeats
  // neither check and relies on this one.
  if (!value.value || !isValidStringType(*value.value)) {
    TAGLog::error("Escaping can only be applied to strings.");
    return value;
  }
  if (escaping == TAGPValue::EscapeUri) return escapeUri(value);
  TAGLog::error("Unsupported Value Escaping: " + std::to_string(escaping));
  return value;
}

TAGPValueAndStatic TAGValueEscapeUtil::escapeUri(const TAGPValueAndStatic& value) {
  // Percent-encoding at most triples the text: that is paid before it is built.
  if (!TAGBudget::charge(3 * value.value->string().size())) return value;
  auto encoded = TAGString::make(urlEncode(value.value->string()));
  return {TAGTypes::objectToValue(encoded), value.isStatic};
}

std::string TAGValueEscapeUtil::urlEncode(std::string_view text) {
  return platform::PercentEncoding::encode(text, platform::URLCharacterSet::unreserved());
}

// Must use the same character set as urlEncode, or the two would disagree. For "a b" it counts 1 +
// 3 + 1 = 5, the length of "a%20b".
std::size_t TAGValueEscapeUtil::urlEncodedLength(std::string_view text) {
  const auto& kept = platform::URLCharacterSet::unreserved();
  std::size_t length = 0;
  for (char c : text) length += kept.contains(c) ? 1 : 3;
  return length;
}

std::optional<std::string> TAGValueEscapeUtil::urlDecode(std::string_view text) {
  return platform::PercentEncoding::decode(text);
}

// The presence checks matter because an unset field still reads as its default; a string set to
// empty passes.
bool TAGValueEscapeUtil::isValidStringType(const TAGPValue& value) {
  return value.has_type() && value.type() == TAGPValue::String && value.has_string();
}
