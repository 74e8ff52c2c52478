/*
 * Takes each data layer update through three steps: find the URL, parse its query, hand the
 * referrer to TAGClickReferrerUtil. An update that fails a step is dropped silently.
 */
#include "tagmanager/container/functions/TAGAdwordsClickReferrerListener.h"

#include "platform/foundation/URL.h"
#include "tagmanager/container/functions/TAGClickReferrerUtil.h"

namespace {

TAGObjectPtr openedUrl(const TAGMap& update) {
  // The flat key wins even when its value is no string, in which case the update is ignored.
  if (auto url = update.objectForKey("tm.url")) return url;
  auto tm = update.objectForKey("tm");
  auto tmMap = tm ? tm->as<TAGMap>() : nullptr;
  return tmMap ? tmMap->objectForKey("url") : nullptr;
}

}  // namespace

void TAGAdwordsClickReferrerListener::changed(const TAGMapPtr& update) {
  if (!update) return;
  auto url = openedUrl(*update);
  auto text = url ? url->as<TAGString>() : nullptr;
  if (!text) return;
  auto components = platform::URLComponents::parse(text->string());
  if (!components || !components->percentEncodedQuery()) return;
  // The query is passed still encoded, so an escaped "%26" inside the referrer stays distinct from
  // a real separator.
  auto query =
      TAGClickReferrerUtil::parseComponentsFromQueryParameters(*components->percentEncodedQuery());
  if (auto referrer = query.find("referrer"); referrer != query.end()) {
    TAGClickReferrerUtil::addClickReferrer(referrer->second);
  }
}
