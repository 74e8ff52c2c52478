/*
 * Both constructors end in build, which walks the sorted parameters once and fills two texts side
 * by side: the query with escaped values and the signature text with raw ones. The hash is taken
 * after the loop, when the signature text is complete, and then closes the URL.
 */
#include "app/api/ZVRequest.h"

#include <algorithm>

#include "app/api/ZVAppConfig.h"
#include "app/api/ZVServiceSettings.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Text.h"

namespace {

bool signsKey(const std::string& key) {
  return key != "format" && key != "signature" && key != "controller" && key != "module";
}

}  // namespace

ZVRequest::ZVRequest(const std::string& methodName, const platform::Value& parameters) {
  build(methodName, parameters, ZVAppConfig::apiV2BaseURL(), ZVServiceSettings::oauthClientID(),
        ZVServiceSettings::oauthClientSecret());
}

ZVRequest::ZVRequest(const std::string& methodName, const platform::Value& parameters,
                     const std::string& baseURL, const std::string& apiKey,
                     const std::string& salt) {
  build(methodName, parameters, baseURL, apiKey, salt);
}

std::string ZVRequest::escapeValue(const std::string& value) {
  static const auto allowed = platform::URLCharacterSet::legacyURLAllowed().removing("&+#");
  return platform::PercentEncoding::encode(value, allowed);
}

void ZVRequest::build(const std::string& methodName, const platform::Value& parameters,
                      const std::string& baseURL, const std::string& apiKey,
                      const std::string& salt) {
  std::vector<const platform::ValueMap::Entry*> entries;
  if (auto map = parameters.asMap())
    for (auto& entry : *map) entries.push_back(&entry);
  // Keys that differ only in case fall back to byte order, "A" before "a", so the signature does
  // not depend on the order of the map.
  std::stable_sort(entries.begin(), entries.end(), [](auto* a, auto* b) {
    auto la = platform::asciiLowercase(a->first), lb = platform::asciiLowercase(b->first);
    return la != lb ? la < lb : a->first < b->first;
  });

  signatureText_ = apiKey + salt + methodName;
  queryText_.clear();
  for (auto* entry : entries) {
    const std::string raw = entry->second.description();
    // The closing "&" stays because the fixed fields follow; without parameters the URL runs from
    // "?" straight to "format=json".
    queryText_ += entry->first + "=" + escapeValue(raw) + "&";
    if (signsKey(entry->first)) signatureText_ += entry->first + raw;
  }
  signature_ = platform::Digest::md5Hex(signatureText_);

  const std::string text = baseURL + methodName + "?" + queryText_ +
                           "format=json&apiKey=" + escapeValue(apiKey) +
                           "&action=" + escapeValue(methodName) + "&signature=" + signature_;
  // Text that does not parse leaves a default URL and reports no error.
  url_ = platform::URL::fromString(text).value_or(platform::URL());
}
