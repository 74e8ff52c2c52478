/*
 * Builds a URL as one growing string, from a base through components to query parameters, and
 * parses it only when URL() is asked for.
 */
#include "kits/core/DZDURLBuilder.h"

#include <cstdio>

DZDURLBuilder DZDURLBuilder::URLWithBase(const std::string& base) {
  DZDURLBuilder builder;
  builder.URLString_ = base;
  return builder;
}

std::string DZDURLBuilder::escapeString(const std::string& text) {
  // The characters a whole URL may hold as they are.
  static constexpr std::string_view kAllowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,;=:@/?#[]";
  std::string out;
  for (unsigned char c : text) {
    // A percent sign is not in the list, so text that is already escaped gets escaped again: a%20b
    // becomes a%2520b.
    if (kAllowed.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

void DZDURLBuilder::appendValue(const platform::Value& value, const std::string& name) {
  if (value.isNull()) return;
  // Null values have returned by now without raising the count, so the first value written gets
  // the question mark.
  URLString_ += queryParams_ == 0 ? "?" : "&";
  URLString_ += name;
  URLString_ += "=";
  URLString_ += escapeString(value.isString() ? *value.string() : value.description());
  ++queryParams_;
}

std::optional<platform::URL> DZDURLBuilder::URL() const {
  return platform::URL::fromString(URLString_);
}
