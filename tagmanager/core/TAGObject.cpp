/*
 * Converts between platform values and the tag manager's objects, and gives those objects their
 * equality, hashing and lookup by content. Both conversions recurse through lists and maps; the
 * descriptions of lists and maps reuse the outward one, so their text is that of the platform
 * value. Equality and hash have to agree, because TAGMap finds its keys through a hashed index
 * that calls both. The list and map constructors replace empty pointers by the null marker, and
 * the comparisons and lookups rely on that to tell a missing entry from a null one.
 */
#include "tagmanager/core/TAGObject.h"

#include <cmath>
#include <functional>
#include <limits>

#include "tagmanager/core/TAGBoolean.h"

// Two empty pointers are equal, and an empty one equals no object, not even the null marker. The
// pointer test also makes an object equal to itself when its own isEqual would deny it, as for a
// NaN number.
bool TAGObject::isEqual(const TAGObjectPtr& a, const TAGObjectPtr& b) {
  if (a == b) return true;
  return a && b && a->isEqual(*b);
}

TAGObjectPtr TAGObject::fromPlatformValue(const platform::Value& value) {
  using Type = platform::Value::Type;
  switch (value.type()) {
    case Type::Null:
      return TAGNull::null();
    case Type::Bool:
      return TAGNumber::withBool(*value.boolean());
    case Type::Integer:
      return TAGNumber::withInt64(*value.integer());
    case Type::Double:
      return TAGNumber::withDouble(*value.number());
    case Type::String:
      return TAGString::make(*value.string());
    case Type::Data:
    // Kept whole inside a TAGOther, so that toPlatformValue can hand the same value back.
    case Type::Date:
      return std::make_shared<const TAGOther>(value);
    case Type::List: {
      std::vector<TAGObjectPtr> items;
      items.reserve(value.asList()->size());
      for (const auto& item : *value.asList()) items.push_back(fromPlatformValue(item));
      return TAGList::make(std::move(items));
    }
    case Type::Map: {
      std::vector<TAGMap::Entry> entries;
      entries.reserve(value.asMap()->size());
      for (const auto& [key, item] : *value.asMap()) {
        entries.emplace_back(TAGString::make(key), fromPlatformValue(item));
      }
      return TAGMap::make(std::move(entries));
    }
  }
  return TAGNull::null();
}

platform::Value TAGObject::toPlatformValue(const TAGObjectPtr& object) {
  return object ? platformValueOf(*object) : platform::Value();
}

// Takes a reference and not a TAGObjectPtr so that description() can pass *this, for which it has
// no shared pointer at hand.
platform::Value TAGObject::platformValueOf(const TAGObject& o) {
  const TAGObject* object = &o;
  switch (object->kind()) {
    case Kind::String:
      return object->as<TAGString>()->string();
    case Kind::Number: {
      const auto* n = object->as<TAGNumber>();
      // The storage kind decides the platform type: a number made by withBool leaves as a bool and
      // not as 1 or 0, which keeps a JSON true intact on the way in and out.
      switch (n->storage()) {
        case TAGNumber::Storage::Double:
          return n->doubleValue();
        case TAGNumber::Storage::Boolean:
          return n->boolValue();
        default:
          return n->int64Value();
      }
    }
    case Kind::Boolean:
      return object->as<TAGBoolean>()->boolValue();
    case Kind::List: {
      platform::Value::List items;
      for (const auto& item : object->as<TAGList>()->items())
        items.push_back(toPlatformValue(item));
      return items;
    }
    case Kind::Map: {
      platform::ValueMap map;
      for (const auto& [key, item] : object->as<TAGMap>()->entries()) {
        map.set(key->description(), toPlatformValue(item));
      }
      return map;
    }
    case Kind::Null:
      return {};
    case Kind::Other:
      return object->as<TAGOther>()->value();
  }
  return {};
}

bool TAGString::isEqual(const TAGObject& other) const {
  const auto* s = other.as<TAGString>();
  return s && s->string_ == string_;
}

std::size_t TAGString::hash() const { return std::hash<std::string_view>()(string_); }

// Numbers.

namespace {

// T is exactly one of the variant's types, so the stored alternative follows from the argument's
// type. That is why withBool passes a std::int64_t and not a bool.
template <class T>
std::shared_ptr<const TAGNumber> makeNumber(TAGNumber::Storage storage, T v) {
  return std::make_shared<const TAGNumber>(storage, v);
}

}  // namespace

std::shared_ptr<const TAGNumber> TAGNumber::withInt64(std::int64_t v) {
  return makeNumber(Storage::Integer, v);
}
std::shared_ptr<const TAGNumber> TAGNumber::withDouble(double v) {
  return makeNumber(Storage::Double, v);
}
std::shared_ptr<const TAGNumber> TAGNumber::withBool(bool v) {
  return makeNumber(Storage::Boolean, std::int64_t{v ? 1 : 0});
}
std::shared_ptr<const TAGNumber> TAGNumber::withUnsigned(std::uint64_t v) {
  return makeNumber(Storage::Unsigned, v);
}

