/*
 * Declares stateless builders for numbered parameter names, with plain names in one class and
 * e-commerce names in the other. A product impression name takes two steps: the list prefix is
 * built first and then passed on with the product's index.
 */
#pragma once

#include <string>
#include <string_view>

// Indexed parameter names.
class ANLFields {
 public:
  static std::string contentGroupForIndex(unsigned long index);     // "&cg<n>"
  static std::string customDimensionForIndex(unsigned long index);  // "&cd<n>"
  static std::string customMetricForIndex(unsigned long index);     // "&cm<n>"
};

// Indexed e-commerce parameter names; suffixes lose a leading "&".
class ANLEcommerceFields {
 public:
  static std::string stripAmpersandIfPresent(std::string_view text);
  static std::string productFieldForIndex(unsigned long index,
                                          std::string_view suffix);  // "&pr<n>"
  static std::string impressionListForIndex(unsigned long index);    // "&il<n>"
  // The prefix is used unchanged, so it must already carry its "&", as impressionListForIndex
  // returns it.
  static std::string productImpressionForList(std::string_view listPrefix, unsigned long index,
                                              std::string_view suffix);  // "<list>pi<n>"
  static std::string promotionForIndex(unsigned long index, std::string_view suffix);
};
