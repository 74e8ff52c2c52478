#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/store/PropertyValue.h"

namespace platform::store {

class ManagedObject;
class ModelClass;
class ValueTransformer;

inline constexpr const char* kModelErrorDomain = "ModelErrorDomain";
enum ModelErrorCode : std::int64_t {
  kModelErrorUnknownKey = 1,
  kModelErrorWrongValueKind = 2,
};

// What a property is declared to hold; URL properties get the URL transformer by default.
enum class PropertyClass { Value, URL, Model, ModelList };

// One property of a model class: how to read and write it on an object, and its per-key
// transformers (the JSON one and the stored-entity one). Built once per class.
struct PropertyDescriptor {
  std::string key;
  PropertyClass propertyClass = PropertyClass::Value;
  // The declared class of a Model or ModelList property.
  const ModelClass* modelClass = nullptr;
  std::function<PropertyValue(const ModelObject&)> get;
  // A value of a kind the property cannot hold answers an error and leaves the property alone.
  std::function<OptionalError(ModelObject&, const PropertyValue&)> set;
  // Key-value validation before a set; may replace the value. Optional.
  std::function<OptionalError(const ModelObject&, PropertyValue&)> validate;
  std::shared_ptr<ValueTransformer> jsonTransformer;
  std::shared_ptr<ValueTransformer> entityAttributeTransformer;
};

// How a model class maps to a stored entity (read and written by the managed-object adapter).
struct ManagedObjectMapping {
  ManagedObjectMapping() = default;
  ManagedObjectMapping(
      std::string entityName,
      std::vector<std::pair<std::string, std::optional<std::string>>> keysByPropertyKey,
      std::optional<std::vector<std::string>> propertyKeysForUniquing = std::nullopt)
      : entityName(std::move(entityName)),
        keysByPropertyKey(std::move(keysByPropertyKey)),
        propertyKeysForUniquing(std::move(propertyKeysForUniquing)) {}

  std::string entityName;
  // Property key -> entity key; nullopt is an explicit "no entity key" entry.
  std::vector<std::pair<std::string, std::optional<std::string>>> keysByPropertyKey;
  // Property keys whose values find an existing object instead of inserting one.
  std::optional<std::vector<std::string>> propertyKeysForUniquing;
  std::vector<std::pair<std::string, const ModelClass*>> relationshipModelClassesByPropertyKey;
  // Class-wide transformer lookup, asked after the per-key one.
  std::function<std::shared_ptr<ValueTransformer>(const std::string& key)>
      entityAttributeTransformerForKey;
  // When set: the class to read a given object as (null: no class fits).
  std::function<const ModelClass*(const ManagedObject&)> classForDeserializingManagedObject;
  std::function<void(ModelObject&, const ManagedObject&)> mergeValuesForKeysFromManagedObject;
  std::function<void(ModelObject&, const std::string& key, const ManagedObject&)>
      mergeValueForKeyFromManagedObject;
};

// The static description of a model class: its name, a factory, its properties and mappings.
// Each model class answers one from a static modelClassInfo() (nested model properties and the
// typed adapters look it up there), built once in a function-local static:
//
//   const ModelClass& Track::modelClassInfo() {
//     static const ModelClass cls = [] {
//       ModelClass c;
//       c.name = "Track";
//       c.create = [] { return std::make_shared<Track>(); };
//       c.properties = {property::make("title", &Track::title_),
//                       property::make("cover", &Track::cover_)};  // std::optional<URL>
//       c.jsonKeyPathsByPropertyKey = {{{"title", "title"}, {"cover", "images.large"}}};
//       c.managedObject = ManagedObjectMapping("TrackEntity", {{"title", "title"}});
//       return c;
//     }();
//     return cls;
//   }
//
// Per-key transformers go in the descriptors (jsonTransformer, entityAttributeTransformer).
class ModelClass {
 public:
  std::string name;
  std::function<ModelPtr()> create;
  std::vector<PropertyDescriptor> properties;
  // Property key -> JSON key path (dotted paths reach into nested maps). Set when the class maps
  // JSON; properties not listed are left alone.
  std::optional<std::vector<std::pair<std::string, std::string>>> jsonKeyPathsByPropertyKey;
  // The properties whose text is shown to the user (a title, a name): one longer than the model
  // text limit (Limits' texts.modelTextBytes) is cut to it. Any other text past it (an identifier,
  // an address, a date) fails the model, since cut it would name something else.
  std::vector<std::string> shownTextKeys;
  std::optional<ManagedObjectMapping> managedObject;

  const PropertyDescriptor* property(const std::string& key) const;
  std::vector<std::string> propertyKeys() const;
};

// Base of the model objects: properties by key through the class's descriptor table.
class ModelObject {
 public:
  virtual ~ModelObject() = default;
  virtual const ModelClass& modelClass() const = 0;