// The range is tested before the cast because converting an out-of-range double to an integer is
// undefined. The upper literal rounds to 2^63 as a double, so >= also catches 2^63 itself, the
// first value that no longer fits. Examples: 2.7 gives 2, -2.7 gives -2, 1e300 gives the int64
// maximum.
std::int64_t TAGNumber::int64Value() const {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<std::int64_t>(*u);
  double d = std::get<double>(v_);
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

double TAGNumber::doubleValue() const {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
  return std::get<double>(v_);
}

std::string TAGNumber::stringValue() const {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return std::to_string(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return std::to_string(*u);
  return platform::Value(std::get<double>(v_)).description();
}

bool TAGNumber::isEqual(const TAGObject& other) const {
  const auto* n = other.as<TAGNumber>();
  if (!n) return false;
  if (storage_ == Storage::Double || n->storage_ == Storage::Double) {
    return doubleValue() == n->doubleValue();
  }
  // An unsigned value from 2^63 up reads as a negative int64, so equal int64 values are not
  // enough: -1 and UINT64_MAX both read as -1. Only the first is negative as stored, which keeps
  // them apart.
  bool negativeA = std::holds_alternative<std::int64_t>(v_) && std::get<std::int64_t>(v_) < 0;
  bool negativeB = std::holds_alternative<std::int64_t>(n->v_) && std::get<std::int64_t>(n->v_) < 0;
  return negativeA == negativeB && int64Value() == n->int64Value();
}

std::size_t TAGNumber::hash() const {
  // Integral values hash as integers whatever their storage, so that 2 and 2.0 hash alike.
  double d = doubleValue();
  // The bound lies below 2^63, about 9.22e18, so the cast stays in range. Larger values,
  // fractions, infinities and NaN go to the double hash. The branch is chosen from the double
  // value alone, so equal numbers of different storage take the same one.
  if (std::trunc(d) == d && std::fabs(d) < 9.2e18) {
    return std::hash<std::int64_t>()(static_cast<std::int64_t>(d));
  }
  return std::hash<double>()(d);
}

// Lists and maps.

TAGList::TAGList(std::vector<TAGObjectPtr> items) : TAGObject(kKind), items_(std::move(items)) {
  for (auto& item : items_) {
    if (!item) item = TAGNull::null();
  }
}

std::string TAGList::description() const { return platformValueOf(*this).description(); }

bool TAGList::isEqual(const TAGObject& other) const {
  const auto* l = other.as<TAGList>();
  if (!l || l->items_.size() != items_.size()) return false;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (!TAGObject::isEqual(items_[i], l->items_[i])) return false;
  }
  return true;
}

TAGMap::TAGMap(std::vector<Entry> entries) : TAGObject(kKind) {
  entries_.reserve(entries.size());
  for (auto& [key, value] : entries) {
    if (!key) key = TAGNull::null();
    if (!value) value = TAGNull::null();
    // The index stores the position the entry is about to get and shares the key object with it,
    // so the key may be moved only after this call. For a=1, b=2, a=3 the index gets a at 0 and b
    // at 1; the second a finds position 0, whose value becomes 3, and the size stays 2. Positions
    // remain valid because entries are never removed.
    auto [it, added] = index_.emplace(key, entries_.size());
    if (added) {
      entries_.emplace_back(std::move(key), std::move(value));
    } else {
      entries_[it->second].second = std::move(value);
    }
  }
}

std::shared_ptr<const TAGMap> TAGMap::withStringKeys(
    std::vector<std::pair<std::string, TAGObjectPtr>> entries) {
  std::vector<Entry> objects;
  objects.reserve(entries.size());
  for (auto& [key, value] : entries) objects.emplace_back(TAGString::make(key), std::move(value));
  return make(std::move(objects));
}

// An absent key gives an empty pointer, a key stored with a null value gives the null marker. An
// empty key finds nothing, since the constructor stored the marker in its place.
TAGObjectPtr TAGMap::objectForKey(const TAGObjectPtr& key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : entries_[it->second].second;
}

// Matches string keys only: "2" does not find an entry whose key is the number 2.
TAGObjectPtr TAGMap::objectForKey(std::string_view key) const {
  return objectForKey(TAGString::make(std::string(key)));
}

std::string TAGMap::description() const { return platformValueOf(*this).description(); }

// Order does not count. With equal sizes it is enough to look up this map's keys in the other one:
// a key missing there yields an empty pointer, which equals no stored value.
bool TAGMap::isEqual(const TAGObject& other) const {
  const auto* m = other.as<TAGMap>();
  if (!m || m->entries_.size() != entries_.size()) return false;
  for (const auto& [key, value] : entries_) {
    if (!TAGObject::isEqual(m->objectForKey(key), value)) return false;
  }
  return true;
}

// A function-local static is initialized once even when threads race for it, so callers may test
// for null by comparing pointers.
const TAGObjectPtr& TAGNull::null() {
  static const TAGObjectPtr instance = std::make_shared<const TAGNull>();
  return instance;
}

std::string TAGOther::typeName() const { return value_.isDate() ? "date" : "data"; }

bool TAGOther::isEqual(const TAGObject& other) const {
  const auto* o = other.as<TAGOther>();
  return o && o->value_ == value_;
}
