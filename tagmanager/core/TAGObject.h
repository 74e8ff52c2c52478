#pragma once

// Dynamic objects of the tag manager: what the data layer holds, what built-in functions and the
// app's handlers produce, and what TAGTypes converts to and from TAGPValue.
//
// How they are represented (the runtime, the data layer and every built-in function rely on it):
//
// - An object is an instance of a TAGObject subclass shared through TAGObjectPtr
//   (std::shared_ptr<const TAGObject>). Objects are immutable once shared: building a list or a
//   map makes a new one. (A TAGBoolean made by TAGBoolean::booleanWithBool is still the caller's
//   own until it is handed on, so setBoolValue is only for that window.)
// - "No object" (nil) is an empty TAGObjectPtr. The null marker is a real object, TAGNull::null(),
//   one instance for the process; the data layer uses it for cleared values and list padding. The
//   two are never confused: a list or map never holds an empty pointer (the makers store the null
//   marker in its place).
// - Identity matters. The fallback objects of TAGTypes (defaultString, defaultNumber, ...) are
//   single instances and a failed conversion is detected by comparing pointers
//   (`n == TAGTypes::defaultNumber()`), never by content: a real empty string or a real zero is a
//   different object.
// - Kinds: String; Number, with the storage kind the platform's number object would carry
//   (Integer for the signed integer types, Double for the floating types, Boolean for the
//   platform's boolean number, which reads as an integer, and Unsigned for the platform's index
//   type, which neither numeric test of TAGTypes accepts); Boolean (TAGBoolean, never a number);
//   List; Map (keys are objects, normally strings; iteration follows insertion, and a later
//   duplicate key replaces the value of the earlier one in its place); Null; Other (dates and
//   data, which every conversion treats as an unknown kind).
// - isEqual and hash follow the platform's objects: numbers compare by numeric value across
//   storage kinds, a TAGBoolean equals only a TAGBoolean of the same flag, lists and maps compare
//   by content.
// - fromPlatformValue/toPlatformValue map platform::Value (JSON, property lists, user defaults)
//   onto objects and back; a platform bool becomes a Boolean-storage number, as the platform's
//   parsers produce, and TAGSerialization turns those into TAGBoolean where a container needs it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/Value.h"

class TAGObject;
using TAGObjectPtr = std::shared_ptr<const TAGObject>;

class TAGObject {
 public:
  enum class Kind { String, Number, Boolean, List, Map, Null, Other };

  virtual ~TAGObject() = default;
  TAGObject(const TAGObject&) = delete;
  TAGObject& operator=(const TAGObject&) = delete;

  Kind kind() const { return kind_; }
  // The object as the subclass T (TAGString, TAGNumber, ...), or null when it is another kind.
  template <class T>
  const T* as() const {
    return kind_ == T::kKind ? static_cast<const T*>(this) : nullptr;
  }

  // The platform's text of the object: a string itself, a number its standard text, a boolean
  // "true" or "false", the null marker "<null>", lists and maps in the platform's nested form.
  virtual std::string description() const = 0;
  // A short name of the kind for messages ("string", "number", "list", "date", ...).
  virtual std::string typeName() const = 0;
  virtual bool isEqual(const TAGObject& other) const = 0;
  virtual std::size_t hash() const = 0;

  static bool isEqual(const TAGObjectPtr& a, const TAGObjectPtr& b);

  static TAGObjectPtr fromPlatformValue(const platform::Value& value);
  // Booleans become platform bools, the null marker a null value, map keys their description.
  static platform::Value toPlatformValue(const TAGObjectPtr& object);

 protected:
  explicit TAGObject(Kind kind) : kind_(kind) {}
  static platform::Value platformValueOf(const TAGObject& object);

 private:
  Kind kind_;
};

// Hash and equality by content, for hashed containers of objects.
struct TAGObjectContentHash {
  std::size_t operator()(const TAGObjectPtr& o) const { return o ? o->hash() : 0; }
};
struct TAGObjectContentEqual {
  bool operator()(const TAGObjectPtr& a, const TAGObjectPtr& b) const {
    return TAGObject::isEqual(a, b);
  }
};

class TAGString final : public TAGObject {
 public:
  static constexpr Kind kKind = Kind::String;
  explicit TAGString(std::string s) : TAGObject(kKind), string_(std::move(s)) {}
  static std::shared_ptr<const TAGString> make(std::string s) {
    return std::make_shared<const TAGString>(std::move(s));
  }

  const std::string& string() const { return string_; }
  std::string description() const override { return string_; }
  std::string typeName() const override { return "string"; }
  bool isEqual(const TAGObject& other) const override;
  std::size_t hash() const override;

