#include "app/model/ZVParser.h"

#include <algorithm>

#include "platform/store/JsonAdapter.h"

using platform::store::JsonAdapter;
using platform::store::ModelList;
using platform::store::ModelPtr;

ModelPtr ZVParser::parseEntityFromJSON(const platform::Value& json, const std::string& keyPath,
                                       const platform::store::ModelClass* cls) {
  if (!cls) return nullptr;
  const platform::Value& value = json.valueForKeyPath(keyPath);
  if (value.isNull()) return nullptr;
  return translateModelFromJSON(value, *cls);
}

std::optional<ModelList> ZVParser::parseEntitiesFromJSON(const platform::Value& json,
                                                         const std::string& keyPath, bool reversed,
                                                         const platform::store::ModelClass* cls) {
  if (!cls) return std::nullopt;
  platform::Value value = json.valueForKeyPath(keyPath);
  if (value.isNull()) return std::nullopt;
  if (reversed) {
    if (auto list = value.asList()) std::reverse(list->begin(), list->end());
  }
  return translateCollectionFromJSON(value, *cls);
}

ModelPtr ZVParser::translateModelFromJSON(const platform::Value& json,
                                          const platform::store::ModelClass& cls) {
  auto model = JsonAdapter::modelOfClass(cls, json);
  return model ? model.value() : nullptr;
}

std::optional<ModelList> ZVParser::translateCollectionFromJSON(
    const platform::Value& json, const platform::store::ModelClass& cls) {
  if (!json.isList()) return std::nullopt;
  auto models = JsonAdapter::modelsOfClass(cls, json);
  if (!models) return std::nullopt;
  return models.value();
}
