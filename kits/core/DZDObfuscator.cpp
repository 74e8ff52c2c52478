/*
 * Converts a dictionary to Base64 text of a binary property list and back. The two methods are
 * inverses without shared state, but fail differently: packing returns empty data, unpacking
 * throws.
 */
#include "kits/core/DZDObfuscator.h"

#include "platform/foundation/Base64.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/PropertyList.h"

namespace {
constexpr const char* kExceptionName = "InvalidObfuscatedData";
}

platform::Data DZDObfuscator::obfuscatedDataFromDictionary(const platform::ValueMap& dictionary) {
  auto archive = platform::PropertyList::write(platform::Value(dictionary),
                                               platform::PropertyListFormat::Binary);
  // A dictionary that cannot be written gives empty data, which callers must check for, since
  // unpacking it throws.
  if (!archive.ok()) return {};
  return platform::Data::fromString(platform::Base64::encode(*archive));
}

platform::ValueMap DZDObfuscator::dictionaryWithObfuscatedData(const platform::Data& data) {
  if (data.empty()) {
    throw platform::Exception(kExceptionName, "Attempting to deobfuscate nil or empty data.");
  }
  auto archive = platform::Base64::decode(data.view());
  if (archive) {
    auto value = platform::PropertyList::read(*archive);
    if (value.ok() && value->isMap()) return *value->asMap();
  }
  // Reached from bad Base64, an unreadable property list and a value that is no dictionary alike.
  throw platform::Exception(kExceptionName, "Improperly obfuscated data.");
}
