/*
 * Builds the SDK's error objects from a code, an optional description and an optional detail map.
 * Errors made from a server reply take the same final step as plain ones, so both have the same
 * shape. Nothing is stored between calls.
 */
#include "ads/core/VVAdError.h"

#include "ads/core/util/VVAdDictionary.h"
#include "platform/foundation/JSON.h"

std::string VVAdError::descriptionForCode(std::int32_t code) {
  switch (code) {
    case kVVAdErrorNetwork: return "Network Error";
    case kVVAdErrorNoFill: return "No fill";
    case kVVAdErrorLoadTooFrequently: return "Ad was re-loaded too frequently";
    case kVVAdErrorServer: return "Server Error";
    case kVVAdErrorInternal: return "Internal Error";
    default: return "Unknown Error";
  }
}

// A given description wins even when it is empty. A detail that is absent or not a map becomes an
// empty map, so readers find the detail key either way.
platform::Error VVAdError::getNSError(std::int32_t code,
                                      const std::optional<std::string>& description,
                                      const std::optional<platform::Value>& detail) {
  return platform::Error(
      kVVAdErrorDomain, code,
      platform::Value::map(
          {{platform::kLocalizedDescriptionKey, description.value_or(descriptionForCode(code))},
           {kVVAdErrorDetailKey, detail && detail->isMap() ? *detail : platform::Value::map({})}}));
}

platform::Error VVAdError::getErrorFromJSON(const std::optional<platform::Data>& body,
                                            std::int32_t code,
                                            const std::optional<std::string>& description,
                                            const std::optional<platform::Value>& detail) {
  if (!body) return getNSError(code, description, detail);
  auto root = platform::JSON::parse(*body);
  if (!root.ok() || !root->isMap()) return getNSError(code, description, detail);
  // Starts from the caller's detail so that entries the reply doesn't name survive.
  platform::Value merged = detail && detail->isMap() ? *detail : platform::Value::map({});
  if (auto error = dictionaryForKeyOrNil(*root, "error")) {
    for (const char* key : {"message", "type", "code"}) {
      // The reply wins where both have a key: {"url":"u","message":"old"} with a reply message "m"
      // and code 7 gives url "u", message "m" and code "7". A key missing from the reply keeps the
      // caller's value.
      if (auto text = stringForKeyOrNil(*error, key)) merged.set(key, *text);
    }
  }
  return getNSError(code, description, merged);
}