  std::vector<std::string> propertyKeys() const { return modelClass().propertyKeys(); }
  // Null for a key that is not a property.
  PropertyValue valueForKey(const std::string& key) const;
  OptionalError setValueForKey(const PropertyValue& value, const std::string& key);
  // The property's validation (may replace the value); unknown keys fail.
  OptionalError validateValue(PropertyValue& value, const std::string& key) const;
  // Property key -> value for every property, in declaration order (nil as a null Value).
  std::vector<std::pair<std::string, PropertyValue>> dictionaryValue() const;
};

Error modelError(std::int64_t code, std::string description);

// Conversions between typed C++ members and property values. Numbers and numeric text convert
// into each other the way the platform's number and string objects answer integerValue and
// description; other mismatches are errors.
template <class T>
struct PropertyTraits;

namespace detail {
OptionalError wrongKind(const PropertyValue& value, const char* wanted);
std::optional<std::int64_t> integerFrom(const Value& value);
std::optional<double> doubleFrom(const Value& value);
std::optional<std::string> stringFrom(const Value& value);
}  // namespace detail

template <>
struct PropertyTraits<std::optional<std::string>> {
  static constexpr PropertyClass kClass = PropertyClass::Value;
  static PropertyValue get(const std::optional<std::string>& v) {
    return v ? PropertyValue(*v) : PropertyValue();
  }
  static OptionalError set(std::optional<std::string>& out, const PropertyValue& in) {
    if (in.isNull()) return out = std::nullopt, std::nullopt;
    auto s = in.value() ? detail::stringFrom(*in.value()) : std::nullopt;
    if (!s && in.url()) s = in.url()->absoluteString();
    if (!s) return detail::wrongKind(in, "String");
    out = std::move(s);
    return std::nullopt;
  }
};

template <>
struct PropertyTraits<std::optional<std::int64_t>> {
  static constexpr PropertyClass kClass = PropertyClass::Value;
  static PropertyValue get(const std::optional<std::int64_t>& v) {
    return v ? PropertyValue(static_cast<long long>(*v)) : PropertyValue();
  }
  static OptionalError set(std::optional<std::int64_t>& out, const PropertyValue& in) {
    if (in.isNull()) return out = std::nullopt, std::nullopt;
    auto i = in.value() ? detail::integerFrom(*in.value()) : std::nullopt;
    if (!i) return detail::wrongKind(in, "Integer");
    out = i;
    return std::nullopt;
  }
};

template <>
struct PropertyTraits<std::optional<double>> {
  static constexpr PropertyClass kClass = PropertyClass::Value;
  static PropertyValue get(const std::optional<double>& v) {
    return v ? PropertyValue(*v) : PropertyValue();
  }
  static OptionalError set(std::optional<double>& out, const PropertyValue& in) {
    if (in.isNull()) return out = std::nullopt, std::nullopt;
    auto d = in.value() ? detail::doubleFrom(*in.value()) : std::nullopt;
    if (!d) return detail::wrongKind(in, "Double");
    out = d;
    return std::nullopt;
  }
};

template <>
struct PropertyTraits<std::optional<bool>> {
  static constexpr PropertyClass kClass = PropertyClass::Value;
  static PropertyValue get(const std::optional<bool>& v) {
    return v ? PropertyValue(*v) : PropertyValue();
  }
  static OptionalError set(std::optional<bool>& out, const PropertyValue& in) {
    if (in.isNull()) return out = std::nullopt, std::nullopt;
    auto i = in.value() ? detail::doubleFrom(*in.value()) : std::nullopt;
    if (!i) return detail::wrongKind(in, "Boolean");
    out = *i != 0;
    return std::nullopt;
  }
};

template <>
struct PropertyTraits<std::optional<Date>> {
  static constexpr PropertyClass kClass = PropertyClass::Value;
  static PropertyValue get(const std::optional<Date>& v) {
    return v ? PropertyValue(*v) : PropertyValue();
  }
  static OptionalError set(std::optional<Date>& out, const PropertyValue& in) {
    if (in.isNull()) return out = std::nullopt, std::nullopt;
    if (!in.value() || !in.value()->isDate()) return detail::wrongKind(in, "Date");
    out = in.value()->date();
    return std::nullopt;
  }
};

template <>
struct PropertyTraits<std::optional<Data>> {
  static constexpr PropertyClass kClass = PropertyClass::Value;
  static PropertyValue get(const std::optional<Data>& v) {
    return v ? PropertyValue(*v) : PropertyValue();
  }
  static OptionalError set(std::optional<Data>& out, const PropertyValue& in) {
    if (in.isNull()) return out = std::nullopt, std::nullopt;
    if (!in.value() || !in.value()->isData()) return detail::wrongKind(in, "Data");
    out = *in.value()->data();
    return std::nullopt;
  }
};

template <>
struct PropertyTraits<std::optional<URL>> {
  static constexpr PropertyClass kClass = PropertyClass::URL;
  static PropertyValue get(const std::optional<URL>& v) {
    return v ? PropertyValue(*v) : PropertyValue();
  }
  static OptionalError set(std::optional<URL>& out, const PropertyValue& in) {
    if (in.isNull()) return out = std::nullopt, std::nullopt;
    if (!in.url()) return detail::wrongKind(in, "URL");
    out = *in.url();
    return std::nullopt;
  }
};

// Any Value, as it comes.
template <>
struct PropertyTraits<Value> {
  static constexpr PropertyClass kClass = PropertyClass::Value;
  static PropertyValue get(const Value& v) { return PropertyValue(v); }
  static OptionalError set(Value& out, const PropertyValue& in) {
    if (!in.value()) return detail::wrongKind(in, "Value");
    out = *in.value();
    return std::nullopt;
  }
};

// Scalars: nil sets zero, as the model base does for scalar properties.
template <class T>
requires(std::is_arithmetic_v<T>) struct PropertyTraits<T> {
  static constexpr PropertyClass kClass = PropertyClass::Value;
  using Wide =
      std::conditional_t<std::is_same_v<T, bool>, bool,
                         std::conditional_t<std::is_floating_point_v<T>, double, std::int64_t>>;
  static PropertyValue get(const T& v) {
    if constexpr (std::is_same_v<Wide, std::int64_t>) {
      return PropertyValue(static_cast<long long>(v));
    } else {
      return PropertyValue(static_cast<Wide>(v));
    }
  }
  static OptionalError set(T& out, const PropertyValue& in) {
    if (in.isNull()) return out = T{}, std::nullopt;
    std::optional<Wide> wide;
    PropertyTraits<std::optional<Wide>>::set(wide, in);
    if (!wide) return detail::wrongKind(in, "Number");
    out = static_cast<T>(*wide);
    return std::nullopt;
  }
};

template <>
struct PropertyTraits<std::string> {
  static constexpr PropertyClass kClass = PropertyClass::Value;
  static PropertyValue get(const std::string& v) { return PropertyValue(v); }
  static OptionalError set(std::string& out, const PropertyValue& in) {
    std::optional<std::string> s;
    if (auto error = PropertyTraits<std::optional<std::string>>::set(s, in)) return error;
    out = s.value_or(std::string());
    return std::nullopt;
  }
};

template <class M>
requires(std::is_base_of_v<ModelObject, M>) struct PropertyTraits<std::shared_ptr<M>> {
  static constexpr PropertyClass kClass = PropertyClass::Model;
  static PropertyValue get(const std::shared_ptr<M>& v) { return PropertyValue(ModelPtr(v)); }
  static OptionalError set(std::shared_ptr<M>& out, const PropertyValue& in) {
    if (in.isNull()) return out = nullptr, std::nullopt;
    auto model = std::dynamic_pointer_cast<M>(in.model());
    if (!model) return detail::wrongKind(in, M::modelClassInfo().name.c_str());
    out = std::move(model);
    return std::nullopt;
  }
};

template <class M>
requires(std::is_base_of_v<ModelObject, M>) struct PropertyTraits<std::vector<std::shared_ptr<M>>> {
  static constexpr PropertyClass kClass = PropertyClass::ModelList;
  static PropertyValue get(const std::vector<std::shared_ptr<M>>& v) {
    return PropertyValue(ModelList(v.begin(), v.end()));
  }
  static OptionalError set(std::vector<std::shared_ptr<M>>& out, const PropertyValue& in) {
    if (in.isNull()) return out.clear(), std::nullopt;
    if (!in.models()) return detail::wrongKind(in, "Array");
    std::vector<std::shared_ptr<M>> models;
    for (const auto& item : *in.models()) {
      auto model = std::dynamic_pointer_cast<M>(item);
      if (!model) return detail::wrongKind(in, M::modelClassInfo().name.c_str());
      models.push_back(std::move(model));
    }
    out = std::move(models);
    return std::nullopt;
  }
};

template <class T>
struct ModelClassOf {
  static const ModelClass* get() { return nullptr; }
};
template <class M>
struct ModelClassOf<std::shared_ptr<M>> {
  static const ModelClass* get() { return &M::modelClassInfo(); }
};
template <class M>
struct ModelClassOf<std::vector<std::shared_ptr<M>>> {
  static const ModelClass* get() { return &M::modelClassInfo(); }
};

namespace property {

// A descriptor for a data member: property::make("title", &ZVFoo::title_). Call from inside the
// class (e.g. in its static modelClassInfo()) so private members are reachable.
template <class M, class T>
PropertyDescriptor make(std::string key, T M::*member) {
  PropertyDescriptor d;
  d.key = std::move(key);
  d.propertyClass = PropertyTraits<T>::kClass;
  d.modelClass = ModelClassOf<T>::get();
  d.get = [member](const ModelObject& object) {
    return PropertyTraits<T>::get(static_cast<const M&>(object).*member);
  };
  d.set = [member](ModelObject& object, const PropertyValue& value) {
    return PropertyTraits<T>::set(static_cast<M&>(object).*member, value);
  };
  return d;
}

}  // namespace property

}  // namespace platform::store
