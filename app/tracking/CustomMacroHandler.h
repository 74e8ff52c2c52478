#pragma once

#include <string>

#include "platform/foundation/Value.h"

// Answers the tag-manager container's two function-call macros with facts of the device and the
// app. The tag manager calls it only for the names it was registered for; any other name is a
// programming error and raises "IllegalArgumentException".
class CustomMacroHandler {
 public:
  static constexpr const char* kGetCountryMacro = "get_country";
  static constexpr const char* kAppVersionMacro = "app_version_call";

  virtual ~CustomMacroHandler() = default;

  // "get_country": the current locale's country code (null when it has none);
  // "app_version_call": the main bundle's "CFBundleShortVersionString". The parameters are not
  // used.
  virtual platform::Value valueForMacro(const std::string& macroName,
                                        const platform::ValueMap& parameters);
};
