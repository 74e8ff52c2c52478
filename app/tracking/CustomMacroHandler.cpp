/*
 * Answers a macro by comparing its name with the supported names in turn; a name that matches none
 * is logged and then raised as an exception, so a wrong registration cannot pass as a null value.
 */
#include "app/tracking/CustomMacroHandler.h"

#include "platform/app/Bundle.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"

platform::Value CustomMacroHandler::valueForMacro(const std::string& macroName,
                                                  const platform::ValueMap& parameters) {
  if (macroName == kGetCountryMacro) {
    // A locale without a region, such as "fr", gives an empty code, which is turned into null
    // instead of an empty string.
    std::string country = platform::Locale::currentLocale().countryCode();
    return country.empty() ? platform::Value() : platform::Value(country);
  }
  if (macroName == kAppVersionMacro) {
    return platform::Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleShortVersionString");
  }
  platform::Log::error("[" + macroName + " else");
  throw platform::Exception{"IllegalArgumentException",
                            "Custom macro name: " + macroName + " is not supported"};
}
