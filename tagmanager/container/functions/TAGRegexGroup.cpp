/*
 * Resolves the arguments, runs one search and picks a capture out of its result. Cheap refusals
 * come first, so the pattern is not run when an argument is missing or the group is unusable.
 * Every failure ends in the default value; a bad group number, a failed search and a capture
 * without text also log an error.
 */
#include "tagmanager/container/functions/TAGRegexGroup.h"

#include "platform/foundation/RegularExpression.h"
#include "tagmanager/container/functions/TAGFunctionValues.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGTypes.h"

TAGPValuePtr TAGRegexGroup::evaluate(const TAGPValueMap& parameters) {
  auto toMatch = TAGFunctionValues::find(parameters, kToMatchKey);
  auto regex = TAGFunctionValues::find(parameters, kRegexKey);
  if (!toMatch || !regex || toMatch == TAGTypes::defaultValue() ||
      regex == TAGTypes::defaultValue()) {
    return TAGTypes::defaultValue();
  }

  std::int64_t group = 1;
  if (auto groupValue = TAGFunctionValues::find(parameters, kGroupKey)) {
    auto number = TAGTypes::valueToNumber(groupValue.get());
    if (number == TAGTypes::defaultNumber()) {
      TAGLog::error("Invalid group number: " + TAGTypes::valueToString(groupValue.get())->string());
      return TAGTypes::defaultValue();
    }
    // Refused before the conversion, since the value later becomes an unsigned index; no line is
    // logged.
    if (number->doubleValue() < 0) return TAGTypes::defaultValue();
    group = number->int64Value();
  }

  const std::string pattern = TAGTypes::valueToString(regex.get())->string();
  auto match = TAGFunctionValues::firstRegexMatch(
      pattern, TAGTypes::valueToString(toMatch.get())->string(),
      TAGFunctionValues::booleanArgument(parameters, kIgnoreCaseKey));
  // An error is told apart from a search that found nothing, which is an ok result with an empty
  // value and logs nothing.
  if (!match.ok()) {
    TAGLog::error(match.error().code == platform::RegularExpression::kInvalidPatternError
                      ? "Invalid regex pattern: " + pattern
                      : "Regex match failed: " + pattern + ": " +
                            match.error().localizedDescription());
    return TAGTypes::defaultValue();
  }
  // Entry 0 is the whole match, so a pattern with two captures has three entries and group 3 is
  // the first one refused.
  if (!match.value() || group >= static_cast<std::int64_t>(match.value()->groups.size())) {
    return TAGTypes::defaultValue();
  }
  const auto& text = match.value()->groups[static_cast<std::size_t>(group)];
  // An optional capture can be skipped: "a(b)?c" on "ac" matches, yet group 1 has no text.
  if (!text) {
    TAGLog::error("Regex group " + std::to_string(group) +
                  " took no part in the match: " + pattern);
    return TAGTypes::defaultValue();
  }
  return TAGFunctionValues::string(*text);
}
