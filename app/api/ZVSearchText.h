#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Limits.h"

// A search text as the app sends it: at most Limits' texts.searchTextBytes bytes, so that it fits
// a request's address. The `zorvik` command and the development server refuse a longer one with
// the same words.
class ZVSearchText {
 public:
  static std::size_t maximumBytes() { return platform::Limits::current().texts.searchTextBytes; }

  // "is longer than 1000 bytes" for a search text over the limit, else empty.
  static std::string tooLong(std::string_view text) {
    const std::size_t limit = maximumBytes();
    if (text.size() <= limit) return {};
    return "is longer than " + std::to_string(limit) + " bytes";
  }

  // A server's words for a search text over the limit, else empty.
  static std::string refusal(std::string_view text) {
    const std::string over = tooLong(text);
    return over.empty() ? over : "The search text " + over + ".";
  }
};
