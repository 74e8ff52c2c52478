#pragma once

// Conversions between the tag manager's dynamic objects (TAGObject.h) and its typed values
// (TAGPValue), and from either to a string, number, 64-bit integer, double or boolean.
//
// No conversion throws. A failure writes one error line through TAGLog and answers a fallback
// object that is made once for the process; callers detect failure by comparing the pointer
// with the fallback (`TAGTypes::valueToString(v) == TAGTypes::defaultString()`), never by
// content. One failure inside a list, map or template fails the whole composite.
//
// Values and objects nested deeper than TAGPBMessage::kRecursionLimit levels are refused the same
// way (error line, fallback), so no conversion can exhaust the stack. A conversion pays the budget
// of the work on its thread (TAGBudget::charge) for each object, value and text it builds, before
// it builds it, and fails the same way once that budget is spent.
//
// Every function is stateless and may run on any thread at once.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tagmanager/core/TAGBoolean.h"
#include "tagmanager/core/TAGObject.h"
#include "tagmanager/core/TAGPBMessage.h"

class TAGTypes {
 public:
  // nil gives defaultString; a list "[a, b]" and a map "{k=v, ...}" with each element converted
  // the same way; a number its standard text; anything else its description.
  static TAGStringPtr objectToString(const TAGObjectPtr& object);
  // A number as it is; anything else parseNumber of its text.
  static TAGNumberPtr objectToNumber(const TAGObjectPtr& object);
  // An integral number as a new Integer number; anything else parseInt64 of its text.
  static TAGNumberPtr objectToInt64(const TAGObjectPtr& object);
  // A floating number as a new Double number; anything else parseDouble of its text.
  static TAGNumberPtr objectToDouble(const TAGObjectPtr& object);
  // A TAGBoolean as it is; anything else parseBoolean of its text.
  static TAGBooleanPtr objectToBoolean(const TAGObjectPtr& object);

  // The object conversions applied to valueToObject of the value.
  static TAGStringPtr valueToString(const TAGPValue* value);
  static TAGNumberPtr valueToNumber(const TAGPValue* value);
  static TAGNumberPtr valueToInt64(const TAGPValue* value);
  static TAGNumberPtr valueToDouble(const TAGPValue* value);
  static TAGBooleanPtr valueToBoolean(const TAGPValue* value);

  // String -> String; list -> List; map -> Map; a floating number -> String of its text; an
  // integral number -> Integer; TAGBoolean -> Boolean; anything else (nil included) -> an error
  // line and defaultValue.
  static TAGPValuePtr objectToValue(const TAGObjectPtr& object);
  // The dynamic object of a value, or nil (after an error line) when it has none: macro
  // references, function ids, tag references, uneven maps, and composites holding one of them.
  static TAGObjectPtr valueToObject(const TAGPValue* value);

  static TAGPValuePtr functionIdToValue(const std::string& functionId);
  static TAGPValuePtr macroReferenceToValue(const std::string& macroName,
                                            std::span<const int> escapings = {});
  // A Template sharing the tokens, flagged as containing references when any token is.
  static TAGPValuePtr templateToValue(const std::vector<TAGPValuePtr>& tokens);

  // The text as a number (numberWithString), else an error line and defaultNumber.
  static TAGNumberPtr parseNumber(std::string_view text);
  // parseNumber read as a 64-bit integer (doubles truncate toward zero), else defaultInt64.
  static TAGNumberPtr parseInt64(std::string_view text);
  // parseNumber read as a double, else defaultDouble.
  static TAGNumberPtr parseDouble(std::string_view text);
  // "true" or "false" in any case, else an error line and defaultBoolean.
  static TAGBooleanPtr parseBoolean(std::string_view text);
  // The whole text as a signed 64-bit integer, else as a double, else nothing. Leading white space
  // is skipped; anything after the number (white space too) makes it no number.
  static TAGNumberPtr numberWithString(std::string_view text);

  static bool isInt64ableNumber(const TAGObjectPtr& object);
  static bool isDoubleableNumber(const TAGObjectPtr& object);
  // The number read directly; 0 after an error line for anything that is not a number.
  static std::int64_t getInt64(const TAGObjectPtr& object);
  static double getDouble(const TAGObjectPtr& object);

  // The fallbacks, each made once.
  static const TAGNumberPtr& defaultInt64();
  static const TAGNumberPtr& defaultDouble();
  static const TAGNumberPtr& defaultNumber();
  static const TAGStringPtr& defaultString();
  static const TAGListPtr& defaultList();
  static const TAGMapPtr& defaultMap();
  // A String value holding an empty string.
  static const TAGPValuePtr& defaultValue();
  static const TAGBooleanPtr& defaultBoolean();
  static TAGObjectPtr defaultObject() { return nullptr; }
};