 private:
  std::string string_;
};
using TAGStringPtr = std::shared_ptr<const TAGString>;

class TAGNumber : public TAGObject {
 public:
  static constexpr Kind kKind = Kind::Number;
  enum class Storage { Integer, Double, Boolean, Unsigned };

  static std::shared_ptr<const TAGNumber> withInt64(std::int64_t v);
  static std::shared_ptr<const TAGNumber> withDouble(double v);
  // The platform's boolean number (what JSON true and false parse to): reads as 1 or 0.
  static std::shared_ptr<const TAGNumber> withBool(bool v);
  // The platform's index type.
  static std::shared_ptr<const TAGNumber> withUnsigned(std::uint64_t v);

  Storage storage() const { return storage_; }
  // Doubles truncate toward zero, saturating at the int64 range; NaN reads as 0.
  std::int64_t int64Value() const;
  double doubleValue() const;
  bool boolValue() const { return doubleValue() != 0; }
  // Integral kinds in decimal, doubles in the platform's shortest form (2.5 -> "2.5", 3.0 -> "3").
  std::string stringValue() const;

  std::string description() const override { return stringValue(); }
  std::string typeName() const override { return "number"; }
  bool isEqual(const TAGObject& other) const override;
  std::size_t hash() const override;

  TAGNumber(Storage storage, std::variant<std::int64_t, double, std::uint64_t> v)
      : TAGObject(kKind), storage_(storage), v_(v) {}

 private:
  Storage storage_;
  std::variant<std::int64_t, double, std::uint64_t> v_;
};
using TAGNumberPtr = std::shared_ptr<const TAGNumber>;

class TAGList final : public TAGObject {
 public:
  static constexpr Kind kKind = Kind::List;
  explicit TAGList(std::vector<TAGObjectPtr> items);
  static std::shared_ptr<const TAGList> make(std::vector<TAGObjectPtr> items) {
    return std::make_shared<const TAGList>(std::move(items));
  }

  const std::vector<TAGObjectPtr>& items() const { return items_; }
  std::size_t size() const { return items_.size(); }

  std::string description() const override;
  std::string typeName() const override { return "list"; }
  bool isEqual(const TAGObject& other) const override;
  std::size_t hash() const override { return items_.size(); }

 private:
  std::vector<TAGObjectPtr> items_;
};
using TAGListPtr = std::shared_ptr<const TAGList>;

class TAGMap final : public TAGObject {
 public:
  static constexpr Kind kKind = Kind::Map;
  using Entry = std::pair<TAGObjectPtr, TAGObjectPtr>;
  // Entries in order; a key seen again replaces the earlier entry's value in its place.
  explicit TAGMap(std::vector<Entry> entries);
  static std::shared_ptr<const TAGMap> make(std::vector<Entry> entries) {
    return std::make_shared<const TAGMap>(std::move(entries));
  }
  // A map with string keys.
  static std::shared_ptr<const TAGMap> withStringKeys(
      std::vector<std::pair<std::string, TAGObjectPtr>> entries);

  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  // The value under the key, or no object.
  TAGObjectPtr objectForKey(const TAGObjectPtr& key) const;
  TAGObjectPtr objectForKey(std::string_view key) const;

  std::string description() const override;
  std::string typeName() const override { return "map"; }
  bool isEqual(const TAGObject& other) const override;
  std::size_t hash() const override { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<TAGObjectPtr, std::size_t, TAGObjectContentHash, TAGObjectContentEqual> index_;
};
using TAGMapPtr = std::shared_ptr<const TAGMap>;

// The null marker.
class TAGNull final : public TAGObject {
 public:
  static constexpr Kind kKind = Kind::Null;
  static const TAGObjectPtr& null();

  std::string description() const override { return "<null>"; }
  std::string typeName() const override { return "null"; }
  bool isEqual(const TAGObject& other) const override { return other.kind() == kKind; }
  std::size_t hash() const override { return 0; }

  TAGNull() : TAGObject(kKind) {}
};

// A date or data: carried through the data layer, refused by every conversion.
class TAGOther final : public TAGObject {
 public:
  static constexpr Kind kKind = Kind::Other;
  explicit TAGOther(platform::Value value) : TAGObject(kKind), value_(std::move(value)) {}

  const platform::Value& value() const { return value_; }
  std::string description() const override { return value_.description(); }
  std::string typeName() const override;
  bool isEqual(const TAGObject& other) const override;
  std::size_t hash() const override { return 7; }

 private:
  platform::Value value_;
};
