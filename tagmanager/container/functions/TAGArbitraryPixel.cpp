#include "tagmanager/container/functions/TAGArbitraryPixel.h"

#include <mutex>
#include <unordered_set>
#include <vector>

#include "tagmanager/container/functions/TAGFunctionValues.h"
#include "tagmanager/container/functions/TAGPropertyListUtil.h"
#include "tagmanager/container/hits/TAGDispatcher.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGTypes.h"
#include "tagmanager/core/TAGValueEscapeUtil.h"

namespace {

struct UnrepeatableIds {
  // Guards the ids and the ids file.
  std::mutex mutex;
  // The ids, and the same in the order they were first known (the file keeps that order).
  std::unordered_set<std::string> ids;
  std::vector<std::string> inOrder;
  // Whether the file's ids were taken into `ids`, so that a rewrite keeps them.
  bool fileMerged = false;
  // Whether a write of the file is queued that has not yet taken the ids.
  bool writeQueued = false;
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
  // The hit is the container's work: paid as the text it sends.
  if (!TAGBudget::charge(url->size())) {
    TAGLog::error("ArbitraryPixel: the hit is over the budget of its evaluation");
    return;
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

namespace {

// Takes the file's ids into memory, once: a rewrite keeps them, and no tag reads the file again.
void mergeIdFile(UnrepeatableIds& state) {
  if (state.fileMerged) return;
  const platform::Value saved = readIdFile();
  if (const auto* savedIds = saved.asMap()) {
    for (const auto& [savedId, flag] : *savedIds) {
      if (state.ids.insert(savedId).second) state.inOrder.push_back(savedId);
    }
  }
  state.fileMerged = true;
}

}  // namespace

bool TAGArbitraryPixel::idProcessed(const std::string& id) {
  auto& state = unrepeatable();
  std::lock_guard lock(state.mutex);
  mergeIdFile(state);
  return state.ids.contains(id);
}

void TAGArbitraryPixel::cacheUnrepeatableId(const std::string& id) {
  auto& state = unrepeatable();
  std::lock_guard lock(state.mutex);
  mergeIdFile(state);
  if (!state.ids.insert(id).second) return;
  state.inOrder.push_back(id);
  if (state.writeQueued) return;
  // One write for every id recorded before it runs: a pass of many pixels rewrites the file a
  // few times, not once a pixel.
  state.writeQueued = true;
  TAGPropertyListUtil::writePropertyListAsync(kUnrepeatableFileName, [] {
    auto& state = unrepeatable();
    std::lock_guard lock(state.mutex);
    state.writeQueued = false;
    platform::Value::Map ids;
    for (const auto& known : state.inOrder) ids.appendUnique(known, "true");
    return platform::Value(std::move(ids));
  });
}

void TAGArbitraryPixel::clearCache() {
  auto& state = unrepeatable();
  std::lock_guard lock(state.mutex);
  state.ids = {};
  state.inOrder = {};
  state.fileMerged = false;
}
