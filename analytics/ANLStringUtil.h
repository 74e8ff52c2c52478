#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// String helpers of the analytics tracker: form encoding of hit lines, query parsing and number
// formatting. Stateless; any thread.
class ANLStringUtil {
 public:
  ANLStringUtil() = delete;

  // Every byte outside RFC 3986's unreserved set as "%XX" (upper case), a space as "+".
  static std::string percentEncode(std::string_view text);
  // "+" as a space, then the escapes; nullopt when an escape does not decode to UTF-8.
  static std::optional<std::string> percentDecode(std::string_view text);
  static std::string stripLeadingAmpersand(std::string_view text);
  // Without leading and trailing white space and line breaks.
  static std::string trim(std::string_view text);
  static std::string intString(std::int64_t value);
  static std::string uintString(std::uint64_t value);
  // The text after the first "?", "" when there is none.
  static std::string urlParams(std::string_view url);
  // Names and values of a query ("a=1&b" gives a = 1, b = ""); a later name replaces an earlier
  // one. Pieces whose name or value cannot be decoded are left out.
  static platform::ValueMap decodeParametersFromQuery(std::string_view query);
  // nullopt when the text is not a URL; the decoded query, or an empty map without one.
  static std::optional<platform::ValueMap> decodeParametersFromUrl(std::string_view url);
  // The value with that many decimals, trailing zeros and a bare point removed.
  static std::string decimalString(double value, int decimals);
  // An amount in millionths as a decimal ("12.3456", "-.5", "3").
  static std::string currencyMicrosString(std::int64_t micros);
};
