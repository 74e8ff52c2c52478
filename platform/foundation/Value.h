#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"

namespace platform {

class Value;

// A map that keeps its keys in insertion order (several wire formats make the order observable).
class ValueMap {
 public:
  using Entry = std::pair<std::string, Value>;
  ValueMap() = default;
  ValueMap(std::initializer_list<Entry> entries);
  // The entries in their order, for decoders of outside data: built without a search per key
  // when the keys are unique; a repeated key keeps its first place and its last value, as set().
  static ValueMap fromEntries(std::vector<Entry> entries);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const;
  // Replaces the value of an existing key in place, or appends the key.
  void set(std::string key, Value value);
  // Appends without looking for the key: for callers that know it is new (parsers keeping
  // their own index), since set() searches linearly.
  void appendUnique(std::string key, Value value);
  bool erase(std::string_view key);
  std::vector<std::string> keys() const;

  // Defined below Value: the entries' type is complete only there.
  std::size_t size() const;
  bool empty() const;
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;
  std::vector<Entry>::iterator begin();
  std::vector<Entry>::iterator end();

  friend bool operator==(const ValueMap& a, const ValueMap& b);

 private:
  std::vector<Entry> entries_;
};

// A dynamic value as found in JSON, property lists and user info: null, bool, integer, double,
// string, data, date, list or ordered map. Integers, doubles and bools stay distinct kinds.
class Value {
 public:
  enum class Type { Null, Bool, Integer, Double, String, Data, Date, List, Map };
  using List = std::vector<Value>;
  using Map = ValueMap;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  // Kept as the double its shortest text reads as (0.1f is 0.1, not 0.10000000149011612), so
  // every text made of the value is the float's own; converted back, it is the same float.
  Value(float f);
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(platform::Data d) : v_(std::move(d)) {}
  Value(platform::Date d) : v_(d) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Map m) : v_(std::move(m)) {}

  static Value list(std::initializer_list<Value> items) { return Value(List(items)); }
  static Value map(std::initializer_list<ValueMap::Entry> entries) { return Value(Map(entries)); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isInteger() const { return type() == Type::Integer; }
  bool isDouble() const { return type() == Type::Double; }
  bool isNumber() const { return isBool() || isInteger() || isDouble(); }
  bool isString() const { return type() == Type::String; }
  bool isData() const { return type() == Type::Data; }
  bool isDate() const { return type() == Type::Date; }
  bool isList() const { return type() == Type::List; }
  bool isMap() const { return type() == Type::Map; }

  // Exact-kind accessors: nullopt when the value is of another kind (numbers convert among
  // bool, integer and double, as the platform's number object does).
  std::optional<bool> boolean() const;
  std::optional<std::int64_t> integer() const;
  std::optional<double> number() const;
  const std::string* string() const { return std::get_if<std::string>(&v_); }
  const platform::Data* data() const { return std::get_if<platform::Data>(&v_); }
  std::optional<platform::Date> date() const;
  const List* asList() const { return std::get_if<List>(&v_); }
  List* asList() { return std::get_if<List>(&v_); }
  const Map* asMap() const { return std::get_if<Map>(&v_); }
  Map* asMap() { return std::get_if<Map>(&v_); }

  // Lenient accessors with a fallback, for places that read optional configuration.
  bool boolOr(bool fallback) const { return boolean().value_or(fallback); }
  std::int64_t intOr(std::int64_t fallback) const { return integer().value_or(fallback); }
  double doubleOr(double fallback) const { return number().value_or(fallback); }
  std::string stringOr(std::string fallback) const;

  // Map lookup; a missing key or a non-map answers a null value.
  const Value& operator[](std::string_view key) const;
  const Value& operator[](const char* key) const { return (*this)[std::string_view(key)]; }
  // List access; out of range answers a null value.
  const Value& operator[](std::size_t index) const;
  const Value& operator[](int index) const { return (*this)[static_cast<std::size_t>(index)]; }
  // Dotted key path through nested maps ("data.items").
  const Value& valueForKeyPath(std::string_view path) const;

  // Turns a null value into an empty map and sets a key (no-op on other kinds: answers false).
  bool set(std::string key, Value value);
  // Turns a null value into an empty list and appends (no-op on other kinds: answers false).
  bool append(Value value);
  std::size_t size() const;

  // The platform's text for a value: 1 -> "1", true -> "1", 1.5 -> "1.5", null -> "<null>";
  // strings stand as they are; lists and maps are rendered in a readable nested form.
  std::string description() const;

  friend bool operator==(const Value& a, const Value& b);

  static const Value& null();

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, platform::Data,
               platform::Date, List, Map>
      v_;
};

inline bool ValueMap::contains(std::string_view key) const { return find(key) != nullptr; }
inline std::size_t ValueMap::size() const { return entries_.size(); }
inline bool ValueMap::empty() const { return entries_.empty(); }
inline std::vector<ValueMap::Entry>::const_iterator ValueMap::begin() const {
  return entries_.begin();
}
inline std::vector<ValueMap::Entry>::const_iterator ValueMap::end() const { return entries_.end(); }
inline std::vector<ValueMap::Entry>::iterator ValueMap::begin() { return entries_.begin(); }
inline std::vector<ValueMap::Entry>::iterator ValueMap::end() { return entries_.end(); }
inline bool operator==(const ValueMap& a, const ValueMap& b) { return a.entries_ == b.entries_; }

}  // namespace platform
