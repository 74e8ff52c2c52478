#pragma once

#include <string>

// Where hits are collected: a secure base URL (https) and a plain one (http), each followed by
// "/collect" or "/batch". The app bundle's Info.plist may set them under "AnalyticsCollection"
// ("SecureURL", "PlainURL"); otherwise the built-in hosts apply.
class ANLCollectionSettings {
 public:
  static constexpr const char* kInfoDictionaryKey = "AnalyticsCollection";
  static constexpr const char* kSecureURLKey = "SecureURL";
  static constexpr const char* kPlainURLKey = "PlainURL";
  static constexpr const char* kDefaultSecureURL = "https://ssl.analytics.vesk.viz";
  static constexpr const char* kDefaultPlainURL = "http://analytics.vesk.viz";

  ANLCollectionSettings() = delete;

  // Base URLs without a trailing "/".
  static std::string secureURL();
  static std::string plainURL();
};
