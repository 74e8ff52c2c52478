#include "tagmanager/container/functions/TAGArbitraryPixel.h"

#include <mutex>
#include <unordered_map>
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

// The parameters' texts, key and value, in order, and the length of the query they make.
struct Query {
  std::vector<std::pair<TAGStringPtr, TAGStringPtr>> pairs;
  std::size_t bytes = 0;
};

// The query of the additional parameters, measured before it is built; nothing (after a
// warning) when they are not a list of maps. A text named at several places is measured once,
// and counted at every place it stands.
std::optional<Query> queryOf(const TAGPValue& additional, const std::string& url) {
  auto object = TAGTypes::valueToObject(&additional);
  auto list = object ? object->as<TAGList>() : nullptr;
  if (!list) {
    TAGLog::warning("ArbitraryPixel: additional params not a list: not sending partial hit: " +
                    url);
    return std::nullopt;
  }
  Query query;
  std::unordered_map<const TAGString*, std::size_t> measured;
  auto length = [&measured](const TAGStringPtr& text) {
    auto [known, added] = measured.try_emplace(text.get(), 0);
    if (added) known->second = TAGValueEscapeUtil::urlEncodedLength(text->string());
    return known->second;
  };
  for (const auto& item : list->items()) {
    auto map = item->as<TAGMap>();
    if (!map) {
      TAGLog::warning(
          "ArbitraryPixel: additional params contains non-map: not sending partial hit: " + url);
      return std::nullopt;
    }
    for (const auto& [key, value] : map->entries()) {
      auto pair = std::make_pair(TAGTypes::objectToString(key), TAGTypes::objectToString(value));
      // "&" before all but the first, "=" between.
      query.bytes += (query.pairs.empty() ? 0 : 1) + length(pair.first) + 1 + length(pair.second);
      query.pairs.push_back(std::move(pair));
    }
  }
  return query;
}

std::string built(std::string url, const Query& query) {
  url += url.find('?') == std::string::npos ? '?' : '&';
  url.reserve(url.size() + query.bytes);
  for (std::size_t i = 0; i < query.pairs.size(); ++i) {
    if (i > 0) url += '&';
    url += TAGValueEscapeUtil::urlEncode(query.pairs[i].first->string());
    url += '=';
    url += TAGValueEscapeUtil::urlEncode(query.pairs[i].second->string());
  }
  return url;
}

}  // namespace

void TAGArbitraryPixel::evaluateTrackingTag(const TAGPValueMap& parameters) {
  std::optional<std::string> id;
  if (auto unrepeatableValue = TAGFunctionValues::find(parameters, kUnrepeatableKey)) {
    id = TAGTypes::valueToString(unrepeatableValue.get())->string();
    if (idProcessed(*id)) return;
  }
  std::string url = TAGFunctionValues::stringArgument(parameters, kUrlKey, "");
  std::optional<Query> query;
  if (auto additional = TAGFunctionValues::find(parameters, kAdditionalParamsKey)) {
    query = queryOf(*additional, url);
    if (!query) return;
  }
  // The hit is the container's work: paid as the text it sends and the store keeps, before any of
  // it is encoded; one its sender would not keep is never built.
  const std::size_t bytes = url.size() + (query ? 1 + query->bytes : 0);
  if (const std::size_t kept = getHitSender()->maximumUrlBytes(); bytes > kept) {
    TAGLog::error("ArbitraryPixel: a hit of " + std::to_string(bytes) +
                  " bytes is longer than the " + std::to_string(kept) +
                  " its store keeps: not sent");
    return;
  }
  if (!TAGBudget::charge(bytes)) {
    TAGLog::error("ArbitraryPixel: the hit is over the budget of its evaluation");
    return;
  }
  getHitSender()->sendHitToUrl(query ? built(std::move(url), *query) : std::move(url));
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
