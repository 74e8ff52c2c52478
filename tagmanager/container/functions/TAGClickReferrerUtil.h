#pragma once

// The click referrers of ad conversions: the latest referrer (a query-style "name=value&..."
// string whose "conv" component is the conversion id) per conversion id, kept for the process in
// one table and across runs in the property-list file "ClickReferrer". Thread-safe.

#include <map>
#include <optional>
#include <string>
#include <string_view>

class TAGClickReferrerUtil {
 public:
  static constexpr const char* kFileName = "ClickReferrer";
  static constexpr const char* kConversionIdComponent = "conv";

  // Records the referrer under its "conv" component (nothing without one) and writes the table.
  static void addClickReferrer(const std::string& referrer);
  // The referrer of the conversion id, or its named component; nothing when there is none.
  static std::optional<std::string> clickReferrerForConversionId(
      const std::string& conversionId, const std::optional<std::string>& component);
  // Without a component the referrer itself (nothing when it is empty); else that component.
  static std::optional<std::string> extractComponent(const std::optional<std::string>& component,
                                                     const std::optional<std::string>& referrer);
  // "a=1&b=2" split at "&" and "=", both sides URL-decoded; a later key replaces an earlier one.
  // A piece without exactly one "=", or that does not decode, is skipped with a warning.
  static std::map<std::string, std::string> parseComponentsFromQueryParameters(
      std::string_view query);
  // Drops the in-memory table; the next use reads the file again.
  static void clearCache();
};
