#include "tagmanager/container/functions/TAGPredicate.h"

#include <algorithm>

#include "platform/foundation/RegularExpression.h"
#include "tagmanager/container/functions/TAGFunctionValues.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGTypes.h"

namespace {

bool isFloating(const TAGNumber& n) { return n.storage() == TAGNumber::Storage::Double; }

std::partial_ordering compare(const TAGNumber& a, const TAGNumber& b) {
  if (!isFloating(a) && !isFloating(b)) return a.int64Value() <=> b.int64Value();
  // long double holds every int64 exactly, so a large integer still orders against a double.
  auto wide = [](const TAGNumber& n) {
    return isFloating(n) ? static_cast<long double>(n.doubleValue())
                         : static_cast<long double>(n.int64Value());
  };
  return wide(a) <=> wide(b);
}

}  // namespace

TAGPValuePtr TAGPredicate::evaluate(const TAGPValueMap& parameters) {
  bool answer = false;
  auto arg0 = TAGFunctionValues::find(parameters, kArg0Key);
  auto arg1 = TAGFunctionValues::find(parameters, kArg1Key);
  const bool holdsDefault = std::any_of(parameters.begin(), parameters.end(), [](const auto& p) {
    return p.second == TAGTypes::defaultValue();
  });
  if (!holdsDefault && arg0 && arg1) answer = evaluateNoDefaultValues(*arg0, *arg1, parameters);
  return TAGFunctionValues::boolean(answer);
}

bool TAGStringPredicate::evaluateNoDefaultValues(const TAGPValue& arg0, const TAGPValue& arg1,
                                                 const TAGPValueMap& parameters) {
  auto a = TAGTypes::valueToString(&arg0);
  auto b = TAGTypes::valueToString(&arg1);
  if (a == TAGTypes::defaultString() || b == TAGTypes::defaultString()) return false;
  return evaluateWithArg0(a->string(), b->string(), parameters);
}

bool TAGNumberPredicate::evaluateNoDefaultValues(const TAGPValue& arg0, const TAGPValue& arg1,
                                                 const TAGPValueMap&) {
  auto a = TAGTypes::valueToNumber(&arg0);
  auto b = TAGTypes::valueToNumber(&arg1);
  if (a == TAGTypes::defaultNumber() || b == TAGTypes::defaultNumber()) return false;
  return evaluateWithArg0(compare(*a, *b));
}

bool TAGContains::evaluateWithArg0(const std::string& a, const std::string& b,
                                   const TAGPValueMap&) {
  return a.find(b) != std::string::npos;
}

bool TAGEndsWith::evaluateWithArg0(const std::string& a, const std::string& b,
                                   const TAGPValueMap&) {
  return a.ends_with(b);
}

bool TAGEquals::evaluateWithArg0(const std::string& a, const std::string& b, const TAGPValueMap&) {
  return a == b;
}

bool TAGStartsWith::evaluateWithArg0(const std::string& a, const std::string& b,
                                     const TAGPValueMap&) {
  return a.starts_with(b);
}

bool TAGRegex::evaluateWithArg0(const std::string& a, const std::string& b,
                                const TAGPValueMap& parameters) {
  if (b.empty()) return true;
  auto regex = platform::RegularExpression::compile(
      b, {.caseInsensitive = TAGFunctionValues::booleanArgument(parameters, "ignore_case")});
  if (!regex.ok()) return false;
  auto matches = regex->matches(a);
  if (!matches.ok()) {
    TAGLog::warning("Regex match failed: " + b + ": " + matches.error().localizedDescription());
    return false;
  }
  return matches.value();
}

// "Not ascending" and "not descending" also hold for unordered (NaN) pairs.
bool TAGGreaterEquals::evaluateWithArg0(std::partial_ordering order) {
  return order != std::partial_ordering::less;
}
bool TAGGreaterThan::evaluateWithArg0(std::partial_ordering order) {
  return order == std::partial_ordering::greater;
}
bool TAGLessEquals::evaluateWithArg0(std::partial_ordering order) {
  return order != std::partial_ordering::greater;
}
bool TAGLessThan::evaluateWithArg0(std::partial_ordering order) {
  return order == std::partial_ordering::less;
}
