/*
 * Answers the string and numeric predicates in layers. TAGPredicate::evaluate finds both arguments
 * and rules out missing and default ones, the string or number layer converts them and refuses
 * what does not convert, and the concrete class then judges just two strings or one ordering. No
 * state is kept between calls. Substring and regex searches draw on the thread's budget, and
 * running out of it reads as false.
 */
#include "tagmanager/container/functions/TAGPredicate.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "tagmanager/container/functions/TAGFunctionValues.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGTypes.h"

namespace {

bool isFloating(const TAGNumber& n) { return n.storage() == TAGNumber::Storage::Double; }

// Two integers compare as int64; both sides are widened only when one is floating. Going through
// double instead would round 9007199254740993 to 9007199254740992 and call the two equal.
std::partial_ordering compare(const TAGNumber& a, const TAGNumber& b) {
  if (!isFloating(a) && !isFloating(b)) return a.int64Value() <=> b.int64Value();
  // long double holds every int64 exactly, so a large integer still orders against a double.
  auto wide = [](const TAGNumber& n) {
    return isFloating(n) ? static_cast<long double>(n.doubleValue())
                         : static_cast<long double>(n.int64Value());
  };
  return wide(a) <=> wide(b);
}

// Whether the needle occurs in the text, in steps linear in both (a table of the needle's borders,
// then one pass over the text), each charged to the thread's budget as it is taken; false once
// the budget is spent.
bool containsText(std::string_view text, std::string_view needle) {
  // The search below reads needle[0], so an empty needle has to be settled first.
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  // Pays for the table's memory before it is allocated: with an 8-byte size_t, a needle of 1000
  // bytes costs 8000.
  if (!TAGBudget::charge(needle.size() * sizeof(std::size_t))) return false;
  TAGBudget::Meter meter;
  // border[i]: the length of the longest proper border of needle[0..i].
  std::vector<std::size_t> border(needle.size(), 0);
  // For "abab" the table becomes 0, 0, 1, 2: at the last b, k is 1 and needle[1] is also b, so k
  // grows to 2.
  for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) {
      k = border[k - 1];
      if (!meter.step()) return false;
    }
    if (needle[i] == needle[k]) ++k;
    border[i] = k;
    if (!meter.step()) return false;
  }
  // k is how much of the needle matches up to text[i], and i never moves back. Finding "aab" in
  // "aaab": the third a fails against b at k = 2, k falls to border[1] = 1, the same a matches
  // there and k is 2 again, then b completes the needle.
  for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != needle[k]) {
      k = border[k - 1];
      if (!meter.step()) return false;
    }
    if (text[i] == needle[k] && ++k == needle.size()) return true;
    if (!meter.step()) return false;
  }
  return false;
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
  // A failed conversion is known by the shared default number and must be caught before the
  // comparison; otherwise "abc" would be ordered against 1 and one of the predicates could answer
  // true.
  if (a == TAGTypes::defaultNumber() || b == TAGTypes::defaultNumber()) return false;
  return evaluateWithArg0(compare(*a, *b));
}

bool TAGContains::evaluateWithArg0(const std::string& a, const std::string& b,
                                   const TAGPValueMap&) {
  return containsText(a, b);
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
  // The roles turn round here: b, from arg1, is the pattern and a, from arg0, the text searched.
  auto match = TAGFunctionValues::firstRegexMatch(
      b, a, TAGFunctionValues::booleanArgument(parameters, "ignore_case"));
  if (match.ok()) return match.value().has_value();
  // A pattern that does not compile adds no warning here, while a match that was stopped does;
  // both answer false.
  if (match.error().code != platform::RegularExpression::kInvalidPatternError) {
    TAGLog::warning("Regex match failed: " + b + ": " + match.error().localizedDescription());
  }
  return false;
}

// "Not ascending" and "not descending" also hold for unordered (NaN) pairs.
bool TAGGreaterEquals::evaluateWithArg0(std::partial_ordering order) {
  return order != std::partial_ordering::less;
}
bool TAGGreaterThan::evaluateWithArg0(std::partial_ordering order) {
  // Tests for one exact order, so an unordered pair is false here and in TAGLessThan, though true
  // in the two inclusive predicates.
  return order == std::partial_ordering::greater;
}
bool TAGLessEquals::evaluateWithArg0(std::partial_ordering order) {
  return order != std::partial_ordering::greater;
}
bool TAGLessThan::evaluateWithArg0(std::partial_ordering order) {
  return order == std::partial_ordering::less;
}
