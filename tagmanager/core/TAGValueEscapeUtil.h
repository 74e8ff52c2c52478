#pragma once

// Escapings of macro results, and the URL encoding used across the tag manager. Of the escaping
// codes only EscapeUri has an effect; the others, and escapings of anything but a string value,
// leave the value as it is after an error line.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tagmanager/core/TAGPValueAndStatic.h"

class TAGValueEscapeUtil {
 public:
  // Applies the codes in order, each to the previous result.
  static TAGPValueAndStatic applyEscapings(std::span<const int> escapings,
                                           const TAGPValueAndStatic& value);
  static TAGPValueAndStatic applyEscaping(int escaping, const TAGPValueAndStatic& value);
  // A new String value holding urlEncode of the pair's string, with the same static flag.
  static TAGPValueAndStatic escapeUri(const TAGPValueAndStatic& value);
  // UTF-8 bytes other than ASCII letters, digits, "-", "_", "." and "~" become "%XX".
  static std::string urlEncode(std::string_view text);
  // The length of urlEncode's text, counted without building it.
  static std::size_t urlEncodedLength(std::string_view text);
  // Every percent escape replaced by its byte; nothing when an escape is malformed or the result
  // is not UTF-8.
  static std::optional<std::string> urlDecode(std::string_view text);
  // The value has its type set, the type is String and its string is set.
  static bool isValidStringType(const TAGPValue& value);
};
