#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"
#include "platform/store/ModelObject.h"
#include "platform/store/ValueTransformer.h"

namespace platform::store {

inline constexpr const char* kJsonAdapterErrorDomain = "ModelJSONAdapterErrorDomain";
enum JsonAdapterErrorCode : std::int64_t {
  // The input is not a JSON object (or, for lists, not an array).
  kJsonAdapterInvalidJSONDictionary = 1,
  // The class maps no JSON, or maps a key that is not one of its properties.
  kJsonAdapterInvalidJSONMapping = 2,
  // A value could not be transformed, validated or set.
  kJsonAdapterInvalidValue = 3,
  // A text that may not be cut (an identifier, an address) is over the model text limit.
  kJsonAdapterTextTooLong = 4,
};

// Maps JSON objects to models and back through the class's key paths and transformers.
// Key paths are dotted ("images.original.mp4"); a path that is missing leaves the property
// alone, a JSON null sets nil. Without a per-key transformer, URL properties convert from
// strings and model properties from nested objects.
class JsonAdapter {
 public:
  // A model takes texts from JSON up to Limits' texts.modelTextBytes: a longer text shown to the
  // user (the class's shownTextKeys) is cut to it on a character boundary, with a log line; any
  // other (an identifier, an address) fails the model (kJsonAdapterTextTooLong), never cut.
  static Result<ModelPtr> modelOfClass(const ModelClass& modelClass, const Value& json);
  // All elements or an error: one bad element fails the list.
  static Result<ModelList> modelsOfClass(const ModelClass& modelClass, const Value& jsonArray);
  static Result<Value> JSONDictionaryFromModel(const ModelObject& model);
  static Result<Value> JSONArrayFromModels(const ModelList& models);

  // Between a JSON object and a model of the class (reversible).
  static ValueTransformerPtr dictionaryTransformerWithModelClass(const ModelClass& modelClass);
  // Between a JSON array of objects and a list of models of the class (reversible).
  static ValueTransformerPtr arrayTransformerWithModelClass(const ModelClass& modelClass);

  // Typed shorthand: the model as M, or null on any failure.
  template <class M>
  static std::shared_ptr<M> modelOf(const Value& json) {
    auto model = modelOfClass(M::modelClassInfo(), json);
    return model ? std::dynamic_pointer_cast<M>(model.value()) : nullptr;
  }
};

}  // namespace platform::store
