#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

namespace platform::store {

class ModelObject;
using ModelPtr = std::shared_ptr<ModelObject>;
using ModelList = std::vector<ModelPtr>;

// What a model property holds: a plain Value, a URL, one model or a list of models. Value
// transformers and the adapters pass these around.
class PropertyValue {
 public:
  PropertyValue() = default;
  PropertyValue(std::nullptr_t) {}
  PropertyValue(Value value) : v_(std::move(value)) {}
  template <class T>
  requires(std::is_constructible_v<Value, T> && !std::is_same_v<std::decay_t<T>, Value> &&
           !std::is_same_v<std::decay_t<T>, std::nullptr_t>) PropertyValue(T&& value)
      : v_(Value(std::forward<T>(value))) {}
  PropertyValue(URL url) : v_(std::move(url)) {}
  PropertyValue(ModelPtr model) {
    if (model) v_ = std::move(model);
  }
  template <class M>
  requires(std::is_base_of_v<ModelObject, M> && !std::is_same_v<M, ModelObject>)
      PropertyValue(std::shared_ptr<M> model)
      : PropertyValue(ModelPtr(std::move(model))) {}
  PropertyValue(ModelList models) : v_(std::move(models)) {}

  // A null Value (nil).
  bool isNull() const {
    const Value* v = value();
    return v && v->isNull();
  }
  const Value* value() const { return std::get_if<Value>(&v_); }
  const URL* url() const { return std::get_if<URL>(&v_); }
  ModelPtr model() const {
    auto p = std::get_if<ModelPtr>(&v_);
    return p ? *p : nullptr;
  }
  const ModelList* models() const { return std::get_if<ModelList>(&v_); }

  // For messages: "String", "Integer", ..., "URL", the model's class name, "Array".
  std::string className() const;

  friend bool operator==(const PropertyValue& a, const PropertyValue& b) { return a.v_ == b.v_; }

 private:
  std::variant<Value, URL, ModelPtr, ModelList> v_;
};

}  // namespace platform::store
