/*
 * Looks up each base URL in the bundle's Info.plist on every call; an entry that is missing, not
 * text or empty gives the built-in host.
 */
#include "analytics/ANLCollectionSettings.h"

#include "platform/app/Bundle.h"

namespace {

std::string setting(const char* key, const char* fallback) {
  std::string url = fallback;
  if (auto bundle = platform::Bundle::mainBundle()) {
    const platform::Value& value =
        bundle->objectForInfoDictionaryKey(ANLCollectionSettings::kInfoDictionaryKey)[key];
    if (const std::string* text = value.string(); text && !text->empty()) url = *text;
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  // By now "host//" is "host", so a path starting with "/" can follow.
  return url;
}

}  // namespace

std::string ANLCollectionSettings::secureURL() { return setting(kSecureURLKey, kDefaultSecureURL); }

std::string ANLCollectionSettings::plainURL() { return setting(kPlainURLKey, kDefaultPlainURL); }
