// Catalogue server replies (JSON text): the version-3 envelope, its payload mapped into each
// catalogue model, the dotted key-path parser, and the error made from a failed reply. Mapping
// bad payloads answers nil; a model that maps writes back to JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/api/ZVError.h"
#include "app/model/ZVAPIv3Response.h"
#include "app/model/ZVGiff.h"
#include "app/model/ZVParser.h"
#include "app/model/ZVRingtonesCategory.h"
#include "app/model/ZVRingtonesCollection.h"
#include "app/model/ZVWallpaper.h"
#include "app/model/ZVWallpapersCategory.h"
#include "app/model/ZVZorvikRingtone.h"
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/JSON.h"
#include "platform/store/JsonAdapter.h"

namespace {

using platform::store::JsonAdapter;
using platform::store::ModelClass;

// The JSON is thrown away: writing back only has to finish without a crash. A null model, the
// answer to a payload that doesn't map, is skipped.
void writeBack(const platform::store::ModelPtr& model) {
  if (model) (void)JsonAdapter::JSONDictionaryFromModel(*model);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto json = platform::JSON::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json.ok()) return 0;
  const platform::Value& reply = json.value();

  // Read without a model class, this envelope is the reference for the success and code checks
  // below.
  ZVAPIv3Response envelope(reply, nullptr);
  (void)envelope.description();
  // The check runs one way: an error made from the reply rules out success, but an unsuccessful
  // envelope without an error passes.
  if (ZVError::errorFromReply(reply, "fuzz")) FUZZ_CHECK(!envelope.success());

  const ModelClass* classes[] = {&ZVZorvikRingtone::modelClassInfo(),
                                 &ZVRingtonesCollection::modelClassInfo(),
                                 &ZVRingtonesCategory::modelClassInfo(),
                                 &ZVGenresCategory::modelClassInfo(),
                                 &ZVWallpaper::modelClassInfo(),
                                 &ZVWallpapersCategory::modelClassInfo(),
                                 &ZVGiff::modelClassInfo()};
  // Every class meets the same reply, whatever it describes, so a ringtone payload is also mapped
  // into the wallpaper models.
  for (const ModelClass* cls : classes) {
    ZVAPIv3ItemsResponse items(reply, cls);
    // The model class may affect the parsed items, but not the envelope's verdict.
    FUZZ_CHECK(items.success() == envelope.success() && items.code() == envelope.code());
    if (const auto& list = items.parsedResponce()) {
      for (const auto& model : *list) writeBack(model);
    }
    ZVAPIv3ItemResponse item(reply, cls);
    writeBack(item.parsedResponce());
    // In {"data":{"items":[]}}, "data" leads to an object and "data.items" to an array; both the
    // single and the list parser get each path, so each also meets the wrong shape.
    for (const char* keyPath : {"data", "data.items", "zorvik.ringtones_list", "zorvik.ringtone"}) {
      writeBack(ZVParser::parseEntityFromJSON(reply, keyPath, cls));
      (void)ZVParser::parseEntitiesFromJSON(reply, keyPath, true, cls);
    }
  }
  return 0;
}
