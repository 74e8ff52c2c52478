#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

// One URL argument escaped as UTF-8: only ASCII letters, digits and "-", "_", ".", "~" stay.
std::string tbx_stringByEscapingForURLArgument(std::string_view text);
// "+" read as a space, then escapes decoded; null for a malformed escape or bytes not UTF-8.
std::optional<std::string> tbx_stringByUnescapingFromURLArgument(std::string_view text);

// Query text to names and string values: the first of a repeated name wins; a piece without
// "=" has the empty value; a part that cannot be unescaped is the empty string.
platform::ValueMap tbx_dictionaryWithHttpArgumentsString(std::string_view text);
// "name=value" pairs, escaped, joined by "&" in the map's own order.
std::string tbx_httpArgumentsString(const platform::ValueMap& arguments);

// A URL split into its base and its query parameters, which can be edited before the URL is
// built again. The fragment is dropped with the query.
class TBXURLBuilder {
 public:
  // Null (a programming error) for text that is not a URL.
  static std::shared_ptr<TBXURLBuilder> builderWithString(std::string_view text);
  static std::shared_ptr<TBXURLBuilder> builderWithURL(const platform::URL& url);

  void setValue(std::string value, std::string_view parameter);
  void setIntegerValue(long value, std::string_view parameter);
  std::optional<std::string> valueForParameter(std::string_view parameter) const;
  // The value's leading integer; 0 when absent.
  long integerValueForParameter(std::string_view parameter) const;
  void removeParameter(std::string_view parameter);
  void setParameters(platform::ValueMap parameters) { params_ = std::move(parameters); }
  const platform::ValueMap& parameters() const { return params_; }

  std::optional<platform::URL> URL() const;
  std::string URLString() const;
  const std::string& baseURLString() const { return baseURLString_; }

  // Same base and the same parameters, in any order.
  bool isEqual(const TBXURLBuilder* other) const;
  std::size_t hash() const;

 private:
  explicit TBXURLBuilder(std::string base) : baseURLString_(std::move(base)) {}

  platform::ValueMap params_;
  std::string baseURLString_;
};
