#pragma once

#include <cstdint>
#include <functional>

#include "tagmanager/container/functions/TAGMacro.h"

// "_r": a random integer from "min" (included) up to "max" (excluded; min = max gives min). Both
// bounds are used only when both are given, both are numbers and min <= max; otherwise the range
// is 0 to 2^31 - 1.
class TAGRandom final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_r";
  static constexpr const char* kMinKey = "min";
  static constexpr const char* kMaxKey = "max";

  // Answers a uniformly distributed integer in [0, bound) for a bound of at least 1.
  using Source = std::function<std::uint32_t(std::uint32_t bound)>;
  // The process's unbiased bounded source; thread-safe.
  static Source systemSource();

  explicit TAGRandom(Source source = systemSource())
      : TAGMacro(kFunctionId, {}, false), source_(std::move(source)) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;

 private:
  const Source source_;
};
