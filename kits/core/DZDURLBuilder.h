#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

// Assembles an endpoint URL: the base as it is, path components appended plain or escaped, then
// query parameters with escaped values.
class DZDURLBuilder {
 public:
  static DZDURLBuilder URLWithBase(const std::string& base);
  DZDURLBuilder() = default;

  // Percent-escapes what may not stand in a URL (spaces, controls, non-ASCII and the like);
  // reserved characters ("/", "?", "&", "=", ":", "+") stay.
  static std::string escapeString(const std::string& text);
  void appendComponent(const std::string& text) { URLString_ += text; }
  void escapeAndAppendComponent(const std::string& text) { URLString_ += escapeString(text); }
  // "?" or "&", the name, "=", the escaped value (non-strings as their description). Nothing
  // for a null value.
  void appendValue(const platform::Value& value, const std::string& name);

  std::optional<platform::URL> URL() const;
  const std::string& URLString() const { return URLString_; }
  std::uint32_t queryParams() const { return queryParams_; }

 private:
  std::string URLString_;
  std::uint32_t queryParams_ = 0;
};
