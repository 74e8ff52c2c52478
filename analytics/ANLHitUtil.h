#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Date.h"

// Device facts and small algorithms behind the hit parameters. Thread-safe.
class ANLHitUtil {
 public:
  ANLHitUtil() = delete;

  struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
  };

  // The first language in lower case; "en" when there is none.
  static std::string systemLanguageFromLanguages(const std::vector<std::string>& languages);
  static std::string systemLanguage();
  // The country part of a locale identifier ("en_US" -> "us"), lower case.
  static std::string systemCountryFromLocale(std::string_view localeIdentifier);
  static std::string systemCountry();

  // "<product>/<version> (<model>; U; CPU <system> <version> like Mac OS X; <language>-<country>)"
  static std::string userAgentStringWithProduct(std::string_view product, std::string_view version,
                                                std::string_view deviceModel,
                                                std::string_view systemName,
                                                std::string_view systemVersion,
                                                std::string_view systemLanguage,
                                                std::string_view systemCountry);
  // The user agent of collection requests, for this device.
  static std::string userAgentString();

  // The hardware name ("iPhone6,1"), read once for the life of the process.
  static const std::string& deviceModelVersion();
  // The screen in pixels, "<width>x<height>", as the device is held.
  static std::string systemScreenResolution();
  static Rect swapDimensionsOfRect(Rect rect);

  // (to - from) in milliseconds, truncated toward zero.
  static std::int64_t millisecondsElapsedFrom(platform::Date from, platform::Date to);

  // The sampling hash of a string: "" -> 1; walks the characters from last to first.
  static std::uint32_t anlHash(std::string_view text);

  // A new random client id: a lower-case UUID string.
  static std::string generateClientId();
  // MD5 hex of "<idfa>:<clientId>".
  static std::string hashIdfa(std::string_view idfa, std::string_view clientId);
};
