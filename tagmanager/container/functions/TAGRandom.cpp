/*
 * Draws a whole offset within the requested range and adds it to the lower bound. The bounds are
 * settled first, then the width decides between one bounded draw and two draws joined into a
 * fraction. The source is injected, so the arithmetic does not depend on where the numbers come
 * from.
 */
#include "tagmanager/container/functions/TAGRandom.h"

#include <cmath>
#include <mutex>
#include <random>

#include "tagmanager/container/functions/TAGFunctionValues.h"
#include "tagmanager/core/TAGTypes.h"

namespace {

constexpr double kTwoTo32 = 4294967296.0;

struct Range {
  double min = 0.0;
  double max = 2147483647.0;
};

// The bound as a number, or nothing when it is absent, the default value or not a number.
TAGNumberPtr bound(const TAGPValueMap& parameters, const char* key) {
  auto value = TAGFunctionValues::find(parameters, key);
  if (!value || value == TAGTypes::defaultValue()) return nullptr;
  auto number = TAGTypes::valueToNumber(value.get());
  return number == TAGTypes::defaultNumber() ? nullptr : number;
}

Range rangeOf(const TAGPValueMap& parameters) {
  auto min = bound(parameters, TAGRandom::kMinKey);
  auto max = bound(parameters, TAGRandom::kMaxKey);
  // Written as a negated <= so that a NaN bound also falls back to the default range.
  if (!min || !max || !(min->doubleValue() <= max->doubleValue())) return {};
  return {min->doubleValue(), max->doubleValue()};
}

}  // namespace

TAGRandom::Source TAGRandom::systemSource() {
  return [](std::uint32_t bound) -> std::uint32_t {
    // Guards the engine.
    static std::mutex mutex;
    // Seeded at the first draw and shared by all copies of the source, hence the lock.
    static std::mt19937 engine{std::random_device{}()};
    // Both ends are included, so a bound of 0 would wrap round to the full 32-bit range.
    std::uniform_int_distribution<std::uint32_t> distribution(0, bound - 1);
    std::lock_guard lock(mutex);
    return distribution(engine);
  };
}

TAGPValuePtr TAGRandom::evaluate(const TAGPValueMap& parameters) {
  const Range range = rangeOf(parameters);
  const double width = range.max - range.min;
  const double rounded = std::round(width);
  double offset;
  if (rounded < kTwoTo32) {
    const auto n = static_cast<std::uint32_t>(rounded);
    // For 5 to 10, n is 5 and the offset 0 to 4, giving 5 to 9. Zero is kept from the source,
    // whose bound must be at least 1.
    offset = n == 0 ? 0.0 : static_cast<double>(source_(n));
  } else {
    // Two 32-bit draws make a 64-bit fraction of the width.
    const std::uint64_t a = source_(0xFFFFFFFFu);
    const std::uint64_t b = source_(0xFFFFFFFFu);
    // The factor is 2^-64: a = 2^31 with b = 0 gives 0.5, half the width.
    const double fraction = static_cast<double>(a << 32 | b) * 5.421010862427522e-20;
    offset = std::round(fraction * width);
  }
  return TAGFunctionValues::integer(TAGFunctionValues::truncateToInt64(range.min + offset));
}
