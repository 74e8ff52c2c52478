/*
 * Turns JSON values into model objects and back, guided by each model class's table of property
 * keys and dotted JSON paths. Reading checks the table, looks up each path, cuts or refuses
 * over-long text, runs the property's transformer, then validates and sets the value. Writing
 * walks the same table, reverses the transformer where it can be reversed, and builds nested maps
 * from the paths. Nested models recurse through transformers that call back into the same
 * conversions, so an error deep inside comes out as the outer call's result. The functions keep no
 * state between calls; the first error ends a conversion and no partial result is returned.
 */
#include "platform/store/JsonAdapter.h"

#include <algorithm>

#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"

namespace platform::store {

namespace {

Error adapterError(std::int64_t code, std::string description) {
  return Error::withDescription(kJsonAdapterErrorDomain, code, std::move(description));
}

// The value at a dotted path, or nullptr when a step is missing.
const Value* lookup(const Value& json, std::string_view path) {
  // For "a.b" the first pass finds "a" in the root and leaves "b" as the path; the second finds
  // "b" in that map and returns it. A step through something that is not a map counts as missing.
  // An explicit JSON null at the end is found, so the caller gets a pointer to a null value, not
  // nullptr.
  const Value* current = &json;
  while (true) {
    auto dot = path.find('.');
    auto step = path.substr(0, dot);
    const auto* map = current->asMap();
    if (!map) return nullptr;
    current = map->find(step);
    if (!current) return nullptr;
    if (dot == std::string_view::npos) return current;
    path.remove_prefix(dot + 1);
  }
}

// Writes a value at a dotted path, making the maps on the way. Storing "a.b" and then "a.c" fills
// one map under "a", because a step that already exists is reused.
void store(Value& json, std::string_view path, Value value) {
  Value* current = &json;
  while (true) {
    auto dot = path.find('.');
    std::string step(path.substr(0, dot));
    // A null met on the way becomes an empty map, so an earlier null at "a" does not block a later
    // "a.b".
    if (current->isNull()) *current = Value(Value::Map());
    auto* map = current->asMap();
    if (!map) return;
    if (dot == std::string_view::npos) {
      map->set(step, std::move(value));
      return;
    }
    if (!map->find(step)) map->set(step, Value(Value::Map()));
    // Looked up again after the set, so that the walk goes on in the map's own entry and later
    // writes land inside the tree.
    current = map->find(step);
    path.remove_prefix(dot + 1);
  }
}

// The value a model takes from JSON: a text shown to the user over the limit is cut (see
// JsonAdapter).
PropertyValue takenValue(const Value& raw, const std::string& what, bool shown, std::size_t limit) {
  const std::string* text = raw.string();
  // The limit counts bytes and is inclusive: a text of exactly the limit passes whole. Text of a
  // property that is not shown passes uncut here and is measured by modelOfClass after its
  // conversion.
  if (!shown || !text || text->size() <= limit) return PropertyValue(raw);
  Log::warning("A text of " + std::to_string(text->size()) + " bytes for " + what + " was cut to " +
               std::to_string(limit));
  return PropertyValue(Value(std::string(utf8Prefix(*text, limit))));
}

// The bytes of the text or address a property is to hold (0 for anything else).
std::size_t textBytes(const PropertyValue& value) {
  if (const URL* url = value.url()) return url->absoluteString().size();
  const std::string* text = value.value() ? value.value()->string() : nullptr;
  return text ? text->size() : 0;
}

// The order decides: a property's own transformer wins over the defaults for addresses and nested
// models. A nested class without a JSON mapping gets no transformer, so its value goes on
// unconverted.
ValueTransformerPtr transformerFor(const PropertyDescriptor& property) {
  if (property.jsonTransformer) return property.jsonTransformer;
  if (property.propertyClass == PropertyClass::URL) return ValueTransformer::urlValueTransformer();
  if (property.propertyClass == PropertyClass::Model && property.modelClass &&
      property.modelClass->jsonKeyPathsByPropertyKey) {
    return JsonAdapter::dictionaryTransformerWithModelClass(*property.modelClass);
  }
  return nullptr;
}

// Callers rely on this before they dereference the mapping and the result of property(key) without
// a check of their own.
OptionalError checkMapping(const ModelClass& modelClass) {
  if (!modelClass.jsonKeyPathsByPropertyKey) {
    return adapterError(kJsonAdapterInvalidJSONMapping, modelClass.name + " maps no JSON");
  }
  for (const auto& [key, path] : *modelClass.jsonKeyPathsByPropertyKey) {
    if (!modelClass.property(key)) {
      return adapterError(kJsonAdapterInvalidJSONMapping,
                          modelClass.name + " maps \"" + key + "\", which is not a property");
    }
  }
  return std::nullopt;
}

}  // namespace

Result<ModelPtr> JsonAdapter::modelOfClass(const ModelClass& modelClass, const Value& json) {
  if (!json.isMap()) {
    return adapterError(kJsonAdapterInvalidJSONDictionary,
                        "Expected a JSON object for " + modelClass.name);
  }
  if (auto error = checkMapping(modelClass)) return *error;
  const std::size_t limit = Limits::current().texts.modelTextBytes;
  ModelPtr model = modelClass.create();
  for (const auto& [key, path] : *modelClass.jsonKeyPathsByPropertyKey) {
    const Value* raw = lookup(json, path);
    // A missing path leaves the property as create() made it, while an explicit null goes on to be
    // converted, validated and set.
    if (!raw) continue;
    const auto& property = *modelClass.property(key);
    const bool shown = std::find(modelClass.shownTextKeys.begin(), modelClass.shownTextKeys.end(),
                                 key) != modelClass.shownTextKeys.end();
    PropertyValue value = takenValue(*raw, modelClass.name + "." + key, shown, limit);
    if (auto transformer = transformerFor(property)) {
      auto transformed = transformer->transformedValueWithError(value);
      if (!transformed) {
        // The code is kept so that callers at any depth can still tell an over-long text from
        // other failures; other errors are wrapped with the path and property at each level.
        const Error& why = transformed.error();
        // A nested model's text over the limit is this model's.
        if (why.domain == kJsonAdapterErrorDomain && why.code == kJsonAdapterTextTooLong)
          return why;
        return adapterError(kJsonAdapterInvalidValue, "Could not convert \"" + path + "\" for " +
                                                          modelClass.name + "." + key + ": " +
                                                          why.localizedDescription());
      }
      value = std::move(transformed.value());
    }
    // Measured after the conversion, so an address counts by its absolute string. With a limit of
    // 100, an identifier of 100 bytes passes and one of 101 fails the whole model. Shown text is
    // exempt, having been cut before its conversion.
    if (const std::size_t bytes = textBytes(value); !shown && bytes > limit) {
      return adapterError(kJsonAdapterTextTooLong,
                          "its \"" + path + "\" is " + std::to_string(bytes) +
                              " bytes, over the limit of " + std::to_string(limit) +
                              " bytes for an identifier or address, which is never cut");
    }
    OptionalError error = model->validateValue(value, key);
    // Set only once validation has passed, so the error reported is the first one met.
    if (!error) error = model->setValueForKey(value, key);
    if (error) {
      return adapterError(kJsonAdapterInvalidValue, "Could not set " + modelClass.name + "." + key +
                                                        ": " + error->localizedDescription());
    }
  }
  return model;
}

Result<ModelList> JsonAdapter::modelsOfClass(const ModelClass& modelClass, const Value& jsonArray) {
  const auto* list = jsonArray.asList();
  if (!list) {
    return adapterError(kJsonAdapterInvalidJSONDictionary,
                        "Expected a JSON array of " + modelClass.name);
  }
  ModelList models;
  models.reserve(list->size());
  for (const auto& item : *list) {
    auto model = modelOfClass(modelClass, item);
    // One bad item fails the whole list, and a null item is bad too, since it is not a map.
    if (!model) return model.error();
    models.push_back(std::move(model.value()));
  }
  return models;
}

Result<Value> JsonAdapter::JSONDictionaryFromModel(const ModelObject& model) {
  const auto& modelClass = model.modelClass();
  if (auto error = checkMapping(modelClass)) return *error;
  Value json{Value::Map()};
  for (const auto& [key, path] : *modelClass.jsonKeyPathsByPropertyKey) {
    const auto& property = *modelClass.property(key);
    PropertyValue value = property.get(model);
    auto transformer = transformerFor(property);
    // A transformer that works one way only is passed over, and the property's own value goes to
    // the branches below.
    if (transformer && transformer->allowsReverseTransformation()) {
      auto reversed = transformer->reverseTransformedValueWithError(value);
      if (!reversed) {
        return adapterError(kJsonAdapterInvalidValue,
                            "Could not convert " + modelClass.name + "." + key +
                                " to JSON: " + reversed.error().localizedDescription());
      }
      value = std::move(reversed.value());
    }
    if (value.url()) {
      store(json, path, Value(value.url()->absoluteString()));
    } else if (auto nested = value.model()) {
      // Reached when no transformer has already turned the model into a map. The nested model is
      // written by its own class's mapping.
      auto dictionary = JSONDictionaryFromModel(*nested);
      if (!dictionary) return dictionary;
      store(json, path, std::move(dictionary.value()));
    } else if (value.models()) {
      auto array = JSONArrayFromModels(*value.models());
      if (!array) return array;
      store(json, path, std::move(array.value()));
    } else {
      store(json, path, *value.value());
    }
  }
  return json;
}

Result<Value> JsonAdapter::JSONArrayFromModels(const ModelList& models) {
  Value::List list;
  for (const auto& model : models) {
    // Null models are skipped, so the array can be shorter than the list: a model, a null and a
    // model give two entries.
    if (!model) continue;
    auto dictionary = JSONDictionaryFromModel(*model);
    if (!dictionary) return dictionary;
    list.push_back(std::move(dictionary.value()));
  }
  return Value(std::move(list));
}

ValueTransformerPtr JsonAdapter::dictionaryTransformerWithModelClass(const ModelClass& modelClass) {
  // The forward block keeps this pointer, so the model class must outlive the transformer.
  const ModelClass* cls = &modelClass;
  return BlockValueTransformer::transformerUsingForwardBlock(
      [cls](const PropertyValue& value, bool* success, OptionalError* error) -> PropertyValue {
        // Null stays null in both directions and is no error. The blocks write the success flag
        // and the error only on failure, through pointers they do not check, so both must be
        // given.
        if (value.isNull()) return PropertyValue();
        auto model =
            value.value()
                ? modelOfClass(*cls, *value.value())
                : Result<ModelPtr>(adapterError(kJsonAdapterInvalidJSONDictionary,
                                                "Expected a JSON object for " + cls->name));
        if (!model) {
          *success = false;
          *error = model.error();
          return PropertyValue();
        }
        return PropertyValue(model.value());
      },
      [](const PropertyValue& value, bool* success, OptionalError* error) -> PropertyValue {
        if (value.isNull()) return PropertyValue();
        auto model = value.model();
        // The reverse block needs no class, because the model carries its own.
        auto json = model
                        ? JSONDictionaryFromModel(*model)
                        : Result<Value>(adapterError(kJsonAdapterInvalidValue,
                                                     "Expected a model, got " + value.className()));
        if (!json) {
          *success = false;
          *error = json.error();
          return PropertyValue();
        }
        return PropertyValue(json.value());
      });
}

ValueTransformerPtr JsonAdapter::arrayTransformerWithModelClass(const ModelClass& modelClass) {
  // Kept by pointer as in the dictionary transformer, with the same demand on the class's
  // lifetime.
  const ModelClass* cls = &modelClass;
  return BlockValueTransformer::transformerUsingForwardBlock(
      [cls](const PropertyValue& value, bool* success, OptionalError* error) -> PropertyValue {
        if (value.isNull()) return PropertyValue();
        auto models =
            value.value()
                ? modelsOfClass(*cls, *value.value())
                : Result<ModelList>(adapterError(kJsonAdapterInvalidJSONDictionary,
                                                 "Expected a JSON array of " + cls->name));
        // A single failed element arrives here as the error of the whole array, so the property
        // never receives part of a list.
        if (!models) {
          *success = false;
          *error = models.error();
          return PropertyValue();
        }
        return PropertyValue(std::move(models.value()));
      },
      [](const PropertyValue& value, bool* success, OptionalError* error) -> PropertyValue {
        if (value.isNull()) return PropertyValue();
        auto json = value.models()
                        ? JSONArrayFromModels(*value.models())
                        : Result<Value>(adapterError(kJsonAdapterInvalidValue,
                                                     "Expected models, got " + value.className()));
        if (!json) {
          *success = false;
          *error = json.error();
          return PropertyValue();
        }
        return PropertyValue(json.value());
      });
}

}  // namespace platform::store
