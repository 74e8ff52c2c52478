/*
 * Composes indexed parameter names from a fixed prefix, the decimal index and, for e-commerce
 * names, a field suffix. Indexes are used as given, with no range check, so 0 yields names such as
 * "&cg0".
 */
#include "analytics/ANLFields.h"

std::string ANLFields::contentGroupForIndex(unsigned long index) {
  return "&cg" + std::to_string(index);
}

std::string ANLFields::customDimensionForIndex(unsigned long index) {
  return "&cd" + std::to_string(index);
}

std::string ANLFields::customMetricForIndex(unsigned long index) {
  return "&cm" + std::to_string(index);
}

std::string ANLEcommerceFields::stripAmpersandIfPresent(std::string_view text) {
  // Removes one leading "&" at most, so the composed name keeps only the one from its own prefix;
  // empty text stays empty.
  if (!text.empty() && text.front() == '&') text.remove_prefix(1);
  return std::string(text);
}

std::string ANLEcommerceFields::productFieldForIndex(unsigned long index, std::string_view suffix) {
  return "&pr" + std::to_string(index) + stripAmpersandIfPresent(suffix);
}

std::string ANLEcommerceFields::impressionListForIndex(unsigned long index) {
  return "&il" + std::to_string(index);
}

std::string ANLEcommerceFields::productImpressionForList(std::string_view listPrefix,
                                                         unsigned long index,
                                                         std::string_view suffix) {
  // List prefix "&il2", index 3 and suffix "&nm" give "&il2pi3nm".
  return std::string(listPrefix) + "pi" + std::to_string(index) + stripAmpersandIfPresent(suffix);
}

std::string ANLEcommerceFields::promotionForIndex(unsigned long index, std::string_view suffix) {
  return "&promo" + std::to_string(index) + stripAmpersandIfPresent(suffix);
}
