#include "tagmanager/container/functions/TAGArbitraryPixel.h"

#include <mutex>

#include "tagmanager/container/functions/TAGFunctionValues.h"
#include "tagmanager/container/functions/TAGPropertyListUtil.h"
#include "tagmanager/container/hits/TAGDispatcher.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGTypes.h"
#include "tagmanager/core/TAGValueEscapeUtil.h"

namespace {

struct UnrepeatableIds {
  // Guards the ids and the ids file.
  std::mutex mutex;
  platform::Value::Map ids;  // id -> "true"
  // Whether the file's ids were taken into `ids`, so that a rewrite keeps them.
  bool fileMerged = false;
};

UnrepeatableIds& unrepeatable() {
  static UnrepeatableIds state;
  return state;
}

platform::Value readIdFile() {
  auto file = TAGPropertyListUtil::readPropertyList(TAGArbitraryPixel::kUnrepeatableFileName);
  return file && file->isMap() ? std::move(*file) : platform::Value{};
}

// The URL with the additional parameters, or nothing (after a warning) when they are not a list
// of maps.
std::optional<std::string> urlWithParameters(std::string url, const TAGPValue& additional) {
  auto object = TAGTypes::valueToObject(&additional);
  auto list = object ? object->as<TAGList>() : nullptr;
  if (!list) {
    TAGLog::warning("ArbitraryPixel: additional params not a list: not sending partial hit: " +
                    url);
    return std::nullopt;
  }
  std::vector<std::string> parameters;
  for (const auto& item : list->items()) {
    auto map = item->as<TAGMap>();
    if (!map) {
      TAGLog::warning(
          "ArbitraryPixel: additional params contains non-map: not sending partial hit: " + url);
      return std::nullopt;
    }
    TAGArbitraryPixel::addDictionary(*map, parameters);
  }
  const char* separator = url.find('?') == std::string::npos ? "?" : "&";
  return url + separator + TAGArbitraryPixel::getQueryParametersStringFromArray(parameters);
}

}  // namespace

void TAGArbitraryPixel::evaluateTrackingTag(const TAGPValueMap& parameters) {
  std::optional<std::string> id;
  if (auto unrepeatableValue = TAGFunctionValues::find(parameters, kUnrepeatableKey)) {
    id = TAGTypes::valueToString(unrepeatableValue.get())->string();
    if (idProcessed(*id)) return;
  }
  std::optional<std::string> url = TAGFunctionValues::stringArgument(parameters, kUrlKey, "");
  if (auto additional = TAGFunctionValues::find(parameters, kAdditionalParamsKey)) {
    url = urlWithParameters(std::move(*url), *additional);
    if (!url) return;
  }
  getHitSender()->sendHitToUrl(*url);
  if (id) cacheUnrepeatableId(*id);
}

std::shared_ptr<TAGHitSender> TAGArbitraryPixel::getHitSender() const {
  return hitSender_ ? hitSender_ : TAGDispatcher::instance();
}

void TAGArbitraryPixel::addDictionary(const TAGMap& map, std::vector<std::string>& array) {
  for (const auto& [key, value] : map.entries()) {
    array.push_back(TAGValueEscapeUtil::urlEncode(TAGTypes::objectToString(key)->string()) + "=" +
                    TAGValueEscapeUtil::urlEncode(TAGTypes::objectToString(value)->string()));
  }
}

std::string TAGArbitraryPixel::getQueryParametersStringFromArray(
    const std::vector<std::string>& array) {
  std::string joined;
  for (std::size_t i = 0; i < array.size(); ++i) {
    if (i > 0) joined += '&';
    joined += array[i];
  }
  return joined;
}

bool TAGArbitraryPixel::idProcessed(const std::string& id) {
  auto& state = unrepeatable();
  std::lock_guard lock(state.mutex);
  if (state.ids.contains(id)) return true;
  if (!readIdFile()[id].isNull()) {
    state.ids.set(id, "true");
    return true;
  }
  return false;
}

void TAGArbitraryPixel::cacheUnrepeatableId(const std::string& id) {
  auto& state = unrepeatable();
  std::lock_guard lock(state.mutex);
  if (!state.fileMerged) {
    const platform::Value saved = readIdFile();
    if (const auto* savedIds = saved.asMap()) {
      for (const auto& [savedId, flag] : *savedIds) {
        if (!state.ids.contains(savedId)) state.ids.appendUnique(savedId, "true");
      }
    }
    state.fileMerged = true;
  }
  state.ids.set(id, "true");
  TAGPropertyListUtil::writePropertyListAsync(kUnrepeatableFileName, platform::Value(state.ids));
}

void TAGArbitraryPixel::clearCache() {
  auto& state = unrepeatable();
  std::lock_guard lock(state.mutex);
  state.ids = {};
  state.fileMerged = false;
}
