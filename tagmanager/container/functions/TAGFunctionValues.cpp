#include "tagmanager/container/functions/TAGFunctionValues.h"

#include <cmath>
#include <limits>
#include <string>

#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGTypes.h"

namespace {

// What a regular expression costs the budget: bytes for each byte of pattern and text (each is
// converted to UTF-16), bytes for each step of the engine, which takes about as long as building
// that many bytes of values, and its compile at what it really took: the CPU time it spent, at
// the bytes evaluation builds in that time. A compile cannot be stopped half way, so a pattern is
// at most kMaxPatternBytes: no one compile runs long past the budget.
constexpr std::size_t kRegexBytesPerInputByte = 4;
constexpr std::size_t kRegexBytesPerStep = 8;
constexpr double kRegexBytesPerCpuSecond = 256.0 * 1024 * 1024;
constexpr std::size_t kMaxPatternBytes = 4096;

}  // namespace

platform::Result<std::optional<platform::RegularExpression::Match>>
TAGFunctionValues::firstRegexMatch(std::string_view pattern, std::string_view text,
                                   bool caseInsensitive) {
  using platform::RegularExpression;
  auto stopped = [] {
    return platform::Error::withDescription(RegularExpression::kErrorDomain,
                                            RegularExpression::kStoppedError,
                                            "Over the budget of its evaluation");
  };
  if (pattern.size() > kMaxPatternBytes) {
    return platform::Error::withDescription(
        RegularExpression::kErrorDomain, RegularExpression::kStoppedError,
        "A pattern of " + std::to_string(pattern.size()) + " bytes, more than " +
            std::to_string(kMaxPatternBytes));
  }
  if (!TAGBudget::charge(kRegexBytesPerInputByte * pattern.size())) return stopped();
  const double compileStart = TAGBudget::threadCpuSeconds();
  auto compiled = RegularExpression::compile(
      pattern, {.caseInsensitive = caseInsensitive, .progress = [](std::int64_t work) {
                  return TAGBudget::charge(kRegexBytesPerStep * static_cast<std::size_t>(work));
                }});
  const double compileSeconds = TAGBudget::threadCpuSeconds() - compileStart;
  if (!TAGBudget::charge(static_cast<std::size_t>(compileSeconds * kRegexBytesPerCpuSecond))) {
    return stopped();
  }
  if (!compiled.ok()) return compiled.error();
  if (!TAGBudget::charge(kRegexBytesPerInputByte * text.size())) return stopped();
  return compiled->firstMatch(text);
}

std::string TAGFunctionValues::stringArgument(const TAGPValueMap& parameters, std::string_view key,
                                              std::string fallback) {
  auto value = find(parameters, key);
  return value ? TAGTypes::valueToString(value.get())->string() : std::move(fallback);
}

bool TAGFunctionValues::booleanArgument(const TAGPValueMap& parameters, std::string_view key) {
  auto value = find(parameters, key);
  return value && TAGTypes::valueToBoolean(value.get())->boolValue();
}

TAGPValuePtr TAGFunctionValues::string(std::string text) {
  return TAGTypes::objectToValue(TAGString::make(std::move(text)));
}

TAGPValuePtr TAGFunctionValues::integer(std::int64_t value) {
  return TAGTypes::objectToValue(TAGNumber::withInt64(value));
}

TAGPValuePtr TAGFunctionValues::boolean(bool value) {
  return TAGTypes::objectToValue(TAGBoolean::booleanWithBool(value));
}

std::int64_t TAGFunctionValues::truncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}
