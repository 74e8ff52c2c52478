#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace devserver {

// A search text as the `zorvik` command sends it and the development server takes it: at most
// kMaximumSearchTextBytes bytes, so that it fits a request's address. Both refuse a longer one
// with the same words.
inline constexpr std::size_t kMaximumSearchTextBytes = 1000;

// "is longer than 1000 bytes" for a search text over the limit, else empty.
inline std::string searchTextTooLong(std::string_view text) {
  if (text.size() <= kMaximumSearchTextBytes) return {};
  return "is longer than " + std::to_string(kMaximumSearchTextBytes) + " bytes";
}

// The server's words for a search text over the limit, else empty.
inline std::string searchTextRefusal(std::string_view text) {
  const std::string tooLong = searchTextTooLong(text);
  return tooLong.empty() ? tooLong : "The search text " + tooLong + ".";
}

}  // namespace devserver
