#pragma once

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

// Packs a kit's configuration for the Info.plist: the dictionary as a binary property list
// (strings, numbers, booleans, dates, data, lists and dictionaries only), Base64-encoded without
// line breaks.
class DZDObfuscator {
 public:
  static platform::Data obfuscatedDataFromDictionary(const platform::ValueMap& dictionary);
  // Throws a platform::Exception named "InvalidObfuscatedData" for empty data, data that is not
  // Base64 or not such a property list, or a value that is not a dictionary.
  static platform::ValueMap dictionaryWithObfuscatedData(const platform::Data& data);
};
