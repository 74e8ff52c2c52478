/*
 * Compares two values by recursing through lists and maps, with special cases for NaN and dates,
 * and leaves everything else to Value's own ==.
 */
#include "fuzz/FuzzSupport.h"

#include <cmath>

namespace fuzz {

bool sameValue(const platform::Value& a, const platform::Value& b, double dateTolerance) {
  using Type = platform::Value::Type;
  if (a.type() == Type::Double && b.type() == Type::Double && std::isnan(*a.number()))
    return std::isnan(*b.number());
  if (a.isDate() && b.isDate()) {
    double x = a.date()->timeIntervalSinceReferenceDate();
    double y = b.date()->timeIntervalSinceReferenceDate();
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    // The x == y test is needed for equal infinities: their difference is NaN, which no tolerance
    // accepts.
    return x == y || std::fabs(x - y) <= dateTolerance;
  }
  // Past this line both types match, so b's list or map can be dereferenced once a's is found.
  if (a.type() != b.type()) return a == b;
  if (const auto* list = a.asList()) {
    const auto& other = *b.asList();
    if (list->size() != other.size()) return false;
    for (std::size_t i = 0; i < list->size(); ++i)
      if (!sameValue((*list)[i], other[i], dateTolerance)) return false;
    return true;
  }
  if (const auto* map = a.asMap()) {
    const auto& other = *b.asMap();
    if (map->size() != other.size()) return false;
    // Equal sizes keep this iterator in range.
    auto it = other.begin();
    for (const auto& [key, value] : *map) {
      if (key != it->first || !sameValue(value, it->second, dateTolerance)) return false;
      ++it;
    }
    return true;
  }
  return a == b;
}

}  // namespace fuzz
