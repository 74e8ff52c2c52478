#include "app/model/ZVParser.h"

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
  const platform::Value& value = json.valueForKeyPath(keyPath);
  if (value.isNull()) return std::nullopt;
  const auto* list = value.asList();
  if (!reversed || !list) return translateCollectionFromJSON(value, *cls);
  // Made from the last item to the first, as from a reversed copy of the list, without making
  // that copy.
  ModelList models;
  models.reserve(list->size());
  for (auto item = list->rbegin(); item != list->rend(); ++item) {
    auto model = JsonAdapter::modelOfClass(*cls, *item);
    if (!model) return std::nullopt;
    models.push_back(std::move(model.value()));
  }
  return models;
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
